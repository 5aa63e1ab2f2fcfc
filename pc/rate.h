// Exact conversions between machine time and counts of a fixed-rate clock (the 8254's input,
// a UART's bit clock). Integer arithmetic only, split so that a whole day of nanoseconds
// times a clock rate never overflows 64 bits. Used by the device models in pc/.
#pragma once

#include <cstdint>

#include "pc/time.h"

namespace dskhub::pc::rate {

inline constexpr uint64_t NanosPerSecond = 1'000'000'000;

// The time `cycles` cycles of a `hz` clock take, rounded down to whole nanoseconds.
constexpr Duration CyclesToTime(uint64_t cycles, uint64_t hz) {
  return Duration(
      static_cast<int64_t>((cycles / hz) * NanosPerSecond + (cycles % hz) * NanosPerSecond / hz));
}

// Whole cycles of a `hz` clock completed within `elapsed` (negative counts as zero).
constexpr uint64_t TimeToCycles(Duration elapsed, uint64_t hz) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<uint64_t>(elapsed.count());
  return (ns / NanosPerSecond) * hz + (ns % NanosPerSecond) * hz / NanosPerSecond;
}

}  // namespace dskhub::pc::rate
