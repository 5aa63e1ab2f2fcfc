// TickTimer: the serial link's clock. TickIsr sits in front of INT 08, counts `tickCount`
// down to zero and chains every tick to the handler found there before. Hooked by start-up,
// unhooked by shutdown; UartDriver's byte waits load and test `tickCount`.
#pragma once

#include <cstdint>

#include "link/shared_cell.h"
#include "pc/machine.h"

namespace dskhub::link {

namespace pit {
inline constexpr uint16_t ControlPort = 0x43;
inline constexpr uint16_t Channel0Port = 0x40;
// Channel 0, low byte then high byte, mode bits 111 (run as mode 3, square wave), binary.
inline constexpr uint8_t Channel0SquareWave = 0x3E;
inline constexpr uint8_t StandardDivisorByte = 0x00;  // divisor 0 counts as 65536
}  // namespace pit

inline constexpr uint8_t TimerVector = 0x08;

class TickTimer {
 public:
  explicit TickTimer(pc::Machine& machine);
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  void HookTimer();
  void UnhookTimer();
  // Puts the vector back if it is still hooked (an abnormal end); no port is touched.
  void RestoreIfHooked();

  uint16_t tickCount() const { return tickCount_.Get(); }
  void SetTickCount(uint16_t ticks) { tickCount_.Set(ticks); }
  pc::FarPtr savedTimerVector() const { return ReadSavedVector(); }
  pc::FarPtr isrAddress() const { return isrAddress_; }

 private:
  void TickIsr();
  pc::FarPtr ReadSavedVector() const;
  void WriteTimerVector(pc::FarPtr vector);

  pc::Machine& machine_;
  SharedWord tickCount_;
  // The data copy of savedTimerVector: offset word, then segment word.
  SharedWord savedOffset_;
  SharedWord savedSegment_;
  // Kept beside the handler's code: the program's data segment and the vector it chains to.
  uint16_t isrDataSegment_ = 0;
  pc::FarPtr isrChainVector_;
  pc::FarPtr isrAddress_;
  bool hooked_ = false;
};

}  // namespace dskhub::link
