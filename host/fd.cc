#include "host/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/wall_clock.h"

namespace dskhub::host {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

enum class WriteOutcome : uint8_t { Wrote, Again, Failed };

// One write: counts what went, retries EINTR, reports a full kernel buffer and failures.
WriteOutcome WriteSome(int fd, const uint8_t* data, size_t size, bool socket, size_t& written) {
  for (;;) {
    const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n > 0) {
      written = static_cast<size_t>(n);
      return WriteOutcome::Wrote;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteOutcome::Again;
    return WriteOutcome::Failed;
  }
}

}  // namespace

bool WriteFully(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    switch (WriteSome(fd, bytes.data() + done, bytes.size() - done, false, written)) {
      case WriteOutcome::Wrote:
        done += written;
        break;
      case WriteOutcome::Again: {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        break;
      }
      case WriteOutcome::Failed:
        return false;
    }
  }
  return true;
}

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void OutputQueue::Append(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void OutputQueue::clear() {
  bytes_.clear();
  head_ = 0;
}

OutputQueue::Result OutputQueue::FlushTo(int fd, bool socket) {
  while (!empty()) {
    size_t written = 0;
    switch (WriteSome(fd, bytes_.data() + head_, size(), socket, written)) {
      case WriteOutcome::Wrote:
        head_ += written;
        break;
      case WriteOutcome::Again:
        return Result::Pending;
      case WriteOutcome::Failed:
        return Result::Lost;
    }
  }
  clear();
  return Result::Done;
}

void ClockWatcher::Watch(int fd, short events) {
  clock_.Watch(fd, events);
}
void ClockWatcher::Unwatch(int fd) {
  clock_.Unwatch(fd);
}
void ClockWatcher::WakeAt(pc::Time at) {
  clock_.WakeAt(at);
}
std::optional<FdWatcher::Report> ClockWatcher::LastReport(int fd) const {
  return Report{clock_.waits(), clock_.Reported(fd)};
}

void WatchedFd::Set(int fd, short events) {
  if (fd < 0 || events == 0) {
    fd = -1;
    events = 0;
  }
  if (fd == fd_ && events == events_) return;
  if (fd_ >= 0 && fd_ != fd) watcher_.Unwatch(fd_);
  fd_ = fd;
  events_ = events;
  if (fd_ >= 0) watcher_.Watch(fd_, events_);
}

}  // namespace dskhub::host
