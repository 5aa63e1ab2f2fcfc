// Win32Port: a Port on Windows: a COM port (COM3, \\.\COM10) opened raw at 115200 8N1 through
// host/win32_serial_device.h, a TCP connection or one accepted TCP peer through Winsock, over
// ip232 where the endpoint says so. Framing and pacing are StreamPort's, as on POSIX; there is
// no pty on Windows, and asking for one says what to use instead.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>

#include "host/win32_serial_device.h"
#include "peer/result.h"
#include "peer/stream_port.h"

namespace dskhub::peer {

class Win32Port : public StreamPort {
 public:
  // Opens the endpoint; a listener returns once a peer has connected.
  static Result<std::unique_ptr<Win32Port>> Open(const Endpoint& endpoint,
                                                 const PortOptions& options);
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

 protected:
  size_t Receive(std::span<uint8_t> into) override;
  bool InputWaiting() const override;
  void AwaitInput(Duration span) override;
  bool Transmit(std::span<const uint8_t> bytes) override;
  void SetRts(bool asserted) override;

 private:
  using Notice = std::function<void(const std::string&)>;

  Win32Port(std::string name, bool pace, host::Framing::Kind framing);
  static Result<std::unique_ptr<Win32Port>> OpenDevice(const Endpoint& e, bool pace);
  static Result<std::unique_ptr<Win32Port>> Connect(const Endpoint& e, bool pace);
  static Result<std::unique_ptr<Win32Port>> Listen(const Endpoint& e, bool pace,
                                                   const Notice& notice);
  static std::unique_ptr<Win32Port> FromSocket(SOCKET s, std::string name, bool pace, bool ip232);

  std::unique_ptr<host::Win32SerialDevice> device_;  // a COM port, or
  SOCKET socket_ = INVALID_SOCKET;                   // a TCP connection
};

}  // namespace dskhub::peer
