// The end-to-end rig: a fresh temporary workspace per test, a real server executable on a
// new pty or loopback TCP endpoint serving the workspace's folder, and dskpeer runs against
// it. Used only by the tests in this folder.
#pragma once

#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/child_process.h"
#include "tests/support/temp_folder.h"

namespace dskhub::e2e {

namespace fs = std::filesystem;

// The executables under test, as the build placed them.
std::string ServerPath(int edition);
std::string PeerPath();

// The console texts the tests wait for.
inline constexpr std::string_view WaitingText = "Waiting for command from C64...";
inline constexpr std::string_view TimeoutReportText = "There was detected TIME-OUT error!";
// What the server says on standard error when a first stop signal comes during a command.
inline constexpr std::string_view StopWaitsText =
    "dskhub11: the server stops when the command under way ends; a second Ctrl+C or SIGTERM "
    "stops it at once";

// A new temporary folder, removed with everything in it: served/ is the server's drive C:,
// peer/ holds what dskpeer loads and saves.
class Workspace {
 public:
  Workspace();

  const fs::path& root() const { return folder_.path(); }
  fs::path served() const { return folder_ / "served"; }
  fs::path peer() const { return folder_ / "peer"; }

 private:
  testing::TempFolder folder_{"e2e"};
};

// `size` bytes of a fixed pseudo-random sequence chosen by `seed`.
std::string Pattern(size_t size, uint32_t seed);
void WriteFile(const fs::path& path, const std::string& bytes);
std::optional<std::string> ReadFile(const fs::path& path);
// Whether the file at `path` holds exactly `expected`; says where it differs when not.
::testing::AssertionResult HoldsBytes(const fs::path& path, const std::string& expected);
// The names in `folder`, sorted.
std::vector<std::string> Names(const fs::path& folder);

// A pseudo-terminal the test holds the master of; on Linux the master reads and sets the
// slave's settings.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int master() const { return master_; }
  std::string slavePath() const;
  termios Mode() const;
  bool Type(std::string_view keys) const;

 private:
  int master_;
};

bool SameMode(const termios& a, const termios& b);

// The settings of the tty at `path`, set to `wanted` first when it is given.
std::optional<termios> TtyMode(const std::string& path, const termios* wanted = nullptr);

// How the server's COM1 waits for dskpeer: on loopback TCP, plain or in ip232 framing, or on
// a new pty.
enum class Via { Tcp, TcpIp232, Pty };
// "Tcp", "TcpIp232", "Pty": for the names of parameterised tests.
std::string ViaName(Via via);

struct ServerOptions {
  Via via = Via::Tcp;
  // When set, COM1's ENDPOINT instead of `via`'s, such as tcp:HOST:PORT to reach a dskpeer that
  // listens; the server then has no endpoint() for dskpeer.
  std::string com1;
  int edition = 11;
  int timeoutSeconds = 10;  // the program's per-byte time-out
  std::vector<std::string> extraHostingOptions;
  int terminalMaster = -1;  // a pty master whose slave is the server's terminal
  bool background = false;  // with a terminal: started as a shell's background job
  bool newSession = false;  // without a terminal: in a session of its own
  // When set, how the server is started instead of ServerPath(edition): the words before
  // its hosting options (a Windows build's dskhub11.exe under Wine).
  std::vector<std::string> command;
  // When set, the served folder as that server names it (Z:\tmp\... under Wine).
  std::string servedName;
};

inline ServerOptions Over(Via via) {
  ServerOptions options;
  options.via = via;
  return options;
}

class Server {
 public:
  Server(const Workspace& workspace, ServerOptions options);

  // Starts the server serving the workspace as C: and returns true once it waits for its
  // first command and its endpoint is known.
  bool Start();
  // Waits for the server to come back to its attention wait once more.
  bool AwaitWaiting() { return process_->out().Await(WaitingText); }

  // The endpoint dskpeer uses to reach it.
  const std::string& endpoint() const { return endpoint_; }
  ChildProcess& process() { return *process_; }

 private:
  const Workspace& workspace_;
  ServerOptions options_;
  std::string endpoint_;
  std::unique_ptr<ChildProcess> process_;
};

struct PeerRun {
  std::optional<int> exitCode;  // nullopt: killed, or still running at the safety deadline
  std::string out;
  std::string err;
};

// dskpeer ENDPOINT ARGS..., started in the workspace's peer folder; `input`, when given, is
// its standard input. `command` starts another dskpeer than the build's own (Windows' under
// Wine: the loader and the executable).
std::unique_ptr<ChildProcess> StartPeer(const Workspace& workspace, const std::string& endpoint,
                                        const std::vector<std::string>& args, bool pace = false,
                                        int input = -1,
                                        const std::vector<std::string>& command = {});
// The same, run to its end.
PeerRun RunPeer(const Workspace& workspace, const std::string& endpoint,
                const std::vector<std::string>& args);
// The same with `input` piped into its standard input (at most a pipe's capacity, 64 KiB).
PeerRun RunPeerWithInput(const Workspace& workspace, const std::string& endpoint,
                         const std::vector<std::string>& args, std::string_view input,
                         const std::vector<std::string>& command = {});

}  // namespace dskhub::e2e
