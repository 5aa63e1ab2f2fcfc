#include "host/poll_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace dskhub::host {

struct PollWait::PollSet {
  std::vector<pollfd> fds;   // the watched descriptors, then the wake pipe
  std::vector<short> kept;   // the reports of the entries a wait leaves out (0: polled)
  std::vector<pollfd> last;  // fds before the set was last made again
};

PollWait::PollWait() : pollSet_(std::make_unique<PollSet>()) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "wake pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
#ifdef __linux__
  // The waits' time-outs are the machine's timers and the lines' holds, timed to a character
  // time (87 us at 115200 bit/s): the kernel's default slack would end each up to 50 us late.
  // The setting is the calling thread's, the one that waits.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

PollWait::~PollWait() {
  close(wakeRead_);
  close(wakeWrite_);
}

bool PollWait::Wait(std::optional<std::chrono::nanoseconds> timeout, Leave leave) {
  std::vector<pollfd>& fds = pollSet_->fds;
  if (pollSetVersion_ != watchedVersion_) {
    std::vector<pollfd>& last = pollSet_->last;
    last.swap(fds);
    fds.clear();
    for (const Entry& entry : watched_) {
      fds.push_back(pollfd{entry.fd, entry.events, 0});
      for (const pollfd& before : last) {  // what it last said, for Leave::Reported
        if (before.fd == entry.fd && before.events == entry.events)
          fds.back().revents = before.revents;
      }
    }
    fds.push_back(pollfd{wakeRead_, POLLIN, 0});
    pollSetVersion_ = watchedVersion_;
  }
  ++waits_;
  // poll() skips a negative descriptor and reports nothing for it; a left-out entry gets its
  // descriptor and report back after the wait.
  std::vector<short>& kept = pollSet_->kept;
  kept.assign(fds.size(), 0);
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (leave == Leave::Reported && fds[i].revents != 0) {
      kept[i] = fds[i].revents;
      fds[i].fd = ~fds[i].fd;
    }
    fds[i].revents = 0;
  }
  fds.back().revents = 0;
  timespec limit{};
  if (timeout) {
    const int64_t nanoseconds = std::max(*timeout, std::chrono::nanoseconds::zero()).count();
    limit.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  }
  const int ready = ppoll(fds.data(), fds.size(), timeout ? &limit : nullptr, nullptr);
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (kept[i] == 0) continue;
    fds[i].fd = ~fds[i].fd;
    fds[i].revents = kept[i];
  }
  if (ready <= 0) return false;
  if (fds.back().revents & POLLIN) DrainWakePipe();
  return true;
}

short PollWait::Reported(int fd) const {
  for (const pollfd& entry : pollSet_->fds) {
    if (entry.fd == fd) return entry.revents;
  }
  return 0;
}

void PollWait::DrainWakePipe() {
  char buffer[64];
  while (read(wakeRead_, buffer, sizeof buffer) > 0) {
  }
}

void PollWait::Wake() {
  // Async-signal-safe: a write to the non-blocking pipe (a full pipe already holds a pending
  // wake-up), and errno as the interrupted code left it.
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
  errno = savedErrno;
}

void PollWait::Watch(int fd, short events) {
  auto found = std::find_if(watched_.begin(), watched_.end(),
                            [fd](const Entry& entry) { return entry.fd == fd; });
  if (found != watched_.end()) {
    found->events = events;
  } else {
    watched_.push_back(Entry{fd, events});
  }
  ++watchedVersion_;
}

void PollWait::Unwatch(int fd) {
  std::erase_if(watched_, [fd](const Entry& entry) { return entry.fd == fd; });
  ++watchedVersion_;
}

}  // namespace dskhub::host
