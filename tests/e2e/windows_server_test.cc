// The Windows server (dskhub11.exe of a Windows build tree, DSKHUB_WINDOWS_BUILD_DIR) under Wine
// on tcp-listen:, driven by the Linux dskpeer: a load, a save, both listings and file
// commands on the served folder, then Ctrl+C (Wine turns SIGINT into the console's Ctrl+C
// event) leads through the program's shutdown. The same on a COM port that Wine maps to the
// pty of a Linux dskpeer, in a Wine prefix of the test's own. Skipped without a Windows build or
// Wine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>

#include "tests/e2e/e2e_rig.h"

namespace dskhub::e2e {
namespace {

// The folder as a program under Wine names it: Wine's drive Z: is the root of this system.
std::string WineName(const fs::path& path) {
  std::string name = "Z:" + path.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

class WindowsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = DSKHUB_WINDOWS_BUILD_DIR;
    if (build.empty())
      GTEST_SKIP() << "no Windows build tree: configure with "
                      "-DDSKHUB_WINDOWS_BUILD_DIR=build/cross-windows after "
                      "cmake --workflow --preset cross-windows";
    server_ = build / "dskhub11.exe";
    if (!fs::exists(server_))
      GTEST_SKIP() << server_.string() << " is not built (cmake --build build/cross-windows)";
    if (std::string(DSKHUB_WINE_PATH).empty() || !fs::exists(DSKHUB_WINE_PATH))
      GTEST_SKIP() << "Wine is not installed (Debian's wine64)";
    prefix_ = build / "wine-prefix";
  }

  ServerOptions Options() const {
    ServerOptions options = Over(Via::Tcp);
    options.command = {DSKHUB_RUN_UNDER_WINE, prefix_.string(), DSKHUB_WINE_PATH, server_.string()};
    options.servedName = WineName(workspace_.served());
    return options;
  }

  PeerRun Peer(Server& server, const std::vector<std::string>& args) {
    PeerRun run = RunPeer(workspace_, server.endpoint(), args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    EXPECT_TRUE(server.AwaitWaiting()) << server.process().out().Text();
    return run;
  }

  Workspace workspace_;
  fs::path server_;
  fs::path prefix_;
};

// Runs `command` (a Wine program, with its loader) to its end; its exit status.
std::optional<int> RunToEnd(const std::vector<std::string>& command) {
  SpawnOptions spawn;
  spawn.argv = command;
  ChildProcess process(spawn);
  return process.WaitForExit(std::chrono::seconds(120));  // a fresh prefix takes a while
}

TEST_F(WindowsServer, ServesTheLinuxPeerOnAComPortMappedToItsPty) {
  // A prefix of the test's own: its registry maps COM5 to the pty, and its wineserver is
  // restarted for that, which the build's shared prefix must not see.
  const fs::path prefix = workspace_.root() / "wine";
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  ::setenv("WINEDEBUG", "-all", 1);
  const auto endWineServer = [] {
    SpawnOptions spawn;
    spawn.argv = {DSKHUB_WINESERVER_PATH, "-k"};
    ChildProcess(spawn).WaitForExit();
  };
  struct EndAtExit {
    std::function<void()> end;
    ~EndAtExit() { end(); }
  } endAtExit{endWineServer};

  // The Linux dskpeer makes the pty and reads its commands from a pipe, one session for all.
  int script[2];
  ASSERT_EQ(::pipe2(script, O_CLOEXEC), 0);
  std::unique_ptr<ChildProcess> peer = StartPeer(
      workspace_, "pty:" + (workspace_.root() / "c64").string(), {"shell"}, false, script[0]);
  ::close(script[0]);
  const std::optional<std::string> slave = peer->err().AwaitRestOfLine("pty ");
  ASSERT_TRUE(slave) << peer->err().Text();
  const std::string pty = fs::canonical(*slave).string();

  ASSERT_EQ(RunToEnd({DSKHUB_RUN_UNDER_WINE, prefix.string(), DSKHUB_WINE_PATH, "reg", "add",
                      "HKLM\\Software\\Wine\\Ports", "/v", "COM5", "/d", pty, "/f"}),
            0);
  endWineServer();  // Wine's device manager reads the ports when the wineserver starts

  // Settings other than the server's, which it must give back.
  std::optional<termios> before = TtyMode(pty);
  ASSERT_TRUE(before);
  before->c_cflag = (before->c_cflag & ~static_cast<tcflag_t>(CSIZE | CRTSCTS)) | CS7 | PARENB;
  ::cfsetispeed(&*before, B9600);
  ::cfsetospeed(&*before, B9600);
  before = TtyMode(pty, &*before);
  ASSERT_TRUE(before);

  const fs::path served = workspace_.served();
  WriteFile(served / "hello.prg", Pattern(70000, 7));
  WriteFile(workspace_.peer() / "up.prg", Pattern(3000, 8));
  ServerOptions options = Options();
  options.command[1] = prefix.string();
  options.com1 = "COM5";
  Server server(workspace_, options);
  ASSERT_TRUE(server.Start()) << server.process().err().Text();
  EXPECT_TRUE(server.process().err().Await(
      "COM1 is the serial device COM5, 115200 bit/s 8N1, RTS/CTS flow control"))
      << server.process().err().Text();

  const std::string commands =
      "load hello.prg back.prg\nsave up.prg\nmd games\ndir\nls\nrm up.prg\npwd\n";
  ASSERT_EQ(::write(script[1], commands.data(), commands.size()),
            static_cast<ssize_t>(commands.size()));
  // The session's last answer: the pty stays while dskpeer waits for more.
  EXPECT_TRUE(peer->out().Await("\n/\n")) << peer->out().Text() << peer->err().Text();
  const std::string out = peer->out().Text();
  EXPECT_TRUE(HoldsBytes(workspace_.peer() / "back.prg", Pattern(70000, 7)));
  EXPECT_TRUE(fs::is_directory(served / "games"));
  EXPECT_FALSE(fs::exists(served / "up.prg"));
  EXPECT_TRUE(std::regex_search(out, std::regex("\n0 +\"GAMES\" +DIR *\n"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nF \"UP\\.PRG\" +3000 *\n"))) << out;

  server.process().Signal(SIGINT);
  EXPECT_TRUE(server.process().out().Await("End of program.")) << server.process().out().Text();
  EXPECT_EQ(server.process().WaitForExit(), 0) << server.process().err().Text();

  const std::optional<termios> after = TtyMode(pty);
  ASSERT_TRUE(after);
  EXPECT_EQ(::cfgetospeed(&*after), B9600);
  constexpr tcflag_t DcbBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  EXPECT_EQ(after->c_cflag & DcbBits, before->c_cflag & DcbBits);
  ::close(script[1]);
  EXPECT_EQ(peer->WaitForExit(), 0) << peer->err().Text();
}

TEST_F(WindowsServer, ServesTheLinuxPeerOverTcpAndEndsOnCtrlC) {
  const fs::path served = workspace_.served();
  WriteFile(served / "hello.prg", Pattern(70000, 7));  // more than one block
  WriteFile(workspace_.peer() / "up.prg", Pattern(3000, 8));
  Server server(workspace_, Options());
  ASSERT_TRUE(server.Start()) << server.process().err().Text();

  Peer(server, {"load", "hello.prg", "back.prg"});
  EXPECT_TRUE(HoldsBytes(workspace_.peer() / "back.prg", Pattern(70000, 7)));
  Peer(server, {"save", "up.prg"});
  EXPECT_TRUE(HoldsBytes(served / "up.prg", Pattern(3000, 8)));

  Peer(server, {"md", "games"});
  EXPECT_TRUE(fs::is_directory(served / "games"));
  const std::string dir = Peer(server, {"dir"}).out;
  EXPECT_TRUE(std::regex_search(dir, std::regex("\n0 +\"GAMES\" +DIR *\n"))) << dir;
  EXPECT_TRUE(std::regex_search(dir, std::regex("\n\\d+ +\"HELLO.PRG\" +PRG *\n"))) << dir;
  const std::string ls = Peer(server, {"ls"}).out;
  EXPECT_TRUE(std::regex_search(ls, std::regex("^D \"GAMES\" *\nF \"HELLO\\.PRG\" +70000 *\n"
                                               "F \"UP\\.PRG\" +3000 *\n$")))
      << ls;
  Peer(server, {"rm", "up.prg"});
  EXPECT_FALSE(fs::exists(served / "up.prg"));

  server.process().Signal(SIGINT);
  for (const std::string_view text :
       {std::string_view(" terminated!"), std::string_view("End of program.")})
    EXPECT_TRUE(server.process().out().Await(text)) << text << " in:\n"
                                                    << server.process().out().Text();
  EXPECT_EQ(server.process().WaitForExit(), 0) << server.process().err().Text();
}

}  // namespace
}  // namespace dskhub::e2e
