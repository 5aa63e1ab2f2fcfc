// Win32Wait: the operating system's wait under the wall clock on Windows, beside PollWait. One
// WaitForMultipleObjects on the watched sockets' events (WSAEventSelect), the other watched
// handles (the console's input), a wake event that Wake() sets and a waitable timer for the
// deadline (a high-resolution one where the system has it). Readiness is level-triggered as
// poll()'s is: each wait first asks every watched socket what it holds (WSAPoll) and returns
// at once when one is ready. Each call to the system costs (under Wine a round trip to its
// server), so a wait makes few: a socket no longer watched keeps its event, unselected only
// when it closes (SocketClosed). Used on one thread, where its sockets are closed too; Wake()
// may be called from any thread (the console's control handler runs on one of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace dskhub::host {

class Win32Wait {
 public:
  Win32Wait();
  ~Win32Wait();
  Win32Wait(const Win32Wait&) = delete;
  Win32Wait& operator=(const Win32Wait&) = delete;

  // A socket or a waitable handle (its value as an int) whose readiness, `events` POLLIN and
  // POLLOUT as Winsock defines them, ends a wait. A handle other than a socket is ready while
  // it is signalled, whatever `events` says. The owner must consume what made it ready.
  void Watch(int fd, short events);
  void Unwatch(int fd);

  // Which handles a wait leaves out, as PollWait's. Reported: those the last wait found ready,
  // which keep that report.
  enum class Leave : uint8_t { None, Reported };

  // Waits until a watched socket or handle is ready, Wake() is called or `timeout` has passed
  // (nullopt: no limit; zero or less looks once without waiting). True when readiness or a
  // wake ended it.
  bool Wait(std::optional<std::chrono::nanoseconds> timeout, Leave leave = Leave::None);
  // Ends the current or next Wait early. Safe from any thread.
  void Wake();

  // The waits that have ended, and what the last one reported for `fd` (0 when it was not
  // watched).
  uint64_t waits() const { return waits_; }
  short Reported(int fd) const;

  // `fd`, a socket, is being closed: no wait keeps its event. Called by UniqueFd's close.
  static void SocketClosed(int fd);

  // Whether the deadline's timer has the high resolution (otherwise a wait's time-out is
  // rounded up to whole milliseconds).
  bool highResolutionTimer() const { return highResolution_; }

 private:
  struct Entry {
    int fd;
    short events;  // 0: not watched now (a socket's entry stays until it closes)
    bool socket;
    void* event;    // the socket's event object; nullptr for a handle
    long selected;  // the network events selected for the event
    short revents;
    bool leftOut;  // left out of the current wait, keeping its report
  };
  // Looks at every watched socket and handle without waiting; true when one is ready.
  bool Probe();
  void Forget(int fd);

  std::vector<Entry> watched_;
  void* wake_ = nullptr;
  void* timer_ = nullptr;
  bool highResolution_ = false;
  uint64_t waits_ = 0;
};

}  // namespace dskhub::host
