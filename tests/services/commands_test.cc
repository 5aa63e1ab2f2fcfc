// The file and directory commands over the simulated cable: one status answer per change,
// the current path packet in the C64's codes, and the drive change that is checked.
#include <gtest/gtest.h>

#include "tests/services/services_fixture.h"

namespace dskhub::services {
namespace {

using peer::C64Link;
using testing::ProgramRig;

using CommandsTest = ServicesTest;

// The current path as the server sends it: StatusOk, a data packet of type 7, StatusEnd.
Bytes CurrentPath(C64Link& link) {
  Command(link, peer::CmdCurrentPath, "$");
  ExpectStatus(link, peer::StatusOk);
  const peer::Packet path = Next(link);
  EXPECT_EQ(path.type, peer::CmdCurrentPath);
  // The server holds StatusEnd back until the data packet is acknowledged, so this answer must go
  // out before the next status can be expected.
  EXPECT_TRUE(link.SendStatus(peer::StatusOk));
  ExpectStatus(link, peer::StatusEnd);
  return path.data;
}

// Copies the characters unchanged, because the expected paths are already written in the C64's
// codes: \xC7\xC1\xCD\xC5\xD3 is "games" in capitals. Sending them through the ASCII conversion
// would turn them a second time.
Bytes Codes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The steps run in one server session over one folder, so each depends on the changes before it:
// "mdgames/deep" must come before "cddeep", and the second "mdnew" fails because the first one
// worked. Inserting or moving a row can change the status and the path expected from later rows.
TEST_F(CommandsTest, EachCommandAnswersWithOneStatus) {
  // Adds D: beside C:, which lets "cdd:" succeed while "cde:" names a drive that is not there.
  UseDrives("");
  Put("hello.prg", Pattern(10));
  Put("a.txt", Pattern(10));
  Put("keep.txt", Pattern(10));
  // The file inside keeps this folder from being deleted, in contrast to "emptydir", whose
  // deletion succeeds.
  Put("full/inner.prg", Pattern(10));
  Put("sub/inner.prg", Pattern(10));
  Put("games/old.prg", Pattern(10));
  std::filesystem::create_directories(Root() / "emptydir");
  const struct {
    uint8_t command;
    const char* argument;  // as the C64 sends it, with the two characters the loop trims
    uint8_t status;
    std::string pathAfter;  // the current path then, when given, as the C64 receives it
  } steps[] = {
      {peer::CmdDelete, "s:hello.prg", peer::StatusOk, ""},
      {peer::CmdDelete, "s:emptydir", peer::StatusOk, ""},
      {peer::CmdDelete, "s:sub/inner.prg", peer::StatusOk, ""},
      {peer::CmdDelete, "s:full", peer::StatusDeleteError, ""},
      {peer::CmdDelete, "s:nothing", peer::StatusDeleteError, ""},
      {peer::CmdDelete, "s:*.txt", peer::StatusDeleteError, ""},
      {peer::CmdRename, "r:a.txt,b.txt", peer::StatusOk, ""},
      {peer::CmdRename, "r:keep.txt", peer::StatusRenameError, ""},
      {peer::CmdRename, "r:", peer::StatusRenameError, ""},
      {peer::CmdRename, "r:,b.txt", peer::StatusRenameError, ""},
      {peer::CmdRename, "r:keep.txt,", peer::StatusRenameError, ""},
      {peer::CmdRename, "r:games/old.prg,games/new.prg", peer::StatusOk, ""},
      {peer::CmdMakeDir, "mdnew", peer::StatusOk, ""},
      {peer::CmdMakeDir, "mdnew", peer::StatusDirError, ""},
      {peer::CmdMakeDir, "mdgames/deep", peer::StatusOk, ""},
      {peer::CmdMakeDir, "mdnowhere/x", peer::StatusDirError, ""},
      {peer::CmdChangeDir, "cdgames", peer::StatusOk, "/\xC7\xC1\xCD\xC5\xD3"},
      {peer::CmdChangeDir, "cddeep", peer::StatusOk, "/\xC7\xC1\xCD\xC5\xD3/\xC4\xC5\xC5\xD0"},
      {peer::CmdChangeDir, "cd..", peer::StatusOk, "/\xC7\xC1\xCD\xC5\xD3"},
      {peer::CmdChangeDir, "cd", peer::StatusOk, "/"},
      {peer::CmdChangeDir, "cdgames/deep", peer::StatusOk,
       "/\xC7\xC1\xCD\xC5\xD3/\xC4\xC5\xC5\xD0"},
      {peer::CmdChangeDir, "cd/", peer::StatusOk, "/"},
      {peer::CmdChangeDir, "cdnowhere", peer::StatusDirError, "/"},
      {peer::CmdChangeDir, "cd..", peer::StatusDirError, "/"},
      {peer::CmdChangeDir, "cdgames", peer::StatusOk, ""},
      {peer::CmdChangeDir, "cdd:", peer::StatusOk, "/"},
      {peer::CmdChangeDir, "cdC:/whatever", peer::StatusOk, "/\xC7\xC1\xCD\xC5\xD3"},
      {peer::CmdChangeDir, "cde:", peer::StatusDirError, "/\xC7\xC1\xCD\xC5\xD3"},
      {peer::CmdChangeDir, "cd1:", peer::StatusDirError, "/\xC7\xC1\xCD\xC5\xD3"},
  };
  size_t failures = 0;
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.argument);
      Command(link, step.command, step.argument);
      ExpectStatus(link, step.status);
      // A refused command is expected to leave one error report on the console; the tally is
      // compared with the console after the run.
      if (step.status != peer::StatusOk) ++failures;
      // Rows with an empty pathAfter skip the query. Where it is made, it is a full command of its
      // own between two steps.
      if (!step.pathAfter.empty()) {
        EXPECT_EQ(CurrentPath(link), Codes(step.pathAfter));
      }
    }
  });
  // Equality catches both a refused step that reported nothing and a report from a step or path
  // query that succeeded.
  EXPECT_EQ(testing::CountOf(Console(), "There was internal error number: "), failures);
  // The classic rename makes 8.3 names, in capitals.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"B.TXT", "full", "games", "keep.txt", "new", "sub"}));
  // The capitals come first because the names are sorted by character code, not alphabetically.
  EXPECT_EQ(Names("games"), (std::vector<std::string>{"NEW.PRG", "deep"}));
  // Deleting "sub/inner.prg" removed the file but not the folder that held it.
  EXPECT_TRUE(Names("sub").empty());
}

// After one good exchange, the C64 spoils the answer to the data packet in three ways. All of them
// use the same link and server run, so each new command also shows that the server recovered from
// the fault before it.
TEST_F(CommandsTest, CurrentPathFaults) {
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    EXPECT_EQ(CurrentPath(link), Codes("/"));

    Command(link, peer::CmdCurrentPath, "$");
    ExpectStatus(link, peer::StatusOk);
    Next(link);
    // StatusEnd arrives where StatusOk belongs. The server reports the received code, 0x81 or 129,
    // as external because it came from the C64.
    ASSERT_TRUE(link.SendStatus(peer::StatusEnd));
    ExpectSilence(link);
    rig.WaitForConsole("There was external error number: 129\r\n");

    Command(link, peer::CmdCurrentPath, "$");
    ExpectStatus(link, peer::StatusOk);
    Next(link);
    // A header that fails its check is the server's own finding, so it answers with a checksum
    // status and reports the error as internal.
    link.port().Write(DamagedStatus);
    ExpectStatus(link, peer::StatusChecksumError);
    rig.WaitForConsole("There was internal error number: 133\r\n");

    Command(link, peer::CmdCurrentPath, "$");
    ExpectStatus(link, peer::StatusOk);
    Next(link);
    ExpectSilence(link);
    rig.WaitForConsole("There was detected TIME-OUT error!\r\n");
  });
}

TEST_F(CommandsTest, AChangeStandsWhenItsAnswerTimesOut) {
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdMakeDir, "mdslow");
    // CTS is withdrawn once the command is out, so the server can carry it out but cannot send its
    // status.
    link.port().SetCts(false);
    ExpectSilence(link);
    // CTS returns after three seconds of silence, when the two-second time-out has passed. Raised
    // sooner, it could still let the held status through.
    link.port().SetCts(true);
    rig.WaitForConsole("There was detected TIME-OUT error!\r\n");
  });
  // The folder stays although the C64 got no answer: a lost status does not undo the change.
  EXPECT_EQ(Names(), (std::vector<std::string>{"slow"}));
}

}  // namespace
}  // namespace dskhub::services
