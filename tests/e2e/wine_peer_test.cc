// Windows' dskpeer.exe under Wine against the Linux server: over loopback TCP, and over a COM
// port that Wine maps to the server's pty. Each test has a Wine prefix of its own in its
// workspace, so nothing touches the user's; its wineserver is ended with the test. Skipped
// when Wine or the Windows build (DSKHUB_WINDOWS_BUILD_DIR) is not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "tests/e2e/e2e_rig.h"

namespace dskhub::e2e {
namespace {

using namespace std::chrono_literals;

// A fresh prefix takes Wine a while to make (about ten seconds on an idle machine).
constexpr auto PrefixDeadline = 120s;
// The COM port the tests map to the server's pty.
constexpr std::string_view MappedPort = "COM5";

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Wine now and then fails to start a program on a busy machine: the run ends at once, having
// said nothing. dskpeer and Wine's reg always say why they fail, so a run that failed without a
// word was never the program's, and is made once more.
PeerRun RetriedIfSilent(const std::function<PeerRun()>& make) {
  PeerRun run = make();
  if (!run.exitCode || *run.exitCode == 0 || !run.out.empty() || !run.err.empty()) return run;
  std::cerr << "Wine ended a run with exit " << *run.exitCode << " and no output; once more\n";
  return make();
}

// All a run left behind, for a failure's message: a run that fails under Wine may fail before
// the program could say why.
std::string Told(const PeerRun& run) {
  return "exit " + (run.exitCode ? std::to_string(*run.exitCode) : std::string("by signal")) +
         "\nstandard output:\n" + run.out + "\nstandard error:\n" + run.err;
}

class WinePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(DSKHUB_WINE_PATH).empty() || std::string(DSKHUB_WINESERVER_PATH).empty())
      GTEST_SKIP() << "Wine is not installed (Debian's wine64)";
    if (!fs::exists(DSKPEER_WINDOWS_PATH))
      GTEST_SKIP() << "no Windows build: " << DSKPEER_WINDOWS_PATH
                   << " is missing (build dskpeer in DSKHUB_WINDOWS_BUILD_DIR)";
    const fs::path prefix = workspace_.root() / "wine";
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    prefixMade_ = true;
  }

  void TearDown() override {
    // The prefix's wineserver stays a few seconds after its last program; it goes now, with
    // the prefix.
    if (prefixMade_) EndWineServer();
    wineServer_.reset();
  }

  // Ends the prefix's wineserver and the programs it runs.
  static void EndWineServer() {
    SpawnOptions spawn;
    spawn.argv = {DSKHUB_WINESERVER_PATH, "-k"};
    ChildProcess(spawn).WaitForExit();
  }

  // Starts the made prefix's wineserver afresh, to run until the test ends. Left to itself, a
  // wineserver and the prefix's services end a few seconds after each program and start again
  // with the next: here they start once, and each program only connects. A first program
  // starts the services; they keep the output that program had, so it has none the test reads.
  void KeepWineServer() {
    EndWineServer();
    SpawnOptions server;
    server.argv = {DSKHUB_WINESERVER_PATH, "--foreground", "--persistent"};
    wineServer_ = std::make_unique<ChildProcess>(server);
    SpawnOptions first;
    first.argv = {"/bin/sh",
                  "-c",
                  "exec \"$0\" \"$@\" >/dev/null 2>&1",
                  DSKHUB_WINE_PATH,
                  DSKPEER_WINDOWS_PATH,
                  "--version"};
    ASSERT_EQ(ChildProcess(first).WaitForExit(PrefixDeadline), 0);
  }

  // Runs a Wine program to its end, allowing for the prefix's making.
  PeerRun RunWine(const std::vector<std::string>& args) {
    return RetriedIfSilent([&] {
      SpawnOptions spawn;
      spawn.argv = {DSKHUB_WINE_PATH};
      spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
      ChildProcess process(spawn);
      PeerRun run;
      run.exitCode = process.WaitForExit(PrefixDeadline);
      run.out = process.out().All();
      run.err = process.err().All();
      return run;
    });
  }

  PeerRun RunScript(const std::string& endpoint, std::string_view script, bool pace = false) {
    std::vector<std::string> command = {DSKHUB_WINE_PATH, DSKPEER_WINDOWS_PATH};
    if (pace) command.push_back("--pace");
    PeerRun run = RetriedIfSilent(
        [&] { return RunPeerWithInput(workspace_, endpoint, {"shell"}, script, command); });
    run.out = WithoutCarriageReturns(run.out);
    run.err = WithoutCarriageReturns(run.err);
    return run;
  }

  // Load, save, both listings and the file commands over one connection.
  void ExpectEveryCommandWorks(const std::string& endpoint) {
    WriteFile(workspace_.peer() / "game.prg", Pattern(70000, 18));
    WriteFile(workspace_.served() / "other.prg", Pattern(300, 19));
    const PeerRun run = RunScript(endpoint,
                                  "save game.prg\n"
                                  "ls\n"
                                  "dir\n"
                                  "load other.prg back.prg\n"
                                  "md games\n"
                                  "mv game.prg games.prg\n"
                                  "rm other.prg\n"
                                  "cd games\n"
                                  "pwd\n");
    EXPECT_EQ(run.exitCode, 0) << Told(run);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("F \"GAME.PRG\"         70000\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("276  \"GAME.PRG\"         PRG"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("BLOCKS FULL."), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n/GAMES\n")) << run.out;
    EXPECT_TRUE(HoldsBytes(workspace_.served() / "GAMES.PRG", Pattern(70000, 18)));
    EXPECT_TRUE(HoldsBytes(workspace_.peer() / "back.prg", Pattern(300, 19)));
    EXPECT_EQ(Names(workspace_.served()), (std::vector<std::string>{"GAMES.PRG", "games"}));
    // The load's file got its name; nothing of it is left beside it.
    EXPECT_EQ(Names(workspace_.peer()), (std::vector<std::string>{"back.prg", "game.prg"}));
  }

  Workspace workspace_;
  bool prefixMade_ = false;
  std::unique_ptr<ChildProcess> wineServer_;
};

TEST_F(WinePeer, DrivesTheServerOverTcp) {
  // The first run makes the prefix; it also shows the executable starts on its own.
  const PeerRun version = RunWine({DSKPEER_WINDOWS_PATH, "--version"});
  ASSERT_EQ(version.exitCode, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("dskpeer (dskhub " DSKHUB_VERSION ")")) << version.out;
  ASSERT_NO_FATAL_FAILURE(KeepWineServer());
  // No pseudo-terminals on Windows: the tool says what to use instead.
  const PeerRun pty = RunScript("pty", "");
  EXPECT_EQ(pty.exitCode, 1);
  EXPECT_TRUE(pty.err.starts_with("dskpeer: pty does not exist on Windows")) << pty.err;
  EXPECT_NE(pty.err.find("tcp-listen:PORT"), std::string::npos) << pty.err;

  Server server(workspace_, Over(Via::Tcp));
  ASSERT_TRUE(server.Start()) << server.process().err().Text();
  ExpectEveryCommandWorks(server.endpoint());

  // Over ip232 the FFh bytes of the file go escaped, and come back whole.
  Server ip232(workspace_, Over(Via::TcpIp232));
  ASSERT_TRUE(ip232.Start()) << ip232.process().err().Text();
  const PeerRun load = RunScript(ip232.endpoint(), "load GAMES.PRG ip232.prg\n");
  EXPECT_EQ(load.exitCode, 0) << Told(load) << "\nthe server:\n" << ip232.process().err().Text();
  EXPECT_TRUE(HoldsBytes(workspace_.peer() / "ip232.prg", Pattern(70000, 18)));

  // Paced, each byte takes its time on the wire, and the listing still comes whole.
  const PeerRun paced = RunScript(ip232.endpoint(), "ls\n", true);
  EXPECT_EQ(paced.exitCode, 0) << Told(paced) << "\nthe server:\n" << ip232.process().err().Text();
  EXPECT_NE(paced.out.find("F \"GAMES.PRG\"        70000\n"), std::string::npos) << paced.out;
}

TEST_F(WinePeer, DrivesTheServerOverAComPortOnItsPty) {
  Server server(workspace_, Over(Via::Pty));
  ASSERT_TRUE(server.Start()) << server.process().err().Text();
  const std::string pty = fs::canonical(server.endpoint()).string();
  // Wine maps COM ports to devices by its registry key; its device manager reads the key when
  // the prefix's wineserver starts, so the first run sets it and the server is restarted.
  const PeerRun mapped = RunWine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v",
                                  std::string(MappedPort), "/d", pty, "/f"});
  ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
  ASSERT_NO_FATAL_FAILURE(KeepWineServer());

  // A port that is not there is answered with the ports that are.
  const PeerRun missing = RunScript("COM7", "");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.starts_with("dskpeer: COM7 does not exist; the ports here are "))
      << missing.err;
  EXPECT_NE(missing.err.find(std::string(MappedPort)), std::string::npos) << missing.err;

  // Settings other than dskpeer's 115200 8N1 without flow control, which it must give back.
  std::optional<termios> before = TtyMode(pty);
  ASSERT_TRUE(before);
  before->c_cflag = (before->c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CRTSCTS;
  ::cfsetispeed(&*before, B9600);
  ::cfsetospeed(&*before, B9600);
  before = TtyMode(pty, &*before);
  ASSERT_TRUE(before);

  ExpectEveryCommandWorks(std::string(MappedPort));
  // The device path form reaches the same port.
  const PeerRun again = RunScript("\\\\.\\" + std::string(MappedPort), "pwd\n");
  EXPECT_EQ(again.exitCode, 0) << Told(again);
  EXPECT_EQ(again.out, "/GAMES\n");

  const std::optional<termios> after = TtyMode(pty);
  ASSERT_TRUE(after);
  EXPECT_EQ(::cfgetospeed(&*after), B9600);
  // What a DCB holds; Wine sets a tty's other bits (CREAD) its own way.
  constexpr tcflag_t DcbBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  EXPECT_EQ(after->c_cflag & DcbBits, before->c_cflag & DcbBits);
}

}  // namespace
}  // namespace dskhub::e2e
