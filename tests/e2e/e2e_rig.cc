#include "tests/e2e/e2e_rig.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace dskhub::e2e {

std::string ServerPath(int edition) {
  return edition == 10 ? DSKHUB10_PATH : DSKHUB11_PATH;
}

std::string PeerPath() {
  return DSKPEER_PATH;
}

Workspace::Workspace() {
  fs::create_directory(served());
  fs::create_directory(peer());
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

::testing::AssertionResult HoldsBytes(const fs::path& path, const std::string& expected) {
  const std::optional<std::string> actual = ReadFile(path);
  if (!actual) return ::testing::AssertionFailure() << path << " cannot be read";
  const auto [a, e] =
      std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
  if (a == actual->end() && e == expected.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << path << " holds " << actual->size() << " bytes, " << expected.size()
         << " expected; first difference at " << (a - actual->begin());
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ViaName(Via via) {
  switch (via) {
    case Via::Tcp:
      return "Tcp";
    case Via::TcpIp232:
      return "TcpIp232";
    case Via::Pty:
      return "Pty";
  }
  return "";
}

Terminal::Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) ::abort();
}

Terminal::~Terminal() {
  ::close(master_);
}

std::string Terminal::slavePath() const {
  return ::ptsname(master_);
}

termios Terminal::Mode() const {
  termios mode{};
  ::tcgetattr(master_, &mode);
  return mode;
}

bool Terminal::Type(std::string_view keys) const {
  return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// The settings of the tty at `path`, set to `wanted` first when it is given.
std::optional<termios> TtyMode(const std::string& path, const termios* wanted) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios mode{};
  const bool ok = (!wanted || ::tcsetattr(fd, TCSANOW, wanted) == 0) && ::tcgetattr(fd, &mode) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return mode;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

Server::Server(const Workspace& workspace, ServerOptions options)
    : workspace_(workspace), options_(std::move(options)) {}

bool Server::Start() {
  const std::string link = (workspace_.root() / "com1").string();
  std::string com1 = options_.com1;
  if (com1.empty()) {
    com1 = options_.via == Via::Tcp        ? "tcp-listen:0"
           : options_.via == Via::TcpIp232 ? "tcp-listen:0,ip232"
                                           : "pty:" + link;
  }
  SpawnOptions spawn;
  spawn.argv = options_.command;
  if (spawn.argv.empty()) spawn.argv.push_back(ServerPath(options_.edition));
  spawn.argv.insert(
      spawn.argv.end(),
      {"--com1=" + com1, "--drive=C:" + (options_.servedName.empty() ? workspace_.served().string()
                                                                     : options_.servedName)});
  spawn.argv.insert(spawn.argv.end(), options_.extraHostingOptions.begin(),
                    options_.extraHostingOptions.end());
  spawn.argv.insert(spawn.argv.end(), {"--", "/c1", std::to_string(options_.timeoutSeconds)});
  spawn.terminalMaster = options_.terminalMaster;
  spawn.background = options_.background;
  spawn.newSession = options_.newSession;
  process_ = std::make_unique<ChildProcess>(spawn);
  if (!AwaitWaiting()) return false;
  if (!options_.com1.empty()) return true;
  if (options_.via == Via::Pty) {
    endpoint_ = link;
    return true;
  }
  const std::optional<std::string> address = process_->err().AwaitRestOfLine("listens on ");
  if (!address) return false;
  endpoint_ = "tcp:" + *address + (options_.via == Via::TcpIp232 ? ",ip232" : "");
  return true;
}

std::unique_ptr<ChildProcess> StartPeer(const Workspace& workspace, const std::string& endpoint,
                                        const std::vector<std::string>& args, bool pace, int input,
                                        const std::vector<std::string>& command) {
  SpawnOptions spawn;
  spawn.input = input;
  spawn.argv = command.empty() ? std::vector<std::string>{PeerPath()} : command;
  if (pace) spawn.argv.push_back("--pace");
  spawn.argv.push_back(endpoint);
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.workDir = workspace.peer().string();
  return std::make_unique<ChildProcess>(spawn);
}

namespace {

PeerRun RunToEnd(const std::unique_ptr<ChildProcess>& peer) {
  PeerRun run;
  run.exitCode = peer->WaitForExit();
  run.out = peer->out().All();
  run.err = peer->err().All();
  return run;
}

}  // namespace

PeerRun RunPeer(const Workspace& workspace, const std::string& endpoint,
                const std::vector<std::string>& args) {
  return RunToEnd(StartPeer(workspace, endpoint, args));
}

PeerRun RunPeerWithInput(const Workspace& workspace, const std::string& endpoint,
                         const std::vector<std::string>& args, std::string_view input,
                         const std::vector<std::string>& command) {
  constexpr size_t PipeCapacity = 65536;
  if (input.size() > PipeCapacity) throw std::runtime_error("the input does not fit a pipe");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  // Written whole before the start, so that a peer that stops reading blocks no one.
  const bool written =
      ::write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    throw std::runtime_error("cannot write the input");
  }
  const std::unique_ptr<ChildProcess> peer =
      StartPeer(workspace, endpoint, args, false, ends[0], command);
  ::close(ends[0]);
  return RunToEnd(peer);
}

}  // namespace dskhub::e2e
