#include "host/win32_wait.h"

#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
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

Win32Wait::Win32Wait() {
  StartWinsock();
  ::timeBeginPeriod(TimerPeriodMs);
  wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a wait consumes it
  if (!wake_) Fail("wake event");
  timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
  highResolution_ = timer_ != nullptr;
  if (!timer_) timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

Win32Wait::~Win32Wait() {
  while (!watched_.empty()) Unwatch(watched_.back().fd);
  if (timer_) ::CloseHandle(timer_);
  ::CloseHandle(wake_);
  ::timeEndPeriod(TimerPeriodMs);
}

void Win32Wait::Watch(int fd, short events) {
  auto found = std::find_if(watched_.begin(), watched_.end(),
                            [fd](const Entry& entry) { return entry.fd == fd; });
  if (found == watched_.end()) {
    const bool socket = IsSocket(fd);
    watched_.push_back(Entry{fd, 0, socket, socket ? ::WSACreateEvent() : nullptr, 0});
    found = std::prev(watched_.end());
  }
  if (found->socket && found->events != events)
    ::WSAEventSelect(AsSocket(fd), found->event, NetworkEventsFor(events));
  found->events = events;
}

void Win32Wait::Unwatch(int fd) {
  auto found = std::find_if(watched_.begin(), watched_.end(),
                            [fd](const Entry& entry) { return entry.fd == fd; });
  if (found == watched_.end()) return;
  if (found->socket) {
    ::WSAEventSelect(AsSocket(fd), nullptr, 0);  // the socket stays non-blocking
    ::WSACloseEvent(found->event);
  }
  watched_.erase(found);
}

bool Win32Wait::Probe() {
  bool ready = false;
  std::vector<WSAPOLLFD> sockets;
  for (Entry& entry : watched_) {
    entry.revents = 0;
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
    if (!entry.socket) continue;
    entry.revents = polled->revents;
    ready = ready || polled->revents != 0;
    ++polled;
  }
  return ready;
}

bool Win32Wait::Wait(std::optional<std::chrono::nanoseconds> timeout) {
  ++waits_;
  // What the sockets' events recorded so far is cleared: readiness is asked afresh, and what
  // comes after this signals the events again.
  for (const Entry& entry : watched_) {
    WSANETWORKEVENTS recorded;
    if (entry.socket) ::WSAEnumNetworkEvents(AsSocket(entry.fd), entry.event, &recorded);
  }
  if (Probe()) return true;
  if (timeout && *timeout <= std::chrono::nanoseconds::zero()) return false;

  std::vector<HANDLE> handles{wake_};
  DWORD milliseconds = INFINITE;
  DWORD timerIndex = MAXIMUM_WAIT_OBJECTS;
  if (timeout) {
    const int64_t nanoseconds = timeout->count();
    if (timer_) {
      ::WaitForSingleObject(timer_, 0);  // a stale expiry must not end this wait
      LARGE_INTEGER due;
      due.QuadPart = -((nanoseconds + NanosecondsPerTick - 1) / NanosecondsPerTick);  // relative
      if (!::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) Fail("wait timer");
      timerIndex = static_cast<DWORD>(handles.size());
      handles.push_back(timer_);
    } else {
      const int64_t rounded =
          (nanoseconds + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond;
      milliseconds = static_cast<DWORD>(std::min<int64_t>(rounded, INFINITE - 1));
    }
  }
  for (const Entry& entry : watched_)
    handles.push_back(entry.socket ? static_cast<HANDLE>(entry.event) : AsHandle(entry.fd));
  if (handles.size() > MAXIMUM_WAIT_OBJECTS)
    throw std::runtime_error("more than " + std::to_string(MAXIMUM_WAIT_OBJECTS) +
                             " handles to wait on");

  const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, milliseconds);
  if (result == WAIT_FAILED) Fail("wait");
  if (timerIndex != MAXIMUM_WAIT_OBJECTS && result != WAIT_OBJECT_0 + timerIndex)
    ::CancelWaitableTimer(timer_);
  const bool ready = Probe();
  if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0 + timerIndex) return ready;
  return true;  // a wake, or a watched object signalled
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
