// dskhub_wire_bench: the real dskhub11 on the wall clock, driven from the C64's side, each
// figure taken `--runs` times with a fresh server and printed as min / median / max (a figure
// passes only when every run meets its target). Over two transports:
//   pty     the server's own pty (--com1=pty:LINK);
//   serial  a serial device: a pty's slave that the C64's side makes, with LineRateDevice
//           under it (DSKHUB_BENCH_LINE_RATE_QUEUE), so the server meets an output queue that
//           drains at the line rate as a UART's does.
// Over each: the unpaced turnaround at the peer; a paced load and save with dskpeer --pace
// (payload rate against the wire ceiling, and the server's CPU share meanwhile); both listings
// of folders of `--entries` sizes, unpaced and paced (the server's CPU per entry, and for the
// paced ones the wire share and CPU share; over the serial device, whose queue paces the
// server, only paced). Once a run: the server's CPU share and wake-ups
// in each idle state. The server's CPU is the run time of all its threads
// (/proc/PID/task/*/schedstat), its wake-ups their context switches (/proc/PID/task/*/status).
// With --windows-server (phase "wine"): the Windows dskhub11.exe under Wine against this
// dskhub11, both on a TCP listener, each run: the idle cost with no peer and with a silent
// peer (under Wine the server's process and its prefix's wineserver), and the unpaced
// turnaround; each Windows figure at most twice the Linux one of the same run.
// First in each run (phase "floor"), the bound of those figures, without a target: what a
// bare program achieves here under the same load. A bare exchange server on a pty's master
// (its CPU per exchange of 3 bytes in and 40 out, unpaced and paced, and the round trip) and,
// with --bare-windows-server, a bare Windows program under Wine (its idle cost with its
// wineserver's while it waits on a TCP listener, and its round trip over TCP).
// Usage: dskhub_wire_bench --server=DSKHUB11 --peer=DSKPEER [--size=1M]
//          [--entries=10000,100000] [--paced-entries=10000] [--idle-seconds=10] [--runs=3]
//          [--transports=pty,serial] [--phases=floor,idle,turnaround,paced,listings,wine]
//          [--windows-server=DSKHUB11.EXE] [--bare-windows-server=EXE]
//          [--wine=WINE --run-under-wine=SCRIPT --wine-prefix=DIR]
// Rows go to standard output (bench/report.h); the server's console goes to a log file.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/sim_stack.h"
#include "peer/client.h"
#include "peer/fd_port.h"

namespace dskhub::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr double MinTransferShare = 0.99;
constexpr double MinListingShare = 0.98;
constexpr double MaxTransferCpuShare = 0.015;
constexpr double MaxListingCpuShare = 0.03;
constexpr double MaxIdleCpuShare = 0.0002;
constexpr double MaxIdleWakeUps = 1.0;  // a second
constexpr double MaxMedianTurnaroundUs = 100;
constexpr double MaxP99TurnaroundUs = 300;
constexpr double MaxUnpacedEntryUs = 20;
constexpr double MaxPacedEntryUs = 40;
// Payload bytes per byte times of one exchange: a load packet (4 + 252 bytes) and its status
// (3 bytes); a save packet (4 + 255) and its status.
constexpr double LoadShare = 252.0 / 259.0;
constexpr double SaveShare = 255.0 / 262.0;
constexpr double ByteTimesPerSecond = 11520.0;  // 115200 bit/s, 10 bits a byte
constexpr auto ServerStartLimit = 10s;
constexpr auto WineStartLimit = 60s;  // the first start in a prefix makes the prefix
constexpr auto ServerStopLimit = 10s;
constexpr auto SaveSettleLimit = 5s;
constexpr auto IdleSettle = 1s;        // past the start-up and the open
constexpr double MaxWineFactor = 2.0;  // the Windows server under Wine against the Linux one
constexpr size_t StatusPacketBytes = 3;
// The floor's exchanges, a listing's shape: a status packet in, an entry's packet out.
constexpr size_t BareRequestBytes = 3;
constexpr size_t BareAnswerBytes = 40;
constexpr size_t BareWarmUpExchanges = 100;
constexpr size_t BareExchangeCount = 10000;      // unpaced, about 1 s
constexpr size_t BarePacedExchangeCount = 1000;  // 43 frame times each, about 3.7 s
constexpr auto BareAnswerLimit = 1s;
constexpr const char* LoadName = "load.bin";
constexpr const char* SaveName = "save.bin";
constexpr const char* QueueVariable = "DSKHUB_BENCH_LINE_RATE_QUEUE";

enum class Transport { Pty, Serial };

const char* Name(Transport transport) {
  return transport == Transport::Pty ? "pty" : "serial";
}

struct Options {
  std::string server;
  std::string peer;
  uint64_t size = 1024 * 1024;
  std::vector<size_t> entries = {10000, 100000};
  std::vector<size_t> pacedEntries = {10000};
  int idleSeconds = 10;
  int runs = 3;
  std::vector<Transport> transports = {Transport::Pty, Transport::Serial};
  // The measurements to take (all by default), for a profile of one of them.
  std::vector<std::string> phases = {"floor", "idle", "turnaround", "paced", "listings", "wine"};
  // The Windows server (dskhub11.exe) and the floor's bare Windows program under Wine: the
  // loader, the script that runs a program in a prefix (cmake/run_under_wine.sh) and the
  // prefix (an absolute path). The "wine" phase and the floor's rows under Wine run only when
  // their program is given.
  std::string windowsServer;
  std::string bareWindowsServer;
  std::string wine;
  std::string runUnderWine;
  std::string winePrefix;
  bool Runs(std::string_view phase) const {
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
  }
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

struct Failure {
  std::string what;
};

double Seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// --- The figures of all runs ---

// Each figure's value in every run, printed at the end as min / median / max.
class Figures {
 public:
  explicit Figures(int runs) : runs_(runs) {}

  void Add(const std::string& name, double value, int decimals, const std::string& unit,
           const std::string& target, bool pass) {
    Figure& figure = Find(name, target);
    figure.values.push_back(value);
    figure.decimals = decimals;
    figure.unit = unit;
    figure.pass = figure.pass && pass;
  }
  // A figure without a target of its own: a part of the figure above it.
  void Note(const std::string& name, double value, int decimals, const std::string& unit) {
    AddNote(name, value, decimals, unit, "part of the sum above");
  }
  // A figure without a target: what a bare program achieves here, the bound of other figures.
  void Bound(const std::string& name, double value, int decimals, const std::string& unit) {
    AddNote(name, value, decimals, unit, "-");
  }
  void Fail(const std::string& name, const std::string& why) {
    Figure& figure = Find(name, "-");
    if (figure.error.empty()) figure.error = why;
  }

  void Print() const {
    for (const Figure& figure : figures_) {
      if (!figure.error.empty()) {
        PrintFailure(figure.name, figure.target, figure.error);
        continue;
      }
      std::vector<double> values = figure.values;
      std::sort(values.begin(), values.end());
      const auto text = [&](double v) { return Fixed(v, figure.decimals); };
      std::string measured = values.size() == 1
                                 ? text(values[0])
                                 : text(values.front()) + " / " + text(values[values.size() / 2]) +
                                       " / " + text(values.back());
      if (!figure.unit.empty()) measured += " " + figure.unit;
      const bool complete = values.size() == static_cast<size_t>(runs_);
      if (!complete)
        measured += " (" + std::to_string(values.size()) + " of " + std::to_string(runs_) + ")";
      if (figure.note)
        PrintNote(figure.name, measured, figure.target);
      else
        PrintRow(figure.name, measured, figure.target, figure.pass && complete);
    }
  }

 private:
  struct Figure {
    std::string name;
    std::string target;
    std::vector<double> values;
    int decimals = 0;
    std::string unit;
    bool pass = true;
    bool note = false;
    std::string error;
  };

  void AddNote(const std::string& name, double value, int decimals, const std::string& unit,
               const std::string& about) {
    Add(name, value, decimals, unit, about, true);
    Find(name, about).note = true;
  }

  Figure& Find(const std::string& name, const std::string& target) {
    for (Figure& figure : figures_) {
      if (figure.name != name) continue;
      if (figure.target == "-") figure.target = target;
      return figure;
    }
    figures_.push_back(Figure{name, target, {}, 0, "", true, false, ""});
    return figures_.back();
  }

  int runs_;
  std::vector<Figure> figures_;
};

// --- The server process ---

// utime + stime of a process, in seconds (whole clock ticks).
double ProcessTicksCpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) throw Failure{"cannot read /proc/" + std::to_string(pid)};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields after the command name start at 3 (state); utime and stime are 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the kernel counted for a process so far: its CPU time in seconds, the run time the
// scheduler counted for each of its threads (/proc/PID/task/TID/schedstat, nanoseconds;
// utime and stime count whole clock ticks of 10 ms, too coarse for a process that mostly
// sleeps), and its wake-ups: the context switches of its threads, voluntary (it slept) and
// not (it was preempted).
struct Usage {
  double cpu = 0;
  uint64_t switches = 0;
};

Usage ProcessUsage(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  Usage usage;
  uint64_t nanoseconds = 0;
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    uint64_t runTime = 0;
    if (schedstat >> runTime) {
      nanoseconds += runTime;
      found = true;
    }
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        usage.switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  usage.cpu = found ? static_cast<double>(nanoseconds) / 1e9 : ProcessTicksCpu(pid);
  return usage;
}

Usage operator-(const Usage& a, const Usage& b) {
  return Usage{a.cpu - b.cpu, a.switches - b.switches};
}

// The wineserver of a Wine prefix: the process of Wine's server program whose environment
// names that prefix (every Wine process of the prefix is its client; it is started by the
// first of them and ends after the last).
std::optional<pid_t> WineServerOf(const std::string& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const std::string program =
        std::filesystem::read_symlink(entry.path() / "exe", linkError).filename().string();
    if (linkError || program.rfind("wineserver", 0) != 0) continue;
    std::ifstream environment(entry.path() / "environ");
    for (std::string variable; std::getline(environment, variable, '\0');)
      if (variable == wanted) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// Starts `argv` with standard input from /dev/null, both outputs appended to `log` and
// `environment` ("NAME=VALUE") added to its own.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<std::string>& environment = {}) {
  const pid_t pid = fork();
  if (pid < 0) throw Failure{"fork failed"};
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Whether the log holds `text` after its first `from` bytes.
bool LogShows(const std::string& log, uintmax_t from, std::string_view text) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(from));
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rest.find(text) != std::string::npos;
}

// Ends a child process (none when `pid` is negative): SIGTERM, then SIGKILL when it has not
// ended within ServerStopLimit.
void StopProcess(pid_t pid) {
  if (pid < 0) return;
  kill(pid, SIGTERM);
  const auto limit = SteadyClock::now() + ServerStopLimit;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (SteadyClock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// How a server is started: the command before its options (the Linux dskhub11, or the
// Windows dskhub11.exe under Wine), the served folder as that server names it, how long its
// start-up may take (Wine's first start in a prefix makes the prefix) and what its console
// shows once it is ready. The floor's bare program takes no options: no drive.
struct Launch {
  std::vector<std::string> command;
  std::string drive;
  SteadyClock::duration startLimit = ServerStartLimit;
  std::string ready = "COM1 ";
};

// The server with `com1` as its COM1, serving `launch.drive` as C:; started once its console
// told what COM1 is (or, for a bare program, that it is ready).
class Server {
 public:
  Server(const Options& options, const std::filesystem::path& root, const std::string& log,
         const std::string& com1, bool lineRateQueue)
      : Server(Launch{{options.server}, root.string(), ServerStartLimit}, log, com1,
               lineRateQueue) {}
  Server(const Launch& launch, const std::string& log, const std::string& com1, bool lineRateQueue)
      : log_(log), from_(FileSize(log)) {
    std::vector<std::string> environment;
    if (lineRateQueue) environment.push_back(std::string(QueueVariable) + "=0");
    std::vector<std::string> argv = launch.command;
    if (!launch.drive.empty())
      argv.insert(argv.end(), {"--com1=" + com1, "--drive=C:" + launch.drive});
    pid_ = Spawn(argv, log, environment);
    const auto limit = SteadyClock::now() + launch.startLimit;
    while (!LogShows(log, from_, launch.ready)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw Failure{"the server did not start; see " + log};
      }
      if (SteadyClock::now() > limit) {
        Stop();  // no destructor runs for a constructor that throws
        throw Failure{"the server did not start; see " + log};
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }

  // Ends the server.
  void Stop() {
    StopProcess(pid_);
    pid_ = -1;
  }

  // The port a listener with port 0 was given, from its console's "listens on HOST:PORT".
  uint16_t ListenPort() const {
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(from_));
    constexpr std::string_view Marker = "listens on ";
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(Marker);
      if (at == std::string::npos) continue;
      const size_t colon = line.rfind(':');
      if (colon == std::string::npos || colon < at) break;
      return static_cast<uint16_t>(std::stoul(line.substr(colon + 1)));
    }
    throw Failure{"the server told no TCP port; see " + log_};
  }

 private:
  std::string log_;
  uintmax_t from_ = 0;
  pid_t pid_ = -1;
};

// --- The C64's side ---

// A port that counts the bytes in both directions and times each turnaround: from the end of
// writing a status packet to the return of the next byte read.
class WatchedPort : public peer::Port {
 public:
  explicit WatchedPort(peer::Port& inner) : inner_(inner) {}

  bool Write(std::span<const uint8_t> bytes) override {
    const bool ok = inner_.Write(bytes);
    written_ += bytes.size();
    if (bytes.size() == StatusPacketBytes && bytes[0] == peer::StatusOk) statusEnd_ = Now();
    return ok;
  }
  std::optional<uint8_t> Read(peer::Duration timeout) override {
    std::optional<uint8_t> byte = inner_.Read(timeout);
    if (byte) {
      ++read_;
      if (statusEnd_) turnarounds_.push_back(Now() - *statusEnd_);
      statusEnd_.reset();
    }
    return byte;
  }
  peer::Time Now() const override { return inner_.Now(); }
  void SetCts(bool asserted) override { inner_.SetCts(asserted); }
  bool Closed() const override { return inner_.Closed(); }

  uint64_t Bytes() const { return written_ + read_; }
  std::vector<peer::Duration>& turnarounds() { return turnarounds_; }

 private:
  peer::Port& inner_;
  uint64_t written_ = 0;
  uint64_t read_ = 0;
  std::optional<peer::Time> statusEnd_;
  std::vector<peer::Duration> turnarounds_;
};

std::unique_ptr<peer::FdPort> OpenPort(const peer::Endpoint& endpoint, bool pace) {
  const std::string path =
      endpoint.path.empty() ? endpoint.host + ":" + std::to_string(endpoint.port) : endpoint.path;
  peer::PortOptions options;
  options.pace = pace;
  auto port = peer::FdPort::Open(endpoint, options);
  if (!port) throw Failure{"cannot open " + path + ": " + port.error().Describe()};
  port.value()->SetCts(true);
  return std::move(port.value());
}

std::unique_ptr<peer::FdPort> OpenPort(peer::Endpoint::Kind kind, const std::string& path,
                                       bool pace) {
  peer::Endpoint endpoint;
  endpoint.kind = kind;
  endpoint.path = path;
  return OpenPort(endpoint, pace);
}

// A connection to a server's TCP listener on the loopback.
std::unique_ptr<peer::FdPort> ConnectTo(const Server& server) {
  peer::Endpoint endpoint;
  endpoint.kind = peer::Endpoint::Kind::TcpConnect;
  endpoint.host = "127.0.0.1";
  endpoint.port = server.ListenPort();
  return OpenPort(endpoint, false);
}

// A fresh server and the C64's side over one transport. Over the pty the server makes the
// pty and the C64's side opens it; over the serial device the C64's side makes a pty and the
// server opens its slave as a device, as it would a USB adapter.
struct Session {
  std::unique_ptr<peer::FdPort> port;
  std::unique_ptr<Server> server;

  Session(const Options& options, Transport transport, const std::filesystem::path& root,
          const std::string& log, bool pace) {
    const std::string link = (root.parent_path() / "com1").string();
    if (transport == Transport::Pty) {
      server = std::make_unique<Server>(options, root, log, "pty:" + link, false);
      port = OpenPort(peer::Endpoint::Kind::Device, link, pace);
    } else {
      port = OpenPort(peer::Endpoint::Kind::Pty, link, pace);
      server = std::make_unique<Server>(options, root, log, link, true);
    }
  }
  ~Session() {
    server.reset();  // first, so that it does not see the C64's side go away
    port.reset();
  }
};

// The floor's exchange server on a pty's master, of the kind the server's pty transport
// makes, in a child process: per wake-up one ppoll, one read of whatever waits and, for each
// 3 bytes received, one write of a 40-byte answer; nothing else. It ends when the C64's side,
// which opens the slave, closes it.
class BarePtyServer {
 public:
  BarePtyServer() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw Failure{"cannot make a pty"};
    slave_ = ptsname(master);
    // The slave raw, as the server's; held open until the C64's side has it, so that the
    // master reads no hang-up before.
    hold_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (hold_ >= 0 && tcgetattr(hold_, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(hold_, TCSANOW, &mode);
    }
    pid_ = hold_ < 0 ? -1 : fork();
    if (pid_ == 0) {
      close(hold_);
      Serve(master);
    }
    close(master);
    if (pid_ < 0) {
      Release();
      throw Failure{"cannot start the bare server on " + slave_};
    }
  }
  ~BarePtyServer() {
    Release();
    StopProcess(pid_);
  }
  BarePtyServer(const BarePtyServer&) = delete;
  BarePtyServer& operator=(const BarePtyServer&) = delete;

  const std::string& slave() const { return slave_; }
  pid_t pid() const { return pid_; }
  // The C64's side has opened the slave: from now on its closing ends the server.
  void Release() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
  }

 private:
  [[noreturn]] static void Serve(int master) {
    std::array<uint8_t, 256> request;
    std::array<uint8_t, BareAnswerBytes> answer;
    answer.fill('A');
    size_t unanswered = 0;
    pollfd input{master, POLLIN, 0};
    for (;;) {
      if (ppoll(&input, 1, nullptr, nullptr) < 0 && errno != EINTR) _exit(1);
      const ssize_t n = read(master, request.data(), request.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);  // EIO: the slave's last holder closed it
      for (unanswered += static_cast<size_t>(n); unanswered >= BareRequestBytes;
           unanswered -= BareRequestBytes)
        if (write(master, answer.data(), answer.size()) < 0) _exit(1);
    }
  }

  std::string slave_;
  int hold_ = -1;
  pid_t pid_ = -1;
};

void Require(const peer::Result<>& result, std::string_view step) {
  if (!result) throw Failure{std::string(step) + ": " + result.error().Describe()};
}

// --- The measurements ---

struct Bench {
  const Options& options;
  const TempFolder& work;
  const std::filesystem::path root;
  const std::string log;
  Figures& figures;

  std::string Link() const { return (root.parent_path() / "com1").string(); }

  // Runs `measure`; a failure fails `figure` (the first of the measurement's rows) instead of
  // ending the benchmark.
  void Guard(const std::string& figure, const std::function<void()>& measure) {
    try {
      measure();
    } catch (const Failure& failure) {
      figures.Fail(figure, failure.what);
    }
  }

  // --- The floor ---

  // What a bare program achieves on this machine under the same load, the bound of the
  // figures below it: a bare exchange server over a pty and, when its Windows program is
  // given, a bare Windows program waiting and answering under Wine.
  void Floor() {
    FloorOverPty();
    if (!options.bareWindowsServer.empty()) FloorUnderWine();
  }

  // `count` exchanges of a listing's shape with a bare server over `port`: 3 bytes written,
  // 40 read. The round trip of each, from the start of the write to the return of the read
  // of the answer's first byte, as a turnaround is timed: the answer is one write of the
  // server's, so it comes whole, and the port's reads of the rest cost the C64's side alone.
  static std::vector<peer::Duration> BareExchanges(peer::Port& port, size_t count) {
    const std::array<uint8_t, BareRequestBytes> request{peer::StatusOk, 0, 0};
    std::vector<peer::Duration> trips;
    trips.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const peer::Time start = port.Now();
      if (!port.Write(request)) throw Failure{"the bare server went away"};
      for (size_t read = 0; read < BareAnswerBytes; ++read) {
        if (!port.Read(BareAnswerLimit)) throw Failure{"the bare server did not answer"};
        if (read == 0) trips.push_back(port.Now() - start);
      }
    }
    return trips;
  }

  // The median and 99th percentile of a floor's round trips, rows named `trip` and the figure.
  void BoundRoundTrips(const std::string& trip, const std::vector<peer::Duration>& trips) {
    figures.Bound(trip + "median", Percentile(trips, 0.5), 1, "us");
    figures.Bound(trip + "99th percentile", Percentile(trips, 0.99), 1, "us");
  }

  // The bare pty server's CPU per exchange, unpaced and paced (the request's bytes a frame
  // apart, as dskpeer --pace writes them), and the unpaced round trip, driven by the same
  // port as the server's figures.
  void FloorOverPty() {
    const std::string cpu =
        "floor: pty, a bare exchange server's CPU per exchange (3 bytes in, 40 out), ";
    const std::string trip =
        "floor: pty, round trip to a bare exchange server, 3 bytes out to the first of 40 back, "
        "unpaced, ";
    for (const bool pace : {false, true}) {
      Guard(cpu + (pace ? "paced" : "unpaced"), [&] {
        BarePtyServer server;
        const auto port = OpenPort(peer::Endpoint::Kind::Device, server.slave(), pace);
        server.Release();
        BareExchanges(*port, BareWarmUpExchanges);
        const Usage before = ProcessUsage(server.pid());
        const std::vector<peer::Duration> trips =
            BareExchanges(*port, pace ? BarePacedExchangeCount : BareExchangeCount);
        const double used = (ProcessUsage(server.pid()) - before).cpu;
        figures.Bound(cpu + (pace ? "paced" : "unpaced"),
                      used / static_cast<double>(trips.size()) * 1e6, 1, "us");
        if (!pace) BoundRoundTrips(trip, trips);
      });
    }
  }

  Launch BareWineLaunch() const {
    Launch launch = WineLaunch();
    launch.command.back() = options.bareWindowsServer;
    launch.drive.clear();
    launch.ready = "listens on ";
    return launch;
  }

  // The bare Windows program under Wine: its idle cost with its wineserver's, measured as the
  // Windows server's, and the round trip of its exchanges over TCP, unpaced.
  void FloorUnderWine() {
    const std::string program = std::filesystem::path(options.bareWindowsServer).filename();
    const std::string state = "a bare program waiting on a TCP listener, ";
    const std::string cpu = "floor: wine, idle CPU, " + state;
    Guard(cpu + WineBoth(program), [&] {
      AddWineIdle(cpu, "floor: wine, idle wake-ups a second, " + state, program,
                  IdleOverTcp(BareWineLaunch(), true, false), std::nullopt);
    });
    const std::string trip =
        "floor: wine, round trip over TCP to a bare program under Wine, 3 bytes out to the first "
        "of 40 back, ";
    Guard(trip + "median", [&] {
      Server server(BareWineLaunch(), log, "", false);
      const auto port = ConnectTo(server);
      BareExchanges(*port, BareWarmUpExchanges);
      BoundRoundTrips(trip, BareExchanges(*port, BareExchangeCount));
    });
  }

  // --- Idle ---

  // The server's CPU share and wake-ups over the idle wait, started with `com1`.
  void IdleState(const std::string& state, const std::string& com1, bool lineRateQueue) {
    const std::string cpuName = "idle: server CPU, " + state;
    const std::string wakeName = "idle: server wake-ups a second, " + state;
    Guard(cpuName, [&] {
      Server server(options, root, log, com1, lineRateQueue);
      std::this_thread::sleep_for(IdleSettle);
      MeasureIdle(server, cpuName, wakeName);
    });
  }

  // What a server used over the idle wait: its own process and, under Wine, its prefix's
  // wineserver.
  struct IdleCost {
    Usage server;
    Usage wineServer;  // none for the Linux server
    double seconds = 0;
    double CpuShare() const { return (server.cpu + wineServer.cpu) / seconds; }
    double WakeUps() const {
      return static_cast<double>(server.switches + wineServer.switches) / seconds;
    }
  };

  IdleCost MeasureIdleCost(const Server& server, std::optional<pid_t> wineServer) {
    const Usage serverBefore = ProcessUsage(server.pid());
    const Usage wineBefore = wineServer ? ProcessUsage(*wineServer) : Usage{};
    const auto start = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    IdleCost cost;
    cost.server = ProcessUsage(server.pid()) - serverBefore;
    if (wineServer) cost.wineServer = ProcessUsage(*wineServer) - wineBefore;
    cost.seconds = Seconds(SteadyClock::now() - start);
    return cost;
  }

  // The idle rows of a server on its own, with the targets of every idle state.
  void AddIdle(const std::string& cpuName, const std::string& wakeName, const IdleCost& cost) {
    figures.Add(cpuName, cost.CpuShare() * 100, 4, "%", "<= 0.02%",
                cost.CpuShare() <= MaxIdleCpuShare);
    figures.Add(wakeName, cost.WakeUps(), 1, "", "<= 1", cost.WakeUps() <= MaxIdleWakeUps);
  }

  void MeasureIdle(const Server& server, const std::string& cpuName, const std::string& wakeName) {
    AddIdle(cpuName, wakeName, MeasureIdleCost(server, std::nullopt));
  }

  void Idle() {
    const std::string link = Link();
    {
      const std::string cpuName = "idle: server CPU, the C64 holding its pty open";
      Guard(cpuName, [&] {
        Server server(options, root, log, "pty:" + link, false);
        const auto port = OpenPort(peer::Endpoint::Kind::Device, link, false);
        std::this_thread::sleep_for(IdleSettle);
        MeasureIdle(server, cpuName,
                    "idle: server wake-ups a second, the C64 holding its pty open");
      });
    }
    IdleState("a pty nothing holds open", "pty:" + link, false);
    IdleState("a TCP listener with no peer", "tcp-listen:127.0.0.1:0", false);
    IdleState("a TCP client waiting to reconnect", "tcp:127.0.0.1:" + std::to_string(FreePort()),
              false);
    {
      const std::string cpuName = "idle: server CPU, a serial device with nothing attached";
      Guard(cpuName, [&] {
        // The pty's master stands for the cable's far end, with nothing on it.
        const auto port = OpenPort(peer::Endpoint::Kind::Pty, link, false);
        Server server(options, root, log, link, true);
        std::this_thread::sleep_for(IdleSettle);
        MeasureIdle(server, cpuName,
                    "idle: server wake-ups a second, a serial device with nothing attached");
      });
    }
  }

  // A TCP port on the loopback that nobody listens on (one the kernel just gave out).
  static uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw Failure{"no free TCP port"};
    close(fd);
    return ntohs(address.sin_port);
  }

  // --- Turnaround ---

  static double Percentile(std::vector<peer::Duration> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return std::chrono::duration<double, std::micro>(values[index]).count();
  }

  // A whole load over `inner`: the turnarounds at the C64's side, from the end of writing
  // each status packet to the return of the read of the next packet's first byte.
  std::vector<peer::Duration> LoadTurnarounds(peer::Port& inner) {
    WatchedPort port(inner);
    peer::C64Client client(port);
    uint64_t received = 0;
    Require(client.LoadTo(LoadName,
                          [&](std::span<const uint8_t> bytes) {
                            received += bytes.size();
                            return true;
                          }),
            "load");
    if (received != options.size || port.turnarounds().empty()) throw Failure{"the load was short"};
    return std::move(port.turnarounds());
  }

  // Over the pty the C64's side is unpaced: from the end of writing a status packet to the
  // return of the read of the next packet's first byte. Over the serial device it is paced,
  // since the device's queue drains at the line rate and an unpaced C64 would answer a packet
  // before the server's queue has sent it: the gap on the wire, from the status's last frame
  // to the start of the answer's first (the paced read returns one frame after the byte came).
  void Turnaround(Transport transport) {
    const bool pace = transport == Transport::Serial;
    const std::string prefix =
        std::string(Name(transport)) +
        (pace ? ": turnaround on the paced wire, " : ": unpaced turnaround at the peer, ");
    Guard(prefix + "median", [&] {
      Session session(options, transport, root, log, pace);
      std::vector<peer::Duration> gaps = LoadTurnarounds(*session.port);
      if (pace)
        for (peer::Duration& gap : gaps) gap -= peer::FrameTime;
      const double median = Percentile(gaps, 0.5);
      const double p99 = Percentile(gaps, 0.99);
      figures.Add(prefix + "median", median, 1, "us", "<= 100 us", median <= MaxMedianTurnaroundUs);
      figures.Add(prefix + "99th percentile", p99, 1, "us", "<= 300 us", p99 <= MaxP99TurnaroundUs);
    });
  }

  // --- Paced transfers ---

  // Runs dskpeer --pace with `args` against a fresh server; the wall time it took and the
  // server's CPU meanwhile.
  struct PacedRun {
    double seconds = 0;
    double serverCpu = 0;
  };

  PacedRun RunPacedPeer(Transport transport, const std::vector<std::string>& args,
                        const std::function<void()>& settle) {
    const std::string link = Link();
    std::vector<std::string> argv = {options.peer, "--pace"};
    std::unique_ptr<Server> server;
    pid_t peer = -1;
    double cpuBefore = 0;
    auto start = SteadyClock::now();
    if (transport == Transport::Pty) {
      server = std::make_unique<Server>(options, root, log, "pty:" + link, false);
      argv.push_back(link);
      argv.insert(argv.end(), args.begin(), args.end());
      cpuBefore = ProcessUsage(server->pid()).cpu;
      start = SteadyClock::now();
      peer = Spawn(argv, log);
    } else {
      // dskpeer makes the pty; the server opens it once it is there.
      std::filesystem::remove(link);
      argv.push_back("pty:" + link);
      argv.insert(argv.end(), args.begin(), args.end());
      peer = Spawn(argv, log);
      const auto limit = SteadyClock::now() + ServerStartLimit;
      while (!std::filesystem::exists(link)) {
        if (SteadyClock::now() > limit) throw Failure{"dskpeer made no pty; see " + log};
        std::this_thread::sleep_for(1ms);
      }
      // Timed from the server's start-up on; the probes dskpeer sent before are retried
      // within its probe interval (100 ms).
      server = std::make_unique<Server>(options, root, log, link, true);
      cpuBefore = ProcessUsage(server->pid()).cpu;
      start = SteadyClock::now();
    }
    const int code = WaitFor(peer);
    PacedRun run{Seconds(SteadyClock::now() - start), ProcessUsage(server->pid()).cpu - cpuBefore};
    if (code != 0) throw Failure{"dskpeer " + args[0] + " failed; see " + log};
    settle();
    return run;
  }

  void ReportTransfer(Transport transport, std::string_view what, const PacedRun& run,
                      double share) {
    const double ceiling = ByteTimesPerSecond * share;
    const double rate = static_cast<double>(options.size) / run.seconds;
    const double cpuShare = run.serverCpu / run.seconds;
    const std::string prefix = std::string(Name(transport)) + ": paced ";
    figures.Add(prefix + ByteCount(options.size) + " " + std::string(what) + ", share of " +
                    Fixed(ceiling, 0) + " B/s",
                rate / ceiling, 4, "", ">= 0.99", rate / ceiling >= MinTransferShare);
    figures.Add(prefix + std::string(what) + ", server CPU", cpuShare * 100, 2, "%", "<= 1.5%",
                cpuShare <= MaxTransferCpuShare);
  }

  void PacedTransfers(Transport transport) {
    const std::string prefix = std::string(Name(transport)) + ": paced ";
    Guard(
        prefix + ByteCount(options.size) + " load, share of " +
            Fixed(ByteTimesPerSecond * LoadShare, 0) + " B/s",
        [&] {
          const std::filesystem::path loaded = work.path() / "loaded.bin";
          const PacedRun load = RunPacedPeer(transport, {"load", LoadName, loaded.string()}, [] {});
          if (!FileHoldsPattern(loaded, options.size))
            throw Failure{"the paced load came back changed"};
          ReportTransfer(transport, "load", load, LoadShare);
        });
    Guard(prefix + ByteCount(options.size) + " save, share of " +
              Fixed(ByteTimesPerSecond * SaveShare, 0) + " B/s",
          [&] {
            const std::filesystem::path source = work.path() / "source.bin";
            WritePatternFile(source, options.size);
            std::filesystem::remove(root / SaveName);
            const PacedRun save = RunPacedPeer(transport, {"save", source.string(), SaveName}, [&] {
              // The end of a save has no answer: the server may still be writing its last
              // data and putting the file in place when dskpeer exits.
              const auto limit = SteadyClock::now() + SaveSettleLimit;
              while (!FileHoldsPattern(root / SaveName, options.size)) {
                if (SteadyClock::now() > limit) throw Failure{"the paced save differs"};
                std::this_thread::sleep_for(10ms);
              }
            });
            ReportTransfer(transport, "save", save, SaveShare);
          });
  }

  // --- Listings ---

  static std::string Folder(size_t entries) { return "list" + std::to_string(entries); }

  // Both listings of the folder of `entries` entries over a fresh server: the server's CPU
  // per entry for each, and when paced the wire share of their exchange (both ways, from the
  // attention handshake to the last status) and the server's CPU share.
  void Listings(Transport transport, size_t entries, bool pace) {
    const std::string prefix = std::string(Name(transport)) + (pace ? ": paced " : ": unpaced ");
    const std::string count = std::to_string(entries) + " entries";
    const auto name = [&](std::string_view what, std::string_view figure) {
      return prefix + std::string(what) + " of " + count + ", " + std::string(figure);
    };
    Guard(name("disk-style listing", "server CPU per entry"), [&] {
      Session session(options, transport, root, log, pace);
      WatchedPort port(*session.port);
      peer::C64Client client(port);
      Require(client.ChangeDir(Folder(entries)), "cd");
      const auto measure = [&](std::string_view what, const auto& list) {
        const uint64_t bytesBefore = port.Bytes();
        const Usage before = ProcessUsage(session.server->pid());
        const auto start = SteadyClock::now();
        list();
        const double elapsed = Seconds(SteadyClock::now() - start);
        const double cpu = (ProcessUsage(session.server->pid()) - before).cpu;
        const double perEntry = cpu / static_cast<double>(entries) * 1e6;
        const double limit = pace ? MaxPacedEntryUs : MaxUnpacedEntryUs;
        figures.Add(name(what, "server CPU per entry"), perEntry, 1, "us",
                    "<= " + Fixed(limit, 0) + " us", perEntry <= limit);
        if (!pace) return;
        const double wire = static_cast<double>(port.Bytes() - bytesBefore) / ByteTimesPerSecond;
        figures.Add(name(what, "wire share"), wire / elapsed, 4, "", ">= 0.98",
                    wire / elapsed >= MinListingShare);
        figures.Add(name(what, "server CPU"), cpu / elapsed * 100, 2, "%", "<= 3%",
                    cpu / elapsed <= MaxListingCpuShare);
      };
      measure("disk-style listing", [&] {
        auto image = client.DiskDirectory();
        if (!image) throw Failure{"disk-style listing: " + image.error().Describe()};
      });
      measure("PC listing", [&] {
        auto records = client.PcDirectory();
        if (!records) throw Failure{"PC listing: " + records.error().Describe()};
        if (records.value().size() < entries) throw Failure{"the PC listing lacks entries"};
      });
    });
  }

  // --- The Windows server under Wine ---

  // The Windows server against the Linux one on the same transport, a TCP listener on the
  // loopback, each figure of Windows' at most twice Linux's of the same run. Under Wine the
  // idle cost is the server's process and its prefix's wineserver together.

  static std::string WineTarget() { return "<= " + Fixed(MaxWineFactor, 0) + " x Linux"; }

  Launch LinuxLaunch() const { return Launch{{options.server}, root.string()}; }
  Launch WineLaunch() const {
    // Wine's drive Z: is the root of this system.
    std::string drive = "Z:" + root.string();
    std::replace(drive.begin(), drive.end(), '/', '\\');
    return Launch{{options.runUnderWine, options.winePrefix, options.wine, options.windowsServer},
                  drive,
                  WineStartLimit};
  }

  // A fresh server listening on TCP, with a peer connected and silent when `peerHolds`.
  IdleCost IdleOverTcp(const Launch& launch, bool wine, bool peerHolds) {
    Server server(launch, log, "tcp-listen:127.0.0.1:0", false);
    std::unique_ptr<peer::FdPort> port;
    if (peerHolds) port = ConnectTo(server);
    std::this_thread::sleep_for(IdleSettle);
    std::optional<pid_t> wineServer;
    if (wine) {
      wineServer = WineServerOf(options.winePrefix);
      if (!wineServer) throw Failure{"no wineserver runs for " + options.winePrefix};
    }
    return MeasureIdleCost(server, wineServer);
  }

  void WineIdle(const std::string& state, bool peerHolds) {
    const std::string cpu = "wine: idle CPU, " + state + ", ";
    const std::string wake = "wine: idle wake-ups a second, " + state + ", ";
    std::optional<IdleCost> onLinux;
    Guard(cpu + "Linux dskhub11", [&] {
      onLinux = IdleOverTcp(LinuxLaunch(), false, peerHolds);
      AddIdle(cpu + "Linux dskhub11", wake + "Linux dskhub11", *onLinux);
    });
    Guard(cpu + WineBoth("dskhub11.exe"), [&] {
      const IdleCost wine = IdleOverTcp(WineLaunch(), true, peerHolds);
      if (!onLinux) throw Failure{"no Linux figure of this run to hold it against"};
      AddWineIdle(cpu, wake, "dskhub11.exe", wine, onLinux);
    });
  }

  static std::string WineBoth(const std::string& program) {
    return program + " + wineserver under Wine";
  }

  // The idle rows of `program` under Wine: its CPU share and wake-ups a second together with
  // its prefix's wineserver's, each followed by the two alone. The totals' target is at most
  // twice `onLinux`'s; without it (a floor) they have none.
  void AddWineIdle(const std::string& cpu, const std::string& wake, const std::string& program,
                   const IdleCost& wine, const std::optional<IdleCost>& onLinux) {
    const auto total = [&](const std::string& name, double value, int decimals,
                           const std::string& unit, bool pass) {
      if (onLinux)
        figures.Add(name, value, decimals, unit, WineTarget(), pass);
      else
        figures.Bound(name, value, decimals, unit);
    };
    const std::string both = WineBoth(program);
    total(cpu + both, wine.CpuShare() * 100, 4, "%",
          onLinux && wine.CpuShare() <= MaxWineFactor * onLinux->CpuShare());
    figures.Note(cpu + program + " alone", wine.server.cpu / wine.seconds * 100, 4, "%");
    figures.Note(cpu + "wineserver alone", wine.wineServer.cpu / wine.seconds * 100, 4, "%");
    total(wake + both, wine.WakeUps(), 1, "",
          onLinux && wine.WakeUps() <= MaxWineFactor * onLinux->WakeUps());
    figures.Note(wake + program + " alone",
                 static_cast<double>(wine.server.switches) / wine.seconds, 1, "");
    figures.Note(wake + "wineserver alone",
                 static_cast<double>(wine.wineServer.switches) / wine.seconds, 1, "");
  }

  // The median and 99th percentile of a whole load's turnarounds over a fresh server's TCP
  // listener, the C64's side unpaced.
  std::pair<double, double> TcpTurnaround(const Launch& launch) {
    Server server(launch, log, "tcp-listen:127.0.0.1:0", false);
    const auto port = ConnectTo(server);
    const std::vector<peer::Duration> gaps = LoadTurnarounds(*port);
    return {Percentile(gaps, 0.5), Percentile(gaps, 0.99)};
  }

  void WineTurnaround() {
    const std::string prefix = "wine: unpaced turnaround over TCP at the peer, ";
    std::optional<std::pair<double, double>> onLinux;
    Guard(prefix + "median, Linux dskhub11", [&] {
      onLinux = TcpTurnaround(LinuxLaunch());
      figures.Add(prefix + "median, Linux dskhub11", onLinux->first, 1, "us", "<= 100 us",
                  onLinux->first <= MaxMedianTurnaroundUs);
      figures.Add(prefix + "99th percentile, Linux dskhub11", onLinux->second, 1, "us", "<= 300 us",
                  onLinux->second <= MaxP99TurnaroundUs);
    });
    const std::string wine = "dskhub11.exe under Wine";
    Guard(prefix + "median, " + wine, [&] {
      const std::pair<double, double> figure = TcpTurnaround(WineLaunch());
      if (!onLinux) throw Failure{"no Linux figure of this run to hold it against"};
      const std::string target = WineTarget();
      figures.Add(prefix + "median, " + wine, figure.first, 1, "us", target,
                  figure.first <= MaxWineFactor * onLinux->first);
      figures.Add(prefix + "99th percentile, " + wine, figure.second, 1, "us", target,
                  figure.second <= MaxWineFactor * onLinux->second);
    });
  }

  void Wine() {
    WineIdle("a TCP listener with no peer", false);
    WineIdle("a peer holding the TCP connection open", true);
    WineTurnaround();
  }
};

void MakeEntries(const std::filesystem::path& folder, size_t count) {
  std::filesystem::create_directory(folder);
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "game %05zu.prg", i);
    std::ofstream(folder / name) << static_cast<char>(i & 0x7F);
  }
}

std::optional<std::vector<size_t>> ParseCounts(const std::string& text) {
  std::vector<size_t> counts;
  for (const std::string& part : SplitCommas(text)) {
    const uint64_t count = ParseByteCount(part);
    if (count == 0) return std::nullopt;
    counts.push_back(static_cast<size_t>(count));
  }
  return counts;
}

std::optional<Options> Parse(const std::vector<std::string>& args) {
  Options options;
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (name == "--server") {
      options.server = value;
    } else if (name == "--peer") {
      options.peer = value;
    } else if (name == "--size") {
      options.size = ParseByteCount(value);
    } else if (name == "--entries" || name == "--paced-entries") {
      std::optional<std::vector<size_t>> counts = ParseCounts(value);
      if (!counts) return std::nullopt;
      (name == "--entries" ? options.entries : options.pacedEntries) = *counts;
    } else if (name == "--idle-seconds") {
      options.idleSeconds = static_cast<int>(ParseByteCount(value));
    } else if (name == "--runs") {
      options.runs = static_cast<int>(ParseByteCount(value));
    } else if (name == "--transports") {
      options.transports.clear();
      for (const std::string& transport : SplitCommas(value)) {
        if (transport == "pty") {
          options.transports.push_back(Transport::Pty);
        } else if (transport == "serial") {
          options.transports.push_back(Transport::Serial);
        } else {
          return std::nullopt;
        }
      }
    } else if (name == "--windows-server") {
      options.windowsServer = value;
    } else if (name == "--bare-windows-server") {
      options.bareWindowsServer = value;
    } else if (name == "--wine") {
      options.wine = value;
    } else if (name == "--run-under-wine") {
      options.runUnderWine = value;
    } else if (name == "--wine-prefix") {
      options.winePrefix = value;
    } else if (name == "--phases") {
      options.phases = SplitCommas(value);
    } else {
      return std::nullopt;
    }
  }
  if (options.server.empty() || options.peer.empty() || options.size == 0 || options.runs <= 0 ||
      options.idleSeconds <= 0)
    return std::nullopt;
  if ((!options.windowsServer.empty() || !options.bareWindowsServer.empty()) &&
      (options.wine.empty() || options.runUnderWine.empty() || options.winePrefix.empty()))
    return std::nullopt;
  return options;
}

int Main(const std::vector<std::string>& args) {
  const std::optional<Options> options = Parse(args);
  if (!options) {
    std::cerr << "usage: dskhub_wire_bench --server=DSKHUB11 --peer=DSKPEER [--size=1M]"
                 " [--entries=10000,100000] [--paced-entries=10000] [--idle-seconds=10]"
                 " [--runs=3] [--transports=pty,serial]"
                 " [--phases=floor,idle,turnaround,paced,listings,wine]"
                 " [--windows-server=DSKHUB11.EXE] [--bare-windows-server=EXE]"
                 " [--wine=WINE --run-under-wine=SCRIPT --wine-prefix=DIR]\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  TempFolder work{"bench"};
  const std::filesystem::path root = work.path() / "root";
  std::filesystem::create_directory(root);
  WritePatternFile(root / LoadName, options->size);
  std::vector<size_t> sizes = options->entries;
  sizes.insert(sizes.end(), options->pacedEntries.begin(), options->pacedEntries.end());
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  if (options->Runs("listings"))
    for (const size_t count : sizes) MakeEntries(root / Bench::Folder(count), count);
  const std::string log = (std::filesystem::temp_directory_path() / "dskhub-wire-bench.log");
  std::filesystem::remove(log);
  Figures figures(options->runs);
  Bench bench{*options, work, root, log, figures};
  for (int run = 0; run < options->runs; ++run) {
    std::cerr << "bench: wire run " << run + 1 << " of " << options->runs << std::endl;
    if (options->Runs("floor")) bench.Floor();
    if (options->Runs("idle")) bench.Idle();
    for (const Transport transport : options->transports) {
      if (options->Runs("turnaround")) bench.Turnaround(transport);
      if (options->Runs("paced")) bench.PacedTransfers(transport);
      if (!options->Runs("listings")) continue;
      // The serial device's queue drains at the line rate, so there every listing is paced.
      if (transport == Transport::Pty)
        for (const size_t count : options->entries) bench.Listings(transport, count, false);
      for (const size_t count : options->pacedEntries) bench.Listings(transport, count, true);
    }
    if (options->Runs("wine") && !options->windowsServer.empty()) bench.Wine();
  }
  figures.Print();
  return 0;
}

}  // namespace
}  // namespace dskhub::bench

int main(int argc, char** argv) {
  return dskhub::bench::Main(std::vector<std::string>(argv + 1, argv + argc));
}
