// FdPort: a Port over a POSIX file descriptor: a serial device opened raw at 115200 8N1, a new
// pseudo-terminal, a TCP connection or one accepted TCP peer, over ip232 where the endpoint
// says so. Framing and pacing are StreamPort's; this file holds the descriptor's side.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "peer/result.h"
#include "peer/stream_port.h"

namespace dskhub::peer {

class FdPort : public StreamPort {
 public:
  // Opens the endpoint; a listener returns once a peer has connected.
  static Result<std::unique_ptr<FdPort>> Open(const Endpoint& endpoint, const PortOptions& options);
  ~FdPort() override;
  FdPort(const FdPort&) = delete;
  FdPort& operator=(const FdPort&) = delete;

 protected:
  size_t Receive(std::span<uint8_t> into) override;
  bool InputWaiting() const override;
  void AwaitInput(Duration span) override;
  bool Transmit(std::span<const uint8_t> bytes) override;
  void SetRts(bool asserted) override;

 private:
  using Notice = std::function<void(const std::string&)>;

  FdPort(int fd, std::string name, bool pace, host::Framing::Kind framing);
  static Result<std::unique_ptr<FdPort>> OpenDevice(const Endpoint& e, bool pace);
  static Result<std::unique_ptr<FdPort>> OpenPty(const Endpoint& e, bool pace,
                                                 const Notice& notice);
  static Result<std::unique_ptr<FdPort>> Connect(const Endpoint& e, bool pace);
  static Result<std::unique_ptr<FdPort>> Listen(const Endpoint& e, bool pace, const Notice& notice);
  static std::unique_ptr<FdPort> FromSocket(int fd, std::string name, bool pace, bool ip232);
  void AwaitPtyReader() const;

  int fd_ = -1;
  int holdFd_ = -1;  // pty: our own slave descriptor, so the pty lives while the server is away
  bool socket_ = false;
  std::optional<termios> savedTermios_;
  std::string link_;  // pty: the symlink we made
};

}  // namespace dskhub::peer
