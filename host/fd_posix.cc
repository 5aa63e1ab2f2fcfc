// The POSIX side of host/fd.h: read(), write() and send(), poll() for room, and a pipe or
// terminal reached through a descriptor of its own opened non-blocking.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/fd_os.h"

namespace dskhub::host {

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

ReadOutcome ReadSome(int fd, bool /*socket*/, std::span<uint8_t> into, size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n > 0) {
      got = static_cast<size_t>(n);
      return ReadOutcome::Got;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::Nothing;
    return ReadOutcome::Ended;
  }
}

void AwaitWritable(int fd, bool output, std::chrono::milliseconds limit) {
  pollfd ready{fd, static_cast<short>(output ? POLLOUT : 0), 0};
  ::poll(&ready, 1, static_cast<int>(limit.count()));
}

namespace os {

WriteOutcome WriteSome(int fd, const uint8_t* data, size_t size, bool socket, size_t& written) {
  for (;;) {
    const ssize_t n =
        socket ? ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, data, size);
    if (n > 0) {
      written = static_cast<size_t>(n);
      return WriteOutcome::Wrote;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteOutcome::Again;
    return WriteOutcome::Failed;
  }
}

void AwaitWritable(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLOUT, 0};
  ::poll(&ready, 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
}

// A pipe or terminal is shared (with the shell, often with standard input and error): it is
// opened again non-blocking, and where that fails written only when poll says it takes more.
OutputTarget OpenOutput(int fd) {
  OutputTarget target{fd, UniqueFd(), false, false};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return target;
  target.socket = S_ISSOCK(info.st_mode);
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return target;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  target.own.reset(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (target.own) {
    target.fd = target.own.get();
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    target.gated = flags >= 0 && !(flags & O_NONBLOCK);
  }
  return target;
}

bool WritableNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1;
}

size_t GatedChunk() {
  return PIPE_BUF;
}

void Close(int fd) {
  ::close(fd);
}

}  // namespace os
}  // namespace dskhub::host
