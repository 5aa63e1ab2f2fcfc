// ReceiveRing: the 1023-slot byte ring between SerialIsr (slots and `ringHead`) and
// ReceiveByte (`ringTail`), in machine memory, read afresh at every test. A full ring refuses
// the byte that does not fit, so it never reads as empty.
#pragma once

#include <cstdint>

#include "link/shared_cell.h"
#include "pc/machine.h"

namespace dskhub::link {

class ReceiveRing {
 public:
  static constexpr uint16_t SlotCount = 1023;        // indexes 0 to 1022
  static constexpr uint16_t StaticAreaBytes = 1024;  // edition 1.1's storage; slot 1023 unused

  explicit ReceiveRing(pc::Machine& machine);

  // Where the slots are: the static area (edition 1.1) or a 1023-byte heap block.
  void PointAt(pc::FarPtr storage) { storage_ = storage; }
  pc::FarPtr staticArea() const { return staticArea_; }
  pc::FarPtr storage() const { return storage_; }

  // Interrupt side: stores the byte and advances ringHead; false (nothing stored) when full.
  bool Put(uint8_t byte);
  // Main side: the oldest byte, advancing ringTail. Only when !Empty().
  uint8_t Take();
  bool Empty() const { return ringHead_.Get() == ringTail_.Get(); }
  bool Full() const { return Next(ringHead_.Get()) == ringTail_.Get(); }
  void Reset();

  uint16_t ringHead() const { return ringHead_.Get(); }
  uint16_t ringTail() const { return ringTail_.Get(); }

 private:
  static uint16_t Next(uint16_t index) {
    return static_cast<uint16_t>(index + 1 == SlotCount ? 0 : index + 1);
  }

  pc::Memory& memory_;
  SharedWord ringHead_;
  SharedWord ringTail_;
  pc::FarPtr staticArea_;
  pc::FarPtr storage_;
};

}  // namespace dskhub::link
