// Asynchronous serial frame timing: the length of a frame from an LCR value and a divisor,
// and a transmitter clock that places back-to-back frames at exact integer nanoseconds from
// the start of a run, so that long transfers never drift. Shared by the UART and SimCable.
#pragma once

#include <cstdint>

#include "pc/rate.h"
#include "pc/time.h"

namespace dskhub::pc {

namespace lcr {
inline constexpr uint8_t WordLengthMask = 0x03;  // 00 = 5 bits ... 11 = 8 bits
inline constexpr uint8_t TwoStopBits = 0x04;
inline constexpr uint8_t ParityEnable = 0x08;
inline constexpr uint8_t Break = 0x40;
inline constexpr uint8_t Dlab = 0x80;
inline constexpr uint8_t EightNoneOne = 0x03;
}  // namespace lcr

// The UART's bit clock at divisor 1: 1.8432 MHz / 16.
inline constexpr uint64_t BaudClockHz = 115200;

// Frame length in half bits: start, data, parity and stop bits (1.5 stop bits for 5-bit words).
constexpr uint32_t FrameHalfBits(uint8_t lcrValue) {
  const uint32_t dataBits = 5 + (lcrValue & lcr::WordLengthMask);
  const uint32_t parity = (lcrValue & lcr::ParityEnable) ? 1 : 0;
  uint32_t stopHalves = 2;
  if (lcrValue & lcr::TwoStopBits) stopHalves = dataBits == 5 ? 3 : 4;
  return 2 * (1 + dataBits + parity) + stopHalves;
}

// Divisor 0 runs the chip at its slowest rate.
constexpr uint32_t EffectiveDivisor(uint16_t divisor) {
  return divisor == 0 ? 65536 : divisor;
}

// Half-bit ticks of one frame at `divisor`: the unit TransmitterClock counts in.
constexpr uint64_t FrameUnits(uint16_t divisor, uint8_t lcrValue) {
  return uint64_t{FrameHalfBits(lcrValue)} * EffectiveDivisor(divisor);
}

constexpr Duration FrameTime(uint16_t divisor, uint8_t lcrValue) {
  return rate::CyclesToTime(FrameUnits(divisor, lcrValue), 2 * BaudClockHz);
}

// Places frames on a line. A frame that starts exactly where the previous one ended continues
// the run, and its end is computed from the run's start, not from the previous end.
class TransmitterClock {
 public:
  // The end of a frame of `units` (FrameUnits) that starts at `start`.
  Time FrameEnd(Time start, uint64_t units) {
    if (start != lastEnd_ || units_ == 0) {
      runStart_ = start;
      units_ = 0;
    }
    units_ += units;
    lastEnd_ = runStart_ + rate::CyclesToTime(units_, 2 * BaudClockHz);
    return lastEnd_;
  }
  // When the last frame placed ends (the transmitter is busy until then).
  Time BusyUntil() const { return lastEnd_; }

 private:
  Time runStart_{};
  Time lastEnd_{};
  uint64_t units_ = 0;
};

}  // namespace dskhub::pc
