// SimPort: a Port over the far end of the simulated cable (pc/sim_cable.h), so the C64 side
// of the protocol can drive the program on the virtual PC in machine time. The calling thread
// must be a participant of the cable's SimClock (or the only thread, outside SimClock::Run).
#pragma once

#include <cstdint>

#include "pc/sim_cable.h"
#include "pc/sim_clock.h"
#include "peer/port.h"

namespace dskhub::peer {

class SimPort : public Port {
 public:
  // How Write() returns. Wait: once the last byte has gone over the wire, as a C64 sending
  // byte by byte would. Overlap: at once; the port then keeps the C64's own time (the end of
  // its transmission) for Now() and the read time-outs, so what the C64 sees is the same, but
  // the clock need not hand the turn over and back for the wait. Overlap is for callers that
  // touch the cable and the clock only through this port.
  enum class Writes : uint8_t { Wait, Overlap };

  SimPort(pc::SimCable& cable, pc::SimClock& clock, Writes writes = Writes::Wait)
      : cable_(cable), clock_(clock), writes_(writes) {}

  bool Write(std::span<const uint8_t> bytes) override;
  std::optional<uint8_t> Read(Duration timeout) override;
  // Waits for the n bytes as one run, so the cable need not wake this side for each byte.
  std::vector<uint8_t> ReadExact(size_t n, Duration perByte) override;
  // Waits for the whole run its head tells (a packet) as one, woken once for it.
  std::vector<uint8_t> ReadRun(size_t head, RunLength length, Duration perByte) override;
  Time Now() const override;
  void SetCts(bool asserted) override;

 private:
  // Waits until the C64's last write has gone over the wire.
  void CatchUp();
  // Moves up to n pending bytes to the end of `bytes`.
  void TakePending(size_t n, std::vector<uint8_t>& bytes);

  pc::SimCable& cable_;
  pc::SimClock& clock_;
  Writes writes_;
  Time transmitDone_{};
};

}  // namespace dskhub::peer
