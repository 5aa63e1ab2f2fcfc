#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstring>

#include "host/socket_os.h"

namespace dskhub::host::net {

void StartSockets() {}

int LastError() {
  return errno;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

UniqueFd NewStreamSocket(int family) {
  return UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

UniqueFd AcceptWaiting(int listener) {
  for (;;) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer && (errno == EINTR || errno == ECONNABORTED)) continue;
    return peer;
  }
}

std::optional<int> StartConnect(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) return errno;
  // A refusal on this machine comes within the call: told without a wait.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) return error;
  return std::nullopt;
}

std::optional<int> ConnectResult(int fd) {
  pollfd probe{fd, POLLOUT, 0};
  if (::poll(&probe, 1, 0) <= 0) return std::nullopt;  // still under way
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

bool Dissolve(int fd) {
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  return ::connect(fd, &unspecified, sizeof unspecified) == 0;
}

void PrepareListener(int fd) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace dskhub::host::net
