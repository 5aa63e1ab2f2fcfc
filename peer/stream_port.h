// StreamPort: what every Port over a host byte stream shares (a serial device, a pty, a TCP
// connection, on either system): the framing of the endpoint (plain or ip232, whose line state
// is our CTS output), the bytes received stamped with when they were seen, and pacing. With
// pacing, every byte in either direction takes its frame time on the wall clock, as on a
// 115200 bit/s wire. Right after a byte went either way, a read polls for the answer instead
// of sleeping, as a C64 does. A platform's port supplies the stream's four primitives.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/endpoint_text.h"
#include "common/framing.h"
#include "pc/serial_timing.h"
#include "peer/port.h"
#include "peer/result.h"

namespace dskhub::peer {

// One frame as the program sets its UART: divisor 1 (115200 bit/s), 8N1.
inline constexpr Duration FrameTime = pc::FrameTime(1, pc::lcr::EightNoneOne);

// The endpoint grammar the server takes too (common/endpoint_text.h).
using Endpoint = host::Endpoint;

struct PortOptions {
  bool pace = false;
  // Told where a pty is or which address a listener waits on, before any waiting.
  std::function<void(const std::string&)> notice;
};

class StreamPort : public Port {
 public:
  bool Write(std::span<const uint8_t> bytes) override;
  std::optional<uint8_t> Read(Duration timeout) override;
  Time Now() const override;
  void SetCts(bool asserted) override;
  bool Closed() const override { return closed_; }

  // The pty's device path, the peer's address or the device, for messages.
  const std::string& name() const { return name_; }

 protected:
  StreamPort(std::string name, bool pace, host::Framing::Kind framing);

  // --- The platform's primitives ---
  // Takes what input waits, up to `into.size()` bytes, without waiting: how many it took. On
  // the stream's end (or the device's loss) it calls MarkClosed().
  virtual size_t Receive(std::span<uint8_t> into) = 0;
  // Whether input waits, asked without taking it: a cheaper call than a read in a busy loop.
  // Also true when the port is closed or cannot be asked, so that the read that follows finds
  // out; a TCP peer's leaving shows only to a read.
  virtual bool InputWaiting() const = 0;
  // Sleeps up to `span`, waking early when input arrives (the caller then takes it).
  virtual void AwaitInput(Duration span) = 0;
  // Sends all the bytes, waiting as long as the stream holds them back; false (and
  // MarkClosed()) when the endpoint is gone.
  virtual bool Transmit(std::span<const uint8_t> bytes) = 0;
  // The far end's CTS is our RTS on a null-modem cable: a device drives it; ptys and plain
  // sockets have no such line.
  virtual void SetRts(bool /*asserted*/) {}

  void MarkClosed() { closed_ = true; }

 private:
  struct Arrived {
    uint8_t value;
    Time at;
  };

  bool WriteAll(std::span<const uint8_t> bytes);
  // Takes whatever input waits, stamped with the time it was seen.
  void Fill();
  // Polls without sleeping until input waits or `until` comes, then takes what waits.
  void SpinFor(Time until);
  // Sleeps up to `span`, waking early when input arrives, and takes it.
  void PollInput(Duration span);
  // Waits until `deadline` on the wall clock, taking input meanwhile; spins the last stretch
  // so paced bytes keep their frame times.
  void WaitUntil(Time deadline);

  std::string name_;
  bool pace_ = false;
  bool closed_ = false;
  host::Framing framing_;
  std::vector<pc::ReceivedByte> decoded_;  // one read's data bytes, as framing_ decodes them
  std::vector<uint8_t> encoded_;           // bytes as framing_ puts them on the wire
  std::deque<Arrived> inbox_;
  Time lastSeen_{};    // paced: when the last byte read was complete
  Time lastSent_{};    // paced: when the last byte written left the wire
  Time lastActive_{};  // when the last byte was read or written
  std::chrono::steady_clock::time_point epoch_;
};

// Opens `endpoint` with this system's port: FdPort, or Win32Port on Windows. A listener
// returns once a peer has connected.
Result<std::unique_ptr<StreamPort>> OpenHostPort(const Endpoint& endpoint,
                                                 const PortOptions& options);

}  // namespace dskhub::peer
