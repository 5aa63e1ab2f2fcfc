// PollWait: the operating system's wait under the wall clock. One ppoll() on the watched host
// descriptors and a self-pipe that Wake() writes, ended by readiness, a wake or a time-out,
// and what it reported for each descriptor. Used on one thread; a signal handler may call
// Wake(), which only writes a byte to the pipe (an async-signal-safe call on a descriptor
// fixed at construction).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dskhub::host {

class PollWait {
 public:
  PollWait();
  ~PollWait();
  PollWait(const PollWait&) = delete;
  PollWait& operator=(const PollWait&) = delete;

  // Host descriptors whose readiness (`events` as for poll()) ends a wait. The owner must
  // consume what made a descriptor ready (in Line::Service or the keyboard's Poll), or every
  // later wait returns at once. Takes effect at the next wait.
  void Watch(int fd, short events);
  void Unwatch(int fd);

  // Which descriptors a wait leaves out. Reported: those the last wait found ready, which
  // keep that report (their owners have not looked yet, or the readiness would end this wait
  // at once without news).
  enum class Leave : uint8_t { None, Reported };

  // Waits until a watched descriptor is ready, Wake() is called or `timeout` has passed
  // (nullopt: no limit; zero or less polls once without waiting). True when readiness or a
  // wake ended it.
  bool Wait(std::optional<std::chrono::nanoseconds> timeout, Leave leave = Leave::None);
  // Ends the current or next Wait early. Async-signal-safe.
  void Wake();

  // The waits that have ended, and what the last one reported for `fd` (0 when it was not
  // watched).
  uint64_t waits() const { return waits_; }
  short Reported(int fd) const;

 private:
  struct Entry {
    int fd;
    short events;
  };
  void DrainWakePipe();

  int wakeRead_ = -1;
  int wakeWrite_ = -1;  // the only member a signal handler touches (through Wake)
  std::vector<Entry> watched_;
  uint64_t watchedVersion_ = 0;  // counts changes of watched_
  // watched_ and the wake pipe as poll() takes them, as the last wait polled them; defined
  // beside the code so that this header needs no system header.
  struct PollSet;
  std::unique_ptr<PollSet> pollSet_;
  uint64_t pollSetVersion_ = UINT64_MAX;
  uint64_t waits_ = 0;
};

}  // namespace dskhub::host
