// TCP endpoints of a COM port's cable: TcpListenLine waits for a peer (an emulator's RS232
// connects as a client, possibly again at every reset; a new connection takes over from the
// old one), TcpConnectLine connects to one and reconnects after a loss. Optionally with the
// ip232 framing, whose far-end line state drives CTS.
#pragma once

#include <string>

#include "host/host_line.h"
#include "host/socket_os.h"

namespace dskhub::host {

class TcpListenLine final : public HostLine {
 public:
  // Throws HostError when HOST:PORT cannot be bound.
  TcpListenLine(std::string name, LineContext context, const std::string& host, uint16_t port,
                bool ip232);

  // The bound port (the one the kernel chose for port 0).
  uint16_t port() const { return port_; }
  // True when only this machine can reach the listening socket.
  bool loopbackOnly() const { return loopback_; }

 protected:
  void Reconnect(pc::Time /*now*/) override {}
  void ServiceEndpoint(pc::Time now) override;
  std::string LostText() const override { return "the peer disconnected"; }

 private:
  UniqueFd listener_;
  WatchedFd listenWatch_;
  ReportedReady listenReady_;
  uint16_t port_ = 0;
  bool loopback_ = true;
};

class TcpConnectLine final : public HostLine {
 public:
  // Throws HostError when HOST does not resolve.
  TcpConnectLine(std::string name, LineContext context, const std::string& host, uint16_t port,
                 bool ip232);

 protected:
  void Reconnect(pc::Time now) override;
  void ServiceEndpoint(pc::Time now) override;
  std::string LostText() const override { return "lost the connection to " + target_; }

 private:
  void Failed(int error);

  std::string target_;  // HOST:PORT as given
  sockaddr_storage address_{};
  socklen_t addressLength_ = 0;
  UniqueFd connecting_;
  UniqueFd refused_;  // the socket of a refused connect, ready to connect again
  WatchedFd connectWatch_;
  ReportedReady connectReady_;
  bool reportedFailure_ = false;
};

}  // namespace dskhub::host
