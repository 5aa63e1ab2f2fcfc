// SimPort: a Port over the far end of the simulated cable (pc/sim_cable.h), so the C64 side
// of the protocol can drive the program on the virtual PC in machine time. The calling thread
// must be a participant of the cable's SimClock (or the only thread, outside SimClock::Run).
#pragma once

#include "pc/sim_cable.h"
#include "pc/sim_clock.h"
#include "peer/port.h"

namespace dskhub::peer {

class SimPort : public Port {
 public:
  SimPort(pc::SimCable& cable, pc::SimClock& clock) : cable_(cable), clock_(clock) {}

  // Returns once the last byte has gone over the wire, as a C64 sending byte by byte would.
  bool Write(std::span<const uint8_t> bytes) override;
  std::optional<uint8_t> Read(Duration timeout) override;
  // Waits for the n bytes as one run, so the cable need not wake this side for each byte.
  std::vector<uint8_t> ReadExact(size_t n, Duration perByte) override;
  Time Now() const override { return clock_.Now(); }
  void SetCts(bool asserted) override { cable_.SetCts(asserted); }

 private:
  pc::SimCable& cable_;
  pc::SimClock& clock_;
};

}  // namespace dskhub::peer
