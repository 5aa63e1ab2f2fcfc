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

void SimPort::TakePending(size_t n, std::vector<uint8_t>& bytes) {
  for (; n > 0; --n) {
    const std::optional<pc::SimCable::Arrival> arrival = cable_.PopPending();
    if (!arrival) return;
    bytes.push_back(arrival->value);
  }
}

std::vector<uint8_t> SimPort::ReadExact(size_t n, Duration perByte) {
  cable_.WaitForPending(n, perByte, Now());
  std::vector<uint8_t> bytes;
  bytes.reserve(n);
  TakePending(n, bytes);
  return bytes;
}

std::vector<uint8_t> SimPort::ReadRun(size_t head, RunLength length, Duration perByte) {
  cable_.WaitForRun(head, length, perByte, Now());
  std::vector<uint8_t> bytes;
  TakePending(head, bytes);
  if (bytes.size() == head) TakePending(std::max(head, length(bytes)) - head, bytes);
  return bytes;
}

void SimPort::SetCts(bool asserted) {
  CatchUp();  // the C64 changes the line after its transmission, not during it
  cable_.SetCts(asserted);
}

}  // namespace dskhub::peer
