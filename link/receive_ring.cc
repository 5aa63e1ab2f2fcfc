#include "link/receive_ring.h"

#include "link/edition.h"

namespace dskhub::link {

ReceiveRing::ReceiveRing(pc::Machine& machine)
    : memory_(machine.memory()), ringHead_(machine), ringTail_(machine) {
  if constexpr (!IsEdition10) staticArea_ = machine.ReserveStatic(StaticAreaBytes);
  storage_ = staticArea_;
}

bool ReceiveRing::Put(uint8_t byte) {
  const uint16_t head = ringHead_.Get();
  if (Next(head) == ringTail_.Get()) return false;
  // The slot is filled before the head moves past it.
  memory_.Write8(storage_ + head, byte);
  ringHead_.Set(Next(head));
  return true;
}

uint8_t ReceiveRing::Take() {
  const uint16_t tail = ringTail_.Get();
  const uint8_t byte = memory_.Read8(storage_ + tail);
  ringTail_.Set(Next(tail));
  return byte;
}

void ReceiveRing::Reset() {
  ringHead_.Set(0);
  ringTail_.Set(0);
}

}  // namespace dskhub::link
