#include "peer/addresses.h"

#include <array>

namespace dskhub::peer {

std::string Address(const Endpoint& e) {
  return e.host + ":" + std::to_string(e.port);
}

Result<AddressList> Resolve(const Endpoint& e, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  AddressList addresses;
  const std::string port = std::to_string(e.port);
  if (int rc = getaddrinfo(e.host.c_str(), port.c_str(), &hints, &addresses.list); rc != 0) {
    return Error{ErrorKind::LocalFailure, "cannot resolve " + Address(e) + ": " + gai_strerror(rc)};
  }
  return addresses;
}

std::string ListeningAt(const Endpoint& e, const sockaddr_storage& bound, size_t length) {
  std::array<char, 16> service{};
  getnameinfo(reinterpret_cast<const sockaddr*>(&bound), static_cast<socklen_t>(length), nullptr, 0,
              service.data(), static_cast<socklen_t>(service.size()), NI_NUMERICSERV);
  return e.host + ":" + service.data();
}

}  // namespace dskhub::peer
