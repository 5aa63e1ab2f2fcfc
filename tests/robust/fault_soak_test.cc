// Fault soak: a long run of random commands on the simulated cable with faults injected into
// about half of them (bit flips, dropped and duplicated bytes in either direction, a C64 that
// stalls past the time-out, CTS dropped, garbage between commands), from a fixed seed. After
// every fault the server is back at its attention wait with nothing open and the next,
// clean, command is answered rightly; no entry changes but the command's target; a save that
// ended well holds exactly the bytes sent, and a failed save over a file left it as it was.
//
// DSKHUB_SOAK_COMMANDS sets the number of commands (default 1000; the full soak of 10000 takes
// about 75 s per edition in the release build) and DSKHUB_SOAK_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "peer/client.h"
#include "peer/protocol.h"
#include "tests/robust/served_sandbox.h"

namespace dskhub::robust {
namespace {

using Bytes = std::vector<uint8_t>;
using pc::SimCable;

constexpr size_t DefaultCommands = 1000;
constexpr unsigned DefaultSeed = 1541;
constexpr pc::Duration Stall = ServerTimeout + 500ms;
// The share of saves that cross the server's buffer of 240 packets.
constexpr double LargeSaveShare = 0.03;
constexpr size_t LargeSave = 240 * 255 + 700;

size_t FromEnv(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

enum class Fault : uint8_t { None, BitFlip, Drop, Duplicate, Stall, CtsDrop, Garbage };
constexpr Fault Faults[] = {Fault::BitFlip, Fault::Drop,    Fault::Duplicate,
                            Fault::Stall,   Fault::CtsDrop, Fault::Garbage};
const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::BitFlip:
      return "bit flips";
    case Fault::Drop:
      return "dropped";
    case Fault::Duplicate:
      return "duplicated";
    case Fault::Stall:
      return "stalls";
    case Fault::CtsDrop:
      return "CTS drops";
    case Fault::Garbage:
      return "garbage";
  }
  return "?";
}

enum class Kind : uint8_t {
  Load,
  Save,
  PcList,
  DiskList,
  Delete,
  Rename,
  Path,
  ChangeDir,
  MakeDir
};
constexpr Kind Kinds[] = {Kind::Load,   Kind::Save,   Kind::Save, Kind::PcList,    Kind::DiskList,
                          Kind::Delete, Kind::Rename, Kind::Path, Kind::ChangeDir, Kind::MakeDir};

// One command as the C64 asks it.
struct Command {
  Kind kind = Kind::Path;
  std::string name;  // relative to the current directory
  std::string to;    // a rename's new name
  std::string data;  // a save's data
};

// The port the C64 uses, which can stall before one of its writes or drop CTS during one of
// its reads, for as long as it takes the server to give up.
class FaultyPort : public peer::Port {
 public:
  FaultyPort(testing::ProgramRig& rig) : rig_(rig), inner_(rig.cable(), rig.clock()) {}

  void Arm(Fault fault, size_t at) {
    fault_ = fault;
    at_ = at;
    writes_ = reads_ = 0;
    fired_ = false;
  }
  bool fired() const { return fired_; }

  bool Write(std::span<const uint8_t> bytes) override {
    if (fault_ == Fault::Stall && writes_++ == at_) Fire([&] { rig_.Pause(Stall); });
    return inner_.Write(bytes);
  }
  std::optional<uint8_t> Read(pc::Duration timeout) override {
    if (fault_ == Fault::CtsDrop && reads_++ == at_) {
      Fire([&] {
        rig_.cable().SetCts(false);
        rig_.Pause(Stall);
        rig_.cable().SetCts(true);
      });
    }
    return inner_.Read(timeout);
  }
  pc::Time Now() const override { return inner_.Now(); }

 private:
  template <class F>
  void Fire(F f) {
    fired_ = true;
    f();
  }

  testing::ProgramRig& rig_;
  peer::SimPort inner_;
  Fault fault_ = Fault::None;
  size_t at_ = 0;
  size_t writes_ = 0;
  size_t reads_ = 0;
  bool fired_ = false;
};

// A wire fault at one byte of one direction, through the cable's tamper hook.
class WireFault {
 public:
  void Arm(Fault fault, SimCable::Direction direction, size_t at, uint8_t bit) {
    fault_ = fault;
    direction_ = direction;
    at_ = at;
    bit_ = bit;
    seen_ = 0;
    fired_ = false;
  }
  void Disarm() { Arm(Fault::None, direction_, 0, 0); }
  bool fired() const { return fired_; }

  SimCable::Fate operator()(SimCable::Direction direction, pc::ReceivedByte& byte) {
    if (fault_ == Fault::None || direction != direction_ || seen_++ != at_) {
      return SimCable::Fate::Deliver;
    }
    fired_ = true;
    switch (fault_) {
      case Fault::BitFlip:
        byte.value ^= static_cast<uint8_t>(1u << bit_);
        break;
      case Fault::Drop:
        return SimCable::Fate::Drop;
      case Fault::Duplicate:
        return SimCable::Fate::Duplicate;
      default:
        break;
    }
    return SimCable::Fate::Deliver;
  }

 private:
  Fault fault_ = Fault::None;
  SimCable::Direction direction_ = SimCable::Direction::ToMachine;
  size_t at_ = 0;
  uint8_t bit_ = 0;
  size_t seen_ = 0;
  bool fired_ = false;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The root's entries by lower-case path: DOS names are not case-sensitive, and the classic
// rename stores its new name in capitals.
TreeSnapshot Folded(const TreeSnapshot& tree) {
  TreeSnapshot folded;
  for (const auto& [path, entry] : tree) folded[Lower(path)] = entry;
  return folded;
}

class FaultSoakTest : public ::testing::Test {
 protected:
  FaultSoakTest()
      : served_(std::chrono::hours(96)), random_(FromEnv("DSKHUB_SOAK_SEED", DefaultSeed)) {
    for (const char* name : {"f0.prg", "f1.prg", "f2.prg", "sub/f0.prg", "sub/f3.prg"}) {
      served_.sandbox().Put(name, RandomData(1 + random_() % 700));
    }
  }

  std::string RandomData(size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random_());
    return data;
  }
  size_t Pick(size_t n) { return random_() % n; }
  bool Chance(double p) { return std::uniform_real_distribution<>(0, 1)(random_) < p; }

  std::string Path(const std::string& name) const {
    return cwd_.empty() ? name : cwd_ + "/" + name;
  }

  Command Choose() {
    static const char* const FileNames[] = {"f0.prg", "f1.prg", "f2.prg", "f3.prg", "f4.prg"};
    static const char* const DirNames[] = {"d0", "d1"};
    Command c;
    c.kind = Kinds[Pick(std::size(Kinds))];
    c.name = FileNames[Pick(std::size(FileNames))];
    switch (c.kind) {
      case Kind::Save:
        c.data = RandomData(Chance(LargeSaveShare) ? LargeSave : 1 + Pick(900));
        break;
      case Kind::Rename:
        c.to = "r" + std::to_string(Pick(3)) + ".prg";
        break;
      case Kind::Delete:
        if (Chance(0.3)) c.name = DirNames[Pick(2)];
        break;
      case Kind::MakeDir:
        c.name = DirNames[Pick(2)];
        break;
      case Kind::ChangeDir:
        c.name = cwd_.empty() ? "sub" : "/";
        break;
      default:
        break;
    }
    return c;
  }

  // Bytes each side may see in the command's exchange, where a wire fault is placed.
  static size_t ExchangeBytes(const Command& c, SimCable::Direction direction) {
    const bool toServer = direction == SimCable::Direction::ToMachine;
    size_t bytes = toServer ? 2 + 4 + 2 + c.name.size() + c.to.size() : 2 + 3;
    if (c.kind == Kind::Save && toServer) bytes += c.data.size() + 4 * (c.data.size() / 255 + 1);
    if (c.kind == Kind::Save && !toServer) bytes += 3 * (c.data.size() / 255 + 1);
    if (c.kind == Kind::Load || c.kind == Kind::PcList || c.kind == Kind::DiskList) {
      bytes += toServer ? 3 * 8 : 300;
    }
    if (c.kind == Kind::Path) bytes += toServer ? 3 : 12;
    return bytes;
  }

  peer::Result<peer::Done> Run(peer::C64Client& client, const Command& c, Bytes* loaded) {
    switch (c.kind) {
      case Kind::Load: {
        auto data = client.Load(c.name);
        if (!data) return data.error();
        *loaded = data.value();
        return peer::Done{};
      }
      case Kind::Save:
        return client.Save(c.name, Bytes(c.data.begin(), c.data.end()));
      case Kind::PcList: {
        auto records = client.PcDirectory();
        if (!records) return records.error();
        return peer::Done{};
      }
      case Kind::DiskList: {
        auto image = client.DiskDirectory();
        if (!image) return image.error();
        return peer::Done{};
      }
      case Kind::Delete:
        return client.Delete(c.name);
      case Kind::Rename:
        return client.Rename(c.name, c.to);
      case Kind::Path: {
        auto path = client.CurrentPath();
        if (!path) return path.error();
        reportedPath_ = Lower(path.value());
        return peer::Done{};
      }
      case Kind::ChangeDir:
        return client.ChangeDir(c.name);
      case Kind::MakeDir:
        return client.MakeDir(c.name);
    }
    return peer::Done{};
  }

  // The entries a command may change, below the root.
  std::set<std::string> Targets(const Command& c) const {
    std::set<std::string> targets;
    if (c.kind == Kind::Save || c.kind == Kind::Delete || c.kind == Kind::MakeDir ||
        c.kind == Kind::Rename) {
      targets.insert(Path(c.name));
    }
    if (c.kind == Kind::Rename) targets.insert(Path(c.to));
    return targets;
  }

  // The status the server must refuse a clean command with, or nothing when it must do it.
  std::optional<uint8_t> Refusal(const Command& c, const TreeSnapshot& tree) const {
    const auto entry = tree.find(Path(c.name));
    const bool isFile = entry != tree.end() && entry->second.kind == TreeEntry::Kind::File;
    const bool isDir = entry != tree.end() && entry->second.kind == TreeEntry::Kind::Directory;
    switch (c.kind) {
      case Kind::Load:
        if (!isFile) return peer::StatusOpenError;
        break;
      case Kind::Delete:
        if (!isFile && !isDir) return peer::StatusDeleteError;
        break;
      case Kind::Rename:
        if (!isFile || tree.contains(Path(c.to))) return peer::StatusRenameError;
        break;
      case Kind::MakeDir:
        if (entry != tree.end()) return peer::StatusDirError;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // Checks a clean command's answer and effect against what the tree held before it.
  void CheckClean(const Command& c, const peer::Result<peer::Done>& result, const Bytes& loaded,
                  const TreeSnapshot& before, const TreeSnapshot& after) {
    const std::optional<uint8_t> refusal = Refusal(c, before);
    if (refusal) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, peer::ErrorKind::ServerStatus) << result.error().Describe();
      EXPECT_EQ(result.error().code, *refusal) << result.error().Describe();
      EXPECT_EQ(before, after);
      return;
    }
    ASSERT_TRUE(result.ok()) << result.error().Describe();
    const std::string target = Path(c.name);
    switch (c.kind) {
      case Kind::Load: {
        EXPECT_EQ(std::string(loaded.begin(), loaded.end()), before.at(target).content);
        break;
      }
      case Kind::Save: {
        ASSERT_TRUE(after.contains(target));
        EXPECT_TRUE(after.at(target).content == c.data) << "saved bytes differ";
        break;
      }
      case Kind::Delete:
        EXPECT_FALSE(after.contains(target));
        break;
      case Kind::Rename: {
        EXPECT_FALSE(after.contains(target));
        ASSERT_TRUE(after.contains(Path(c.to)));
        EXPECT_EQ(after.at(Path(c.to)), before.at(target));
        break;
      }
      case Kind::MakeDir:
        ASSERT_TRUE(after.contains(target));
        EXPECT_EQ(after.at(target).kind, TreeEntry::Kind::Directory);
        break;
      case Kind::Path:
        EXPECT_EQ(reportedPath_, "/" + cwd_);
        break;
      case Kind::ChangeDir:
        cwd_ = c.name == "/" ? "" : c.name;
        break;
      default:
        break;
    }
  }

  // Checks what a command under a fault may have done to its target.
  void CheckFaulty(const Command& c, const std::string& console, const TreeSnapshot& before,
                   const TreeSnapshot& after) {
    const std::string target = Path(c.name);
    const auto was = before.find(target);
    const auto now = after.find(target);
    if (c.kind == Kind::Save) {
      const size_t getting = console.find("Getting file: ");
      const bool endedWell =
          getting != std::string::npos && console.find("There was", getting) == std::string::npos;
      if (endedWell) {
        ASSERT_NE(now, after.end()) << "a save that ended well left no file";
        EXPECT_TRUE(now->second.content == c.data) << "a save that ended well holds other bytes";
        ++savesEndedWell_;
      } else if (was != before.end()) {
        ASSERT_NE(now, after.end()) << "a failed save removed the file";
        EXPECT_EQ(now->second, was->second) << "a failed save changed the file";
      }
    }
    if (c.kind == Kind::Rename && was != before.end() && now == after.end()) {
      ASSERT_TRUE(after.contains(Path(c.to)));
      EXPECT_EQ(after.at(Path(c.to)), was->second) << "a rename changed the content";
    }
    if (c.kind == Kind::ChangeDir) mustAskPath_ = true;
  }

  ServedSandbox served_;
  std::mt19937 random_;
  std::string cwd_;  // "" at the root, else "sub"
  std::string reportedPath_;
  bool mustAskPath_ = false;
  size_t savesEndedWell_ = 0;
};

TEST_F(FaultSoakTest, ServerRecoversFromEveryFault) {
  const size_t commands = FromEnv("DSKHUB_SOAK_COMMANDS", DefaultCommands);
  Sandbox& box = served_.sandbox();
  const TreeSnapshot outside = box.Outside();
  std::map<Fault, size_t> faults;
  size_t ok = 0;
  size_t failed = 0;
  size_t clean = 0;

  const int exitCode = served_.Serve([&](testing::ProgramRig& rig) {
    WireFault wire;
    rig.cable().SetTamper([&](SimCable::Direction d, pc::ReceivedByte& b) { return wire(d, b); });
    FaultyPort port(rig);
    peer::ClientOptions options;
    options.byteTimeout = ClientTimeout;
    peer::C64Client client(port, options);
    bool lastFaulty = false;

    for (size_t i = 0; i < commands && !::testing::Test::HasFatalFailure(); ++i) {
      Command c = Choose();
      if (mustAskPath_) c = Command{Kind::Path, "", "", ""};
      const Fault fault =
          lastFaulty || mustAskPath_ || Chance(0.5) ? Fault::None : Faults[Pick(std::size(Faults))];
      SCOPED_TRACE("command " + std::to_string(i) + ": kind " +
                   std::to_string(static_cast<int>(c.kind)) + " " + c.name + " " + c.to +
                   ", fault " + FaultName(fault));
      const auto direction =
          Chance(0.5) ? SimCable::Direction::ToMachine : SimCable::Direction::ToFarEnd;
      switch (fault) {
        case Fault::BitFlip:
        case Fault::Drop:
        case Fault::Duplicate:
          wire.Arm(fault, direction, Pick(ExchangeBytes(c, direction)),
                   static_cast<uint8_t>(Pick(8)));
          break;
        case Fault::Stall:
          port.Arm(fault, Pick(c.kind == Kind::Save ? 6 : 3));
          break;
        case Fault::CtsDrop:
          port.Arm(fault, Pick(c.kind == Kind::Load ? 40 : 12));
          break;
        case Fault::Garbage: {
          std::string noise = RandomData(1 + Pick(40));
          // Noise holding the attention byte would open a command of its own.
          std::replace(noise.begin(), noise.end(), char{peer::AttentionByte}, '\x11');
          rig.cable().Write(Bytes(noise.begin(), noise.end()));
          rig.Pause(rig.cable().TransmitDoneAt() - rig.clock().Now() + 1ms);
          break;
        }
        case Fault::None:
          break;
      }

      const TreeSnapshot before = Folded(box.Inside());
      served_.console().Mark();
      const size_t waits = served_.console().waits();
      Bytes loaded;
      const peer::Result<peer::Done> result = Run(client, c, &loaded);
      const bool faulty = wire.fired() || port.fired();
      wire.Disarm();
      port.Arm(Fault::None, 0);
      (result.ok() ? ok : failed)++;
      if (faulty) {
        ++faults[fault];
        ASSERT_EQ(SettleAtAttentionWait(served_), "");
        ASSERT_EQ(OpenLeft(served_.dos()), "");
      } else {
        // The server answers nothing to the end of a save; it is done at its next wait.
        WaitForAttentionWait(served_, waits + 1);
        if (fault == Fault::Garbage) ++faults[fault];
        ++clean;
      }
      const TreeSnapshot after = Folded(box.Inside());
      std::vector<std::string> changed = Differences(before, after);
      const std::set<std::string> targets = Targets(c);
      std::erase_if(changed, [&](const std::string& p) { return targets.contains(p); });
      ASSERT_EQ(JoinPaths(changed), "") << "entries changed that were not the command's target";

      if (faulty) {
        CheckFaulty(c, served_.console().SinceMark(), before, after);
      } else {
        if (c.kind == Kind::Path && mustAskPath_ && result.ok()) {
          ASSERT_TRUE(reportedPath_ == "/" || reportedPath_ == "/sub") << reportedPath_;
          cwd_ = reportedPath_ == "/" ? "" : reportedPath_.substr(1);
          mustAskPath_ = false;
        }
        CheckClean(c, result, loaded, before, after);
      }
      lastFaulty = faulty;
    }
    EXPECT_EQ(SettleAtAttentionWait(served_), "");
    EXPECT_EQ(OpenLeft(served_.dos()), "");
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(MovedOutside(box, outside), "");

  std::string line = "soak: " + std::to_string(commands) + " commands, " + std::to_string(clean) +
                     " without a fault; faults:";
  for (Fault fault : Faults)
    line += std::string(" ") + FaultName(fault) + " " + std::to_string(faults[fault]) + ",";
  line += " C64 saw " + std::to_string(ok) + " ok and " + std::to_string(failed) +
          " failed; faulty saves that ended well: " + std::to_string(savesEndedWell_);
  std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace dskhub::robust
