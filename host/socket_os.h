// The socket calls the TCP endpoints make, the same on POSIX and Winsock: a new non-blocking
// stream socket that no child process inherits, accepting, connecting without waiting, the
// options the endpoints set, and the last error as text. socket_posix.cc and
// win32_socket.cc define them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <optional>
#include <string>

#include "host/fd.h"

namespace dskhub::host::net {

// Readies the process for sockets (Winsock's start; nothing on POSIX); repeatable.
void StartSockets();

// The error of the last socket call that failed (errno, or WSAGetLastError()).
int LastError();
std::string ErrorText(int error);

// A new non-blocking stream socket of `family`; an empty UniqueFd when none is made.
UniqueFd NewStreamSocket(int family);
// A connection waiting on `listener`, as a new non-blocking socket; empty when none waits.
UniqueFd AcceptWaiting(int listener);

// Starts connecting `fd` to `address`: nullopt when it is under way (or done), else the error.
std::optional<int> StartConnect(int fd, const sockaddr* address, socklen_t length);
// How a connect under way stands: nullopt while it is, 0 once connected, else its error.
std::optional<int> ConnectResult(int fd);
// Makes a socket whose connect failed ready to connect again (POSIX: connecting it to
// AF_UNSPEC); false where that cannot be done (Winsock), and a new socket must be made.
bool Dissolve(int fd);

// A listener binds its port again at once after a restart, and only this process listens
// on it.
void PrepareListener(int fd);
// One byte, one segment.
void SetNoDelay(int fd);

}  // namespace dskhub::host::net
