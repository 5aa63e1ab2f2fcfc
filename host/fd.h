// Host descriptor helpers: UniqueFd closes what it owns; OutputQueue is the one place that
// writes to a host endpoint, handling short writes, EINTR and EAGAIN by keeping what the
// kernel would not take. FdWatcher tells the wall clock which descriptors end a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pc/time.h"

namespace dskhub::pc {
class WallClock;
}

namespace dskhub::host {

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

class OutputQueue {
 public:
  enum class Result : uint8_t { Done, Pending, Lost };

  void Append(std::span<const uint8_t> bytes);
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  void clear();

  // Writes as much as the kernel takes. Pending: bytes are left (EAGAIN); Lost: the endpoint
  // is gone (EIO, EPIPE, a reset). Sockets are written with MSG_NOSIGNAL.
  Result FlushTo(int fd, bool socket);

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

// The descriptors whose readiness ends the machine's wait.
class FdWatcher {
 public:
  virtual ~FdWatcher() = default;
  virtual void Watch(int fd, short events) = 0;
  virtual void Unwatch(int fd) = 0;
  // Ends the machine's next wait at `at` (machine time) at the latest.
  virtual void WakeAt(pc::Time at) = 0;

  // What the last wait's poll reported for `fd`: which wait it was (counting every wait) and
  // its revents (0 when the descriptor was not polled). Lets a line skip reads that could
  // find nothing; nullopt when not known (the line reads every time).
  struct Report {
    uint64_t wait = 0;
    short revents = 0;
  };
  virtual std::optional<Report> LastReport(int /*fd*/) const { return std::nullopt; }
};

class ClockWatcher final : public FdWatcher {
 public:
  explicit ClockWatcher(pc::WallClock& clock) : clock_(clock) {}
  void Watch(int fd, short events) override;
  void Unwatch(int fd) override;
  void WakeAt(pc::Time at) override;
  std::optional<Report> LastReport(int fd) const override;

 private:
  pc::WallClock& clock_;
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
