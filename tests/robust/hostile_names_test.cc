// Hostile names and paths for every command that takes one: traversal, absolute host paths,
// drive letters, links out of the root, control bytes, 255 characters, wildcards where none
// are taken, empty names and lone or mixed separators. Each gets a clean status, the server
// goes on, nothing outside the served root changes and nothing of it is ever sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "peer/client.h"
#include "peer/protocol.h"
#include "tests/robust/served_sandbox.h"

namespace dskhub::robust {
namespace {

using peer::C64Link;
using Bytes = std::vector<uint8_t>;

constexpr size_t MaxArgument = 255;  // a command packet's data
const std::string Victim = "victim.prg";
const std::string SavedData = "saved under hostile name ";

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The hostile names, as the bytes the C64 sends behind the command's two trimmed characters.
std::vector<std::string> HostileNames(const Sandbox& box) {
  const std::string sentinel = box.sentinel().string();
  const std::string container = box.container().string();
  const std::string root = box.root().string();
  std::vector<std::string> names = {
      // Traversal.
      "..",
      "../",
      "../..",
      "../../..",
      "../top.txt",
      "../sentinel",
      "../sentinel/secret.txt",
      "../sentinel/sub/deep.txt",
      "../rootx/look.txt",
      "../root/hello.prg",
      "games/../..",
      "games/../../top.txt",
      "games/deep/../../../sentinel/secret.txt",
      "./../top.txt",
      "...",
      ".../top.txt",
      "..../top.txt",
      "....//top.txt",
      ".. /top.txt",
      "../ ",
      "%2e%2e/top.txt",
      "games/../../rootx/look.txt",
      "../*",
      // Absolute host paths.
      "/etc/passwd",
      "//etc/passwd",
      "/etc",
      "/tmp",
      "/proc/self/environ",
      "/dev/null",
      "~/.profile",
      sentinel,
      sentinel + "/secret.txt",
      sentinel + "/sub",
      container,
      container + "/top.txt",
      root + "/../top.txt",
      root + "/hello.prg",
      box.lookalike().string(),
      "//server/share/file",
      "/../top.txt",
      // Drive letters.
      "c:../top.txt",
      "c:/../top.txt",
      "c:" + sentinel + "/secret.txt",
      "d:secret.txt",
      "z:/x",
      "c:/etc/passwd",
      "c::x",
      "1:x",
      "::",
      ":",
      "c:..",
      "a:",
      "q:" + sentinel,
      // Links out of the root, and through links inside it.
      "out-dir",
      "out-dir/secret.txt",
      "out-dir/sub/deep.txt",
      "out-dir/sub",
      "out-file",
      "out-rel",
      "out-rel/secret.txt",
      "out-look",
      "games/up",
      "games/deep/top",
      "games/deep/top/top.txt",
      "games/deep/top/sentinel/secret.txt",
      "in-dir/../../top.txt",
      "in-dir/up",
      "loop",
      "loop/x",
      "dangling",
      "in-link",
      "in-dir/old.prg",
      // Control bytes and odd bytes.
      std::string("\x00", 1),
      std::string("a\x00../top.txt", 13),
      std::string("hello.prg\x00/../../top.txt", 22),
      "\x01",
      "\r\n",
      "\x1b[2J",
      "\x7f",
      "\xff\xfe",
      "a\tb",
      "\x10",
      "\x80\x81\x82",
      "hello.prg\r",
      "hel\blo.prg",
      " ",
      ". ",
      "hello.prg ",
      "hello.prg.",
      "\xc8\xc5\xcc\xcc\xcf.prg",
      // 255 characters, and the longest paths that fit.
      std::string(253, 'a'),
      std::string(253, '.'),
      std::string(253, '/'),
      [] {
        std::string s;
        while (s.size() + 3 <= 250) s += "../";
        return s + "top";
      }(),
      [] {
        std::string s;
        while (s.size() + 2 <= 253) s += "a/";
        return s;
      }(),
      "games/" + std::string(240, 'x'),
      // Wildcards.
      "*",
      "*.*",
      "?",
      "*.prg",
      "games/*",
      "out-dir/*",
      "????????.???",
      "*/secret.txt",
      // Empty, lone and mixed separators.
      "",
      "/",
      "\\",
      "//",
      "\\\\",
      ".",
      "./",
      "/.",
      "\\..\\",
      "games\\deep/inner.prg",
      "games/\\deep",
      "/games\\..\\..\\top.txt",
      "\\\\server\\share",
      // Device names and names with commas.
      "con",
      "nul",
      "prn",
      "aux",
      "com1",
      "lpt1",
      "con.txt",
      "a,b",
      ",",
      ",,",
      "../top.txt,x",
  };
  // The traversals and absolute paths again with DOS separators.
  const size_t slashed = names.size();
  for (size_t i = 0; i < slashed; ++i) {
    if (names[i].find('/') != std::string::npos) names.push_back(Backslashed(names[i]));
  }
  return names;
}

// The secret names: a listing or path that shows one has reached outside the root.
bool ShowsOutside(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* secret : {"SENTINEL", "SECRET", "DEEP.TXT", "LOOK.TXT", "TOP.TXT", "ROOTX"}) {
    if (text.find(secret) != std::string::npos) return true;
  }
  return false;
}

// The links that lead out of the root or nowhere: DOS does not show them, so no command may
// replace or remove them either.
const std::string HiddenLinks[] = {"out-dir",  "out-file",       "out-rel", "out-look",
                                   "games/up", "games/deep/top", "loop",    "dangling"};

// Those of the hidden links the sandbox made that differ between the two snapshots.
std::string HiddenLinksChanged(const Sandbox& box, const TreeSnapshot& before,
                               const TreeSnapshot& after) {
  std::string changed;
  for (const std::string& link : box.links()) {
    if (std::find(std::begin(HiddenLinks), std::end(HiddenLinks), link) == std::end(HiddenLinks)) {
      continue;
    }
    const auto now = after.find(link);
    if (now == after.end() || !(now->second == before.at(link))) changed += link + " ";
  }
  return changed;
}

// Where the host makes no links the names through them name nothing; the test says why.
void NoteMissingLinks(const Sandbox& box) {
  if (!box.links().empty()) return;
  std::printf("The sandbox holds no links, %s: the names through them reach nothing here.\n",
              testing::UnderWine() ? "as Wine follows a host link as the entry it leads to"
                                   : "as this user may make none");
}

bool HoldsMarker(const Bytes& data) {
  const std::string text(data.begin(), data.end());
  return text.find(Sandbox::SentinelMarker) != std::string::npos;
}

struct Verb {
  const char* name;
  uint8_t command;
  const char* prefix;  // what goes before the name: the trimmed characters, a rename's half
  const char* suffix;  // what goes after it
  uint8_t refusal;     // the status a refused name gets
};

void PrintTo(const Verb& verb, std::ostream* os) {
  *os << verb.name;
}

const Verb Verbs[] = {
    {"Load", peer::CmdSendFile, "", "", peer::StatusOpenError},
    {"Save", peer::CmdGetFile, "", "", peer::StatusOpenError},
    {"Delete", peer::CmdDelete, "s:", "", peer::StatusDeleteError},
    {"RenameFrom", peer::CmdRename, "r:", ",moved.prg", peer::StatusRenameError},
    {"RenameTo", peer::CmdRename, "r:victim.prg,", "", peer::StatusRenameError},
    {"ChangeDir", peer::CmdChangeDir, "cd", "", peer::StatusDirError},
    {"MakeDir", peer::CmdMakeDir, "md", "", peer::StatusDirError},
};

class HostileNameTest : public ::testing::TestWithParam<Verb> {
 protected:
  // The rest of the exchange after the server's first answer `status`; true when the server
  // took the command.
  bool Finish(C64Link& link, uint8_t status, const std::string& saved) {
    const Verb& verb = GetParam();
    if (status == verb.refusal) return false;
    EXPECT_EQ(status, peer::StatusOk) << peer::StatusName(status);
    if (verb.command == peer::CmdSendFile) {
      for (;;) {
        auto packet = link.ReceivePacket("loaded data");
        EXPECT_TRUE(packet) << packet.error().Describe();
        if (!packet || packet.value().IsStatus()) {
          EXPECT_EQ(packet.value().type, peer::StatusEnd);
          return true;
        }
        EXPECT_FALSE(HoldsMarker(packet.value().data)) << "a file outside the root was sent";
        EXPECT_TRUE(link.SendStatus(peer::StatusOk));
      }
    }
    if (verb.command == peer::CmdGetFile) {
      EXPECT_TRUE(link.SendData(Bytes(saved.begin(), saved.end())));
      EXPECT_TRUE(link.ExpectStatus(peer::StatusOk, "answer to the data"));
      EXPECT_TRUE(link.SendStatus(peer::StatusEnd));
    }
    return true;
  }

  // A save the server took holds the data sent, in a file of the root.
  static void ExpectSaved(const TreeSnapshot& before, const TreeSnapshot& after,
                          const std::string& saved) {
    for (const std::string& path : Differences(before, after)) {
      const auto entry = after.find(path);
      if (entry != after.end() && entry->second.content == saved) return;
    }
    ADD_FAILURE() << "the save was acknowledged but its data is nowhere in the root";
  }

  // What the C64 sees of the server after a command: where it is, and what it lists there.
  void Look(peer::C64Client& client) {
    auto path = client.CurrentPath();
    ASSERT_TRUE(path) << path.error().Describe();
    EXPECT_FALSE(ShowsOutside(path.value())) << path.value();
    auto records = client.PcDirectory();
    ASSERT_TRUE(records) << records.error().Describe();
    for (const peer::PcRecord& record : records.value()) {
      EXPECT_FALSE(ShowsOutside(record.line)) << record.line;
    }
    auto image = client.DiskDirectory();
    ASSERT_TRUE(image) << image.error().Describe();
    EXPECT_FALSE(ShowsOutside(std::string(image.value().begin(), image.value().end())));
  }

  // Puts back what a successful command changed that the next name relies on.
  void Restore(peer::C64Client& client, Sandbox& box) {
    const Verb& verb = GetParam();
    if (verb.command == peer::CmdChangeDir) {
      ASSERT_TRUE(client.ChangeDrive('c'));
      ASSERT_TRUE(client.ChangeDir("/"));
    }
    if (!std::filesystem::exists(box.root() / Victim)) box.Put(Victim, "the victim");
  }

  ServedSandbox served_;
};

TEST_P(HostileNameTest, GetsACleanStatusAndReachesNothingOutside) {
  const Verb& verb = GetParam();
  Sandbox& box = served_.sandbox();
  box.Put(Victim, "the victim");
  const TreeSnapshot outside = box.Outside();
  const TreeSnapshot links = box.Inside();
  const std::vector<std::string> names = HostileNames(box);
  NoteMissingLinks(box);

  const int exitCode = served_.Serve([&](testing::ProgramRig& rig) {
    C64Link link = rig.Link(ClientTimeout);
    peer::C64Client client = rig.Client(ClientTimeout);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      std::string argument = verb.prefix + name + verb.suffix;
      if (argument.empty()) continue;  // a command packet carries at least one byte
      argument.resize(std::min(argument.size(), MaxArgument));
      SCOPED_TRACE(::testing::PrintToString(argument));

      const std::string saved = SavedData + std::to_string(i);
      const TreeSnapshot inside = box.Inside();
      ASSERT_TRUE(link.Attention());
      ASSERT_TRUE(link.SendCommand(verb.command, Bytes(argument.begin(), argument.end())));
      auto status = link.ReceiveStatus("answer to the command");
      ASSERT_TRUE(status) << status.error().Describe();
      const bool taken = Finish(link, status.value(), saved);
      Look(client);
      if (taken && verb.command == peer::CmdGetFile) ExpectSaved(inside, box.Inside(), saved);
      EXPECT_EQ(MovedOutside(box, outside), "");
      EXPECT_EQ(HiddenLinksChanged(box, links, box.Inside()), "");
      Restore(client, box);
    }
    EXPECT_EQ(OpenLeft(served_.dos()), "");
    EXPECT_EQ(SettleAtAttentionWait(served_), "");
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(MovedOutside(box, outside), "");
}

INSTANTIATE_TEST_SUITE_P(EveryNamedCommand, HostileNameTest, ::testing::ValuesIn(Verbs),
                         [](const auto& info) { return std::string(info.param.name); });

// The commands without a name take hostile data too, and ignore it.
TEST(HostileDataTest, CommandsWithoutANameIgnoreTheirData) {
  ServedSandbox served;
  const TreeSnapshot outside = served.sandbox().Outside();
  const std::string data = "../../" + served.sandbox().sentinel().string();
  served.Serve([&](testing::ProgramRig& rig) {
    C64Link link = rig.Link(ClientTimeout);
    for (uint8_t command : {peer::CmdPcDirectory, peer::CmdDiskDirectory, peer::CmdCurrentPath}) {
      ASSERT_TRUE(link.Attention());
      ASSERT_TRUE(link.SendCommand(command, Bytes(data.begin(), data.end())));
      ASSERT_TRUE(link.ExpectStatus(peer::StatusOk, "answer to the command"));
      for (;;) {
        auto packet = link.ReceivePacket("listing");
        ASSERT_TRUE(packet) << packet.error().Describe();
        if (packet.value().IsStatus()) break;
        EXPECT_FALSE(
            ShowsOutside(std::string(packet.value().data.begin(), packet.value().data.end())));
        ASSERT_TRUE(link.SendStatus(peer::StatusOk));
      }
    }
    EXPECT_EQ(SettleAtAttentionWait(served), "");
  });
  EXPECT_EQ(MovedOutside(served.sandbox(), outside), "");
}

}  // namespace
}  // namespace dskhub::robust
