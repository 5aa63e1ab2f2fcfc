// The Windows server (dskhub11.exe of a Windows build tree, DSKHUB_WINDOWS_BUILD_DIR) under Wine
// on tcp-listen:, driven by the Linux dskpeer: a load, a save, both listings and file
// commands on the served folder, then Ctrl+C (Wine turns SIGINT into the console's Ctrl+C
// event) leads through the program's shutdown. Skipped without a Windows build or Wine.
#include <gtest/gtest.h>
#include <signal.h>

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
