// dskhub_bare_server: a Windows program that waits as the Windows server waits while idle and
// does nothing else, for the wire benchmark's floor under Wine. It starts Winsock, listens on a
// loopback TCP port the system chooses (told on standard output as "listens on
// 127.0.0.1:PORT") and waits in one WaitForMultipleObjects on the listener's event, with no
// time-out. A peer that connects gets 40 bytes for each 3 it sends (a listing exchange's
// shape), one receive and one send a wake-up; once it leaves, the program waits for the next.
// Usage: dskhub_bare_server (it runs until it is ended)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int RequestBytes = 3;
constexpr int AnswerBytes = 40;

int Fail(const char* what) {
  std::fprintf(stderr, "dskhub_bare_server: %s failed (error %d)\n", what, ::WSAGetLastError());
  return 1;
}

}  // namespace

int main() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("WSAStartup");
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Fail("listening");
  std::printf("listens on 127.0.0.1:%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  // The listener's event first, the peer's second (waited on while there is a peer).
  const WSAEVENT events[2] = {::WSACreateEvent(), ::WSACreateEvent()};
  if (events[0] == WSA_INVALID_EVENT || events[1] == WSA_INVALID_EVENT ||
      ::WSAEventSelect(listener, events[0], FD_ACCEPT) != 0)
    return Fail("the listener's event");
  SOCKET peer = INVALID_SOCKET;
  int unanswered = 0;  // request bytes received and not yet answered
  char answer[AnswerBytes];
  std::memset(answer, 'A', sizeof answer);
  char request[256];
  for (;;) {
    const DWORD count = peer == INVALID_SOCKET ? 1 : 2;
    const DWORD ready = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
    WSANETWORKEVENTS happened{};
    if (ready == WAIT_OBJECT_0) {
      ::WSAEnumNetworkEvents(listener, events[0], &happened);
      if (peer != INVALID_SOCKET || (happened.lNetworkEvents & FD_ACCEPT) == 0) continue;
      peer = ::accept(listener, nullptr, nullptr);
      if (peer == INVALID_SOCKET) continue;
      const BOOL noDelay = TRUE;
      ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
      // The accepted socket took the listener's selection; it gets its own event.
      if (::WSAEventSelect(peer, events[1], FD_READ | FD_CLOSE) != 0)
        return Fail("the peer's event");
      unanswered = 0;
    } else if (ready == WAIT_OBJECT_0 + 1) {
      ::WSAEnumNetworkEvents(peer, events[1], &happened);
      const int received = ::recv(peer, request, sizeof request, 0);
      if (received > 0) {
        for (unanswered += received; unanswered >= RequestBytes; unanswered -= RequestBytes)
          ::send(peer, answer, sizeof answer, 0);
      } else if (received == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
        ::closesocket(peer);
        peer = INVALID_SOCKET;
      }
    } else {
      return Fail("WaitForMultipleObjects");
    }
  }
}
