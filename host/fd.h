// Host descriptor helpers: UniqueFd closes what it owns; OutputQueue is the one place that
// writes to a host endpoint, handling short writes, EINTR and EAGAIN by keeping what the
// kernel would not take; BoundedOutput writes to a reader that may stop reading without ever
// waiting for it. FdWatcher tells the wall clock which descriptors end a wait. On Windows a
// descriptor is a C runtime descriptor (standard input, output and error, files) or a Winsock
// socket (a kernel handle, whose value fits an int).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/time.h"

namespace dskhub::host {

class WallClock;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to a descriptor the process owns alone (standard output), waiting
// in poll() where the kernel is not ready; false when it cannot be written at all.
bool WriteFully(int fd, std::span<const uint8_t> bytes);

// Sets O_NONBLOCK and FD_CLOEXEC; false if fcntl fails.
bool MakeNonBlocking(int fd);

// Whether `fd` is a socket.
bool IsSocket(int fd);

enum class ReadOutcome : uint8_t { Got, Nothing, Ended };
// One read into `into`: Got (`got` bytes), Nothing (none waits now) or Ended (the end, or
// the endpoint is lost). An interrupted call is retried.
ReadOutcome ReadSome(int fd, bool socket, std::span<uint8_t> into, size_t& got);

// Waits until `fd` takes more output (with `output`), or until `limit` has passed.
void AwaitWritable(int fd, bool output, std::chrono::milliseconds limit);

class OutputQueue {
 public:
  enum class Result : uint8_t { Done, Pending, Lost };

  void Append(std::span<const uint8_t> bytes);
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  void clear();

  // Writes as much as the kernel takes, `most` bytes at most. Pending: bytes are left (EAGAIN,
  // or `most` reached); Lost: the endpoint is gone (EIO, EPIPE, a reset). Sockets are written
  // with MSG_NOSIGNAL and MSG_DONTWAIT.
  Result FlushTo(int fd, bool socket, size_t most = std::numeric_limits<size_t>::max());
  // The same through `write`, which takes bytes from the front and returns how many it took
  // (0: none now), or nullopt when the endpoint is gone.
  Result FlushThrough(const std::function<std::optional<size_t>(std::span<const uint8_t>)>& write,
                      size_t most);

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

// Output to a reader that may stop reading (standard output), written without ever waiting
// for it. A pipe or terminal is written through a descriptor of its own, opened again
// non-blocking: the one given is shared (with the shell, often with standard input and
// error) and stays as it is; where that open fails, a write waits for poll's POLLOUT and
// takes at most PIPE_BUF bytes. A socket is sent to without waiting; anything else (a file)
// is written as it is. On Windows a console or a file is written as it is, and a pipe through
// a thread of its own that holds what a pipe would (win32_fd.cc), so that a write never
// waits there either. Bytes the kernel does not take wait, up to `capacity`; when more
// comes, output is dropped until the reader has taken all that waits, and then one notice
// on a line of its own tells how much was lost.
class BoundedOutput {
 public:
  // `what` names the output in the notice, `lineEnd` ends its lines.
  BoundedOutput(int fd, size_t capacity, std::string what, std::string lineEnd);
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  void Write(std::string_view text);
  // Offers what waits to the kernel again.
  void Retry();
  // Whether bytes or a notice wait for the reader.
  bool Waiting() const { return !queue_.empty() || dropped_ > 0; }
  // Gives the reader up to `limit` to take what waits (at the end of the run).
  void Drain(std::chrono::milliseconds limit);

 private:
  void Offer();

  int fd_;
  UniqueFd own_;
  bool socket_ = false;
  bool gated_ = false;  // a blocking descriptor: written only when poll says it takes more
  bool gone_ = false;   // the reader went away: output goes nowhere
  size_t capacity_;
  std::string what_;
  std::string lineEnd_;
  OutputQueue queue_;
  size_t dropped_ = 0;       // bytes dropped since the reader last took all that waited
  bool atLineStart_ = true;  // the last byte queued ended a line
};

// Output held back to be written in one go: written just before the machine's next wait.
class HeldOutput {
 public:
  virtual void WriteHeld(pc::Time now) = 0;

 protected:
  ~HeldOutput() = default;
};

// The descriptors whose readiness ends the machine's wait.
class FdWatcher {
 public:
  virtual ~FdWatcher() = default;
  virtual void Watch(int fd, short events) = 0;
  virtual void Unwatch(int fd) = 0;
  // Ends the machine's next wait at `at` (machine time) at the latest; AtOnce ends it without
  // sleeping, however far machine time has run ahead of real time. The wait forgets it: what
  // still holds is asked for again at the service after it.
  virtual void WakeAt(pc::Time at) = 0;
  static constexpr pc::Time AtOnce{};
  // `held` writes what it holds just before the machine's next wait, once (asked for again
  // while it holds more). Without a clock to call it, the next wait ends at once instead and
  // the service after it writes.
  virtual void WriteBeforeWait(HeldOutput& /*held*/) { WakeAt(AtOnce); }
  // `held` goes away: nothing calls it any more.
  virtual void Forget(HeldOutput& /*held*/) {}

  // What the last wait's poll reported for `fd`: which wait it was (counting every wait) and
  // its revents (0 when the descriptor was not polled). Lets a line skip reads that could
  // find nothing; nullopt when not known (the line reads every time).
  struct Report {
    uint64_t wait = 0;
    short revents = 0;
  };
  virtual std::optional<Report> LastReport(int /*fd*/) const { return std::nullopt; }

  // The far end's time when machine time is `now`: real time, which machine time runs ahead of
  // in a busy stretch; `now` itself without a wall clock.
  virtual pc::Time FarEndTime(pc::Time now) const { return now; }
};

class ClockWatcher final : public FdWatcher {
 public:
  explicit ClockWatcher(WallClock& clock) : clock_(clock) {}
  void Watch(int fd, short events) override;
  void Unwatch(int fd) override;
  void WakeAt(pc::Time at) override;
  void WriteBeforeWait(HeldOutput& held) override;
  void Forget(HeldOutput& held) override;
  std::optional<Report> LastReport(int fd) const override;
  pc::Time FarEndTime(pc::Time now) const override;

 private:
  WallClock& clock_;
};

// Whether a watched descriptor is worth a look at this service: once after each wait whose poll
// reported it ready, and every time where the watcher keeps no reports. Spares a service the
// system call that could find nothing.
class ReportedReady {
 public:
  bool operator()(const FdWatcher& watcher, int fd);

 private:
  uint64_t seenWait_ = 0;
};

// Keeps one descriptor's watched events in step with what its owner wants, calling the
// watcher only on a change (each change wakes the clock once).
class WatchedFd {
 public:
  explicit WatchedFd(FdWatcher& watcher) : watcher_(watcher) {}
  ~WatchedFd() { Set(-1, 0); }
  WatchedFd(const WatchedFd&) = delete;
  WatchedFd& operator=(const WatchedFd&) = delete;
  // `events` 0 or `fd` -1 stops watching.
  void Set(int fd, short events);

 private:
  FdWatcher& watcher_;
  int fd_ = -1;
  short events_ = 0;
};

}  // namespace dskhub::host
