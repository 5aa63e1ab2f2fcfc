#include "host/tcp_line.h"

#include <cstring>
#include <memory>

#include "host/poll_events.h"

namespace dskhub::host {
namespace {

// The system's usual backlog: a burst of connections waits in it instead of for SYN retries.
constexpr int ListenBacklog = SOMAXCONN;
constexpr uint32_t LoopbackNet = 127;  // 127.0.0.0/8

Framing::Kind FramingFor(bool ip232) {
  return ip232 ? Framing::Kind::Ip232 : Framing::Kind::Plain;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoList Resolve(const std::string& host, uint16_t port, bool passive) {
  net::StartSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0)
    throw HostError("cannot resolve the host \"" + host + "\": " + ::gai_strerror(rc) +
                    "; give an IP address or a known host name");
  return AddrInfoList(found);
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == LoopbackNet;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

}  // namespace

// --- Listening ---

TcpListenLine::TcpListenLine(std::string name, LineContext context, const std::string& host,
                             uint16_t port, bool ip232)
    : HostLine(std::move(name), std::move(context), FramingFor(ip232)), listenWatch_(watcher()) {
  const AddrInfoList addresses = Resolve(host, port, true);
  std::string why = "no address";
  for (const addrinfo* a = addresses.get(); a && !listener_; a = a->ai_next) {
    UniqueFd fd = net::NewStreamSocket(a->ai_family);
    if (fd) net::PrepareListener(fd.get());
    if (!fd || ::bind(fd.get(), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) != 0 ||
        ::listen(fd.get(), ListenBacklog) != 0) {
      why = net::ErrorText(net::LastError());
      continue;
    }
    loopback_ = IsLoopback(a->ai_addr);
    listener_ = std::move(fd);
  }
  if (!listener_)
    throw HostError("cannot listen on " + host + ":" + std::to_string(port) + ": " + why +
                    "; choose another port or stop what holds it");
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = PortOf(bound);
  listenWatch_.Set(listener_.get(), POLLIN);
}

void TcpListenLine::ServiceEndpoint(pc::Time) {
  // The newest connection wins: a peer that reconnects replaces its old connection.
  if (!listenReady_(watcher(), listener_.get())) return;
  for (;;) {
    UniqueFd peer = net::AcceptWaiting(listener_.get());
    if (!peer) return;
    net::SetNoDelay(peer.get());
    const bool takeover = connected();
    Adopt(std::move(peer));
    Notice(name() + (takeover ? ": a new peer took over the connection" : ": a peer connected"));
  }
}

// --- Connecting ---

TcpConnectLine::TcpConnectLine(std::string name, LineContext context, const std::string& host,
                               uint16_t port, bool ip232)
    : HostLine(std::move(name), std::move(context), FramingFor(ip232)),
      target_(host + ":" + std::to_string(port)),
      connectWatch_(watcher()) {
  const AddrInfoList addresses = Resolve(host, port, false);
  std::memcpy(&address_, addresses->ai_addr, addresses->ai_addrlen);
  addressLength_ = static_cast<socklen_t>(addresses->ai_addrlen);
}

void TcpConnectLine::Reconnect(pc::Time) {
  connectWatch_.Set(-1, 0);
  // A refused socket connects again: cheaper than making one every second.
  connecting_ = refused_ ? std::move(refused_) : net::NewStreamSocket(address_.ss_family);
  if (!connecting_) return Failed(net::LastError());
  if (const std::optional<int> error = net::StartConnect(
          connecting_.get(), reinterpret_cast<const sockaddr*>(&address_), addressLength_))
    return Failed(*error);
  connectWatch_.Set(connecting_.get(), POLLOUT);
}

void TcpConnectLine::ServiceEndpoint(pc::Time) {
  if (!connecting_ || !connectReady_(watcher(), connecting_.get())) return;
  const std::optional<int> error = net::ConnectResult(connecting_.get());
  if (!error) return;  // still under way
  connectWatch_.Set(-1, 0);
  if (*error != 0) return Failed(*error);
  net::SetNoDelay(connecting_.get());
  Adopt(std::move(connecting_));
  reportedFailure_ = false;
  Notice(name() + ": connected to " + target_);
}

// The error's text is made only for the notice: a refusal every second costs no more than it must.
void TcpConnectLine::Failed(int error) {
  connectWatch_.Set(-1, 0);
  if (connecting_ && net::Dissolve(connecting_.get())) refused_ = std::move(connecting_);
  connecting_.reset();
  if (reportedFailure_) return;
  reportedFailure_ = true;
  Notice(name() + ": cannot reach " + target_ + " (" + net::ErrorText(error) +
         "); trying again every second");
}

}  // namespace dskhub::host
