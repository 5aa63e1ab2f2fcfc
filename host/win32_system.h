// What the Windows files of host/ share: Winsock started once per process, a descriptor's
// value as a socket or a handle, and the system's text for an error code.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <string>

namespace dskhub::host {

// Starts Winsock 2.2 for the rest of the process; throws std::system_error when it cannot.
void StartWinsock();

// Kernel handles, sockets among them, fit 32 bits (the system keeps them so for 32-bit
// processes), so an int carries one; it is widened with its sign as a handle is.
inline SOCKET AsSocket(int fd) {
  return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}
inline HANDLE AsHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}
inline int FromSocket(SOCKET socket) {
  return static_cast<int>(static_cast<intptr_t>(socket));
}
inline int FromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// The system's message for a Win32 or Winsock error code, on one line.
std::string SystemErrorText(unsigned long error);

}  // namespace dskhub::host
