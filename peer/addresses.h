// The TCP addresses of an endpoint as both systems' ports resolve them (getaddrinfo is the
// same call in POSIX and Winsock; on Windows Winsock must be started first), and the texts
// that name them in messages.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <string>
#include <utility>

#include "peer/result.h"
#include "peer/stream_port.h"

namespace dskhub::peer {

// The result of getaddrinfo, freed once by its one owner.
struct AddressList {
  addrinfo* list = nullptr;
  AddressList() = default;
  AddressList(AddressList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
  AddressList& operator=(AddressList&&) = delete;
  ~AddressList() {
    if (list) freeaddrinfo(list);
  }
};

// "HOST:PORT" for messages.
std::string Address(const Endpoint& e);

// The endpoint's addresses: to connect to, or with `passive` to listen on.
Result<AddressList> Resolve(const Endpoint& e, bool passive);

// "HOST:PORT" of a listener bound at `bound`: the port the system chose for port 0.
std::string ListeningAt(const Endpoint& e, const sockaddr_storage& bound, size_t length);

}  // namespace dskhub::peer
