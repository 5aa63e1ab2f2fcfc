#include "peer/sim_port.h"

#include <algorithm>

namespace dskhub::peer {

bool SimPort::Write(std::span<const uint8_t> bytes) {
  cable_.Write(bytes);
  transmitDone_ = cable_.TransmitDoneAt();
  if (writes_ == Writes::Wait) CatchUp();
  return true;
}

void SimPort::CatchUp() {
  while (clock_.Now() < transmitDone_) clock_.WaitUntil(transmitDone_);
}

Time SimPort::Now() const {
  return std::max(clock_.Now(), transmitDone_);
}

std::optional<uint8_t> SimPort::Read(Duration timeout) {
  const std::optional<pc::SimCable::Arrival> arrival = cable_.ReadUntil(Now() + timeout);
  if (!arrival) return std::nullopt;
  return arrival->value;
}

std::vector<uint8_t> SimPort::ReadExact(size_t n, Duration perByte) {
  cable_.WaitForPending(n, perByte, Now());
  std::vector<uint8_t> bytes;
  bytes.reserve(n);
  while (bytes.size() < n) {
    const std::optional<pc::SimCable::Arrival> arrival = cable_.PopPending();
    if (!arrival) break;
    bytes.push_back(arrival->value);
  }
  return bytes;
}

void SimPort::SetCts(bool asserted) {
  CatchUp();  // the C64 changes the line after its transmission, not during it
  cable_.SetCts(asserted);
}

}  // namespace dskhub::peer
