#include "host/win32_wait.h"

#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/fd.h"
#include "host/win32_system.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace dskhub::host {
namespace {

constexpr int64_t NanosecondsPerTick = 100;  // a waitable timer's unit
constexpr int64_t NanosecondsPerMillisecond = 1'000'000;
// The system's timer at 1 ms while the wait is in use, so that the wall clock's short sleeps
// (Spend) and a wait's time-out without the high-resolution timer last about what they ask,
// not a whole default tick (15.6 ms).
constexpr UINT TimerPeriodMs = 1;

long NetworkEventsFor(short events) {
  long mask = 0;
  if (events & POLLIN) mask |= FD_READ | FD_ACCEPT | FD_CLOSE;
  if (events & POLLOUT) mask |= FD_WRITE | FD_CONNECT | FD_CLOSE;
  return mask;
}

short PollEventsFor(short events) {
  short mask = 0;
  if (events & POLLIN) mask |= POLLRDNORM;
  if (events & POLLOUT) mask |= POLLWRNORM;
  return mask;
}

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

}  // namespace

// The waits of the process, for SocketClosed.
std::mutex waitsMutex;
std::vector<Win32Wait*> allWaits;

Win32Wait::Win32Wait() {
  StartWinsock();
  ::timeBeginPeriod(TimerPeriodMs);
  wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a wait consumes it
  if (!wake_) Fail("wake event");
  timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
  highResolution_ = timer_ != nullptr;
  if (!timer_) timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  std::lock_guard lock(waitsMutex);
  allWaits.push_back(this);
}

Win32Wait::~Win32Wait() {
  {
    std::lock_guard lock(waitsMutex);
    std::erase(allWaits, this);
  }
  while (!watched_.empty()) Forget(watched_.back().fd);
  if (timer_) ::CloseHandle(timer_);
  ::CloseHandle(wake_);
  ::timeEndPeriod(TimerPeriodMs);
}

void Win32Wait::SocketClosed(int fd) {
  std::lock_guard lock(waitsMutex);
  for (Win32Wait* wait : allWaits) wait->Forget(fd);
}

void Win32Wait::Forget(int fd) {
  const auto found = std::find_if(watched_.begin(), watched_.end(),
                                  [fd](const Entry& entry) { return entry.fd == fd; });
  if (found == watched_.end()) return;
  if (found->socket) {
    ::WSAEventSelect(AsSocket(fd), nullptr, 0);  // the socket stays non-blocking
    ::WSACloseEvent(found->event);
  }
  watched_.erase(found);
}

void Win32Wait::Watch(int fd, short events) {
  auto found = std::find_if(watched_.begin(), watched_.end(),
                            [fd](const Entry& entry) { return entry.fd == fd; });
  if (found == watched_.end()) {
    const bool socket = IsSocket(fd);
    watched_.push_back(Entry{fd, 0, socket, socket ? ::WSACreateEvent() : nullptr, 0, 0, false});
    found = std::prev(watched_.end());
  }
  found->events = events;
  // A socket's event keeps what it selects while the socket is not watched: watching it
  // again for the same events costs nothing.
  if (found->socket && events != 0 && NetworkEventsFor(events) != found->selected) {
    found->selected = NetworkEventsFor(events);
    ::WSAEventSelect(AsSocket(fd), found->event, found->selected);
  }
}

void Win32Wait::Unwatch(int fd) {
  const auto found = std::find_if(watched_.begin(), watched_.end(),
                                  [fd](const Entry& entry) { return entry.fd == fd; });
  if (found == watched_.end()) return;
  if (found->socket) {
    found->events = 0;
    found->revents = 0;
  } else {
    watched_.erase(found);
  }
}

bool Win32Wait::Probe() {
  bool ready = false;
  std::vector<WSAPOLLFD> sockets;
  for (Entry& entry : watched_) {
    if (entry.leftOut) continue;
    entry.revents = 0;
    if (entry.events == 0) continue;
    if (entry.socket) {
      sockets.push_back(WSAPOLLFD{AsSocket(entry.fd), PollEventsFor(entry.events), 0});
    } else if (::WaitForSingleObject(AsHandle(entry.fd), 0) == WAIT_OBJECT_0) {
      entry.revents = POLLIN;
      ready = true;
    }
  }
  if (sockets.empty() || ::WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()), 0) <= 0)
    return ready;
  auto polled = sockets.begin();
  for (Entry& entry : watched_) {
    if (!entry.socket || entry.events == 0 || entry.leftOut) continue;
    entry.revents = polled->revents;
    ready = ready || polled->revents != 0;
    ++polled;
  }
  return ready;
}

bool Win32Wait::Wait(std::optional<std::chrono::nanoseconds> timeout, Leave leave) {
  ++waits_;
  for (Entry& entry : watched_) entry.leftOut = leave == Leave::Reported && entry.revents != 0;
  if (Probe()) return true;
  if (timeout && *timeout <= std::chrono::nanoseconds::zero()) return false;

  std::vector<HANDLE> handles{wake_};
  std::vector<Entry*> owners{nullptr};  // the entry each handle belongs to
  DWORD timerIndex = MAXIMUM_WAIT_OBJECTS;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) {
    const int64_t nanoseconds = timeout->count();
    if (timer_) {
      // Setting the timer also makes it unsignalled: an earlier expiry cannot end this wait.
      LARGE_INTEGER due;
      due.QuadPart = -((nanoseconds + NanosecondsPerTick - 1) / NanosecondsPerTick);  // relative
      if (!::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) Fail("wait timer");
      timerIndex = static_cast<DWORD>(handles.size());
      handles.push_back(timer_);
      owners.push_back(nullptr);
    } else {
      deadline = std::chrono::steady_clock::now() + *timeout;
    }
  }
  for (Entry& entry : watched_) {
    if (entry.events == 0 || entry.leftOut) continue;
    handles.push_back(entry.socket ? static_cast<HANDLE>(entry.event) : AsHandle(entry.fd));
    owners.push_back(&entry);
  }
  if (handles.size() > MAXIMUM_WAIT_OBJECTS)
    throw std::runtime_error("more than " + std::to_string(MAXIMUM_WAIT_OBJECTS) +
                             " handles to wait on");

  for (;;) {
    DWORD milliseconds = INFINITE;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds::zero()));
      milliseconds = static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    }
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                  handles.data(), FALSE, milliseconds);
    if (result == WAIT_FAILED) Fail("wait");
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0 + timerIndex) return Probe();
    if (result == WAIT_OBJECT_0) {  // a wake
      Probe();
      return true;
    }
    // A socket's event: what it recorded is cleared (which unsignals it), and what the socket
    // holds is asked again. A signal left from input already read ends nothing.
    Entry* owner = owners[result - WAIT_OBJECT_0];
    WSANETWORKEVENTS recorded;
    if (owner && owner->socket)
      ::WSAEnumNetworkEvents(AsSocket(owner->fd), owner->event, &recorded);
    if (Probe()) return true;
    if (owner && !owner->socket) return true;  // a handle that no longer says why
  }
}

void Win32Wait::Wake() {
  ::SetEvent(wake_);
}

short Win32Wait::Reported(int fd) const {
  for (const Entry& entry : watched_) {
    if (entry.fd == fd) return entry.revents;
  }
  return 0;
}

}  // namespace dskhub::host
