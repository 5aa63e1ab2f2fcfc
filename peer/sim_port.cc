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

std::vector<uint8_t> SimPort::ReadExact(size_t n, Duration perByte) {
  cable_.WaitForPending(n, perByte);
  std::vector<uint8_t> bytes;
  bytes.reserve(n);
  while (bytes.size() < n) {
    const std::optional<pc::SimCable::Arrival> arrival = cable_.PopPending();
    if (!arrival) break;
    bytes.push_back(arrival->value);
  }
  return bytes;
}

}  // namespace dskhub::peer
