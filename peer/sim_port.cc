#include "peer/sim_port.h"

namespace dskhub::peer {

bool SimPort::Write(std::span<const uint8_t> bytes) {
  cable_.Write(bytes);
  const Time done = cable_.TransmitDoneAt();
  while (clock_.Now() < done) clock_.WaitUntil(done);
  return true;
}

std::optional<uint8_t> SimPort::Read(Duration timeout) {
  const std::optional<pc::SimCable::Arrival> arrival = cable_.Read(timeout);
  if (!arrival) return std::nullopt;
  return arrival->value;
}

}  // namespace dskhub::peer
