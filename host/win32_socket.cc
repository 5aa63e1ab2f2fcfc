// Winsock's side of host/socket_os.h, and Winsock's start for the process.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "host/socket_os.h"
#include "host/win32_serial_device.h"
#include "host/win32_system.h"

namespace dskhub::host {

void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) throw std::system_error(rc, std::system_category(), "Winsock");
    return rc;
  }();
  (void)started;
}

namespace net {

void StartSockets() {
  StartWinsock();
}

int LastError() {
  return ::WSAGetLastError();
}

std::string ErrorText(int error) {
  return Win32ErrorText(static_cast<DWORD>(error));
}

namespace {

UniqueFd NonBlocking(SOCKET socket) {
  if (socket == INVALID_SOCKET) return UniqueFd();
  UniqueFd fd(FromSocket(socket));
  u_long on = 1;
  if (::ioctlsocket(socket, FIONBIO, &on) != 0) return UniqueFd();
  return fd;
}

}  // namespace

UniqueFd NewStreamSocket(int family) {
  StartWinsock();
  return NonBlocking(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// A connection aborted before it was taken is passed over.
UniqueFd AcceptWaiting(int listener) {
  for (;;) {
    const SOCKET peer = ::accept(AsSocket(listener), nullptr, nullptr);
    if (peer != INVALID_SOCKET) {
      // The new socket takes the listener's event selection: it is not meant for it.
      ::WSAEventSelect(peer, nullptr, 0);
      ::SetHandleInformation(reinterpret_cast<HANDLE>(peer), HANDLE_FLAG_INHERIT, 0);
      return NonBlocking(peer);
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEINTR && error != WSAECONNRESET) return UniqueFd();
  }
}

std::optional<int> StartConnect(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(AsSocket(fd), address, length) == 0) return std::nullopt;
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) return std::nullopt;
  return error;
}

// A connect that failed shows in the exception set, one that succeeded in the write set.
std::optional<int> ConnectResult(int fd) {
  const SOCKET socket = AsSocket(fd);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval none{0, 0};
  if (::select(0, nullptr, &writable, &failed, &none) <= 0) return std::nullopt;
  if (FD_ISSET(socket, &writable)) return 0;
  int error = 0;
  int length = sizeof error;
  ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  return error != 0 ? error : WSAECONNREFUSED;
}

// Winsock cannot connect a socket again after a failed connect.
bool Dissolve(int) {
  return false;
}

// Windows lets a port with connections in TIME_WAIT be bound again anyway; SO_REUSEADDR
// would let another process take over a bound port, SO_EXCLUSIVEADDRUSE keeps it ours.
void PrepareListener(int fd) {
  const BOOL on = TRUE;
  ::setsockopt(AsSocket(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void SetNoDelay(int fd) {
  const BOOL on = TRUE;
  ::setsockopt(AsSocket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

}  // namespace net
}  // namespace dskhub::host
