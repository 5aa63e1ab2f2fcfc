// Winsock's side of host/socket_os.h, and Winsock's start for the process.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "host/socket_os.h"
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

std::string SystemErrorText(unsigned long error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text ? std::string(text, length) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}

namespace net {

void StartSockets() {
  StartWinsock();
}

int LastError() {
  return ::WSAGetLastError();
}

std::string ErrorText(int error) {
  return SystemErrorText(static_cast<unsigned long>(error));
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
