// SharedByte and SharedWord: variables the main program shares with an interrupt handler,
// kept in the program's static data in machine memory. Every Get and Set is one whole 8- or
// 16-bit memory access, made afresh at each call, as the handlers and wait loops require.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace dskhub::link {

template <typename T>
class SharedCell {
 public:
  // Reserves the cell in the machine's static data (zeroed).
  explicit SharedCell(pc::Machine& machine)
      : memory_(machine.memory()), at_(machine.ReserveStatic(sizeof(T))) {}

  T Get() const {
    if constexpr (sizeof(T) == 1) {
      return memory_.Read8(at_);
    } else {
      return memory_.Read16(at_);
    }
  }
  void Set(T value) {
    if constexpr (sizeof(T) == 1) {
      memory_.Write8(at_, value);
    } else {
      memory_.Write16(at_, value);
    }
  }
  pc::FarPtr address() const { return at_; }

 private:
  pc::Memory& memory_;
  pc::FarPtr at_;
};

using SharedByte = SharedCell<uint8_t>;
using SharedWord = SharedCell<uint16_t>;

}  // namespace dskhub::link
