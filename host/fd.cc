#include "host/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/wall_clock.h"

namespace dskhub::host {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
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
    const uint8_t* data = bytes_.data() + head_;
    const ssize_t written =
        socket ? ::send(fd, data, size(), MSG_NOSIGNAL) : ::write(fd, data, size());
    if (written > 0) {
      head_ += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Pending;
    return Result::Lost;
  }
  clear();
  return Result::Done;
}

void ClockWatcher::Watch(int fd, short events) { clock_.Watch(fd, events); }
void ClockWatcher::Unwatch(int fd) { clock_.Unwatch(fd); }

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
