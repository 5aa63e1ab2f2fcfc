#include "link/tick_timer.h"

namespace dskhub::link {
namespace {

// The INT 08 entry of the interrupt vector table, written directly.
constexpr pc::FarPtr TimerVectorOffset{0x0000, 0x0020};
constexpr pc::FarPtr TimerVectorSegment{0x0000, 0x0022};

}  // namespace

TickTimer::TickTimer(pc::Machine& machine)
    : machine_(machine), tickCount_(machine), savedOffset_(machine), savedSegment_(machine) {
  isrAddress_ = machine_.RegisterProgramHandler([this](pc::Registers&) { TickIsr(); });
}

void TickTimer::HookTimer() {
  pc::Memory& memory = machine_.memory();
  machine_.DisableInterrupts();
  isrDataSegment_ = tickCount_.address().segment;
  const pc::FarPtr found{memory.Read16(TimerVectorSegment), memory.Read16(TimerVectorOffset)};
  savedOffset_.Set(found.offset);
  savedSegment_.Set(found.segment);
  isrChainVector_ = found;
  WriteTimerVector(isrAddress_);
  hooked_ = true;
  machine_.Out(pit::ControlPort, pit::Channel0SquareWave);
  machine_.Out(pit::Channel0Port, pit::StandardDivisorByte);
  machine_.Out(pit::Channel0Port, pit::StandardDivisorByte);
  machine_.EnableInterrupts();
}

void TickTimer::UnhookTimer() {
  machine_.DisableInterrupts();
  WriteTimerVector(ReadSavedVector());
  hooked_ = false;
  machine_.EnableInterrupts();
}

void TickTimer::RestoreIfHooked() {
  if (!hooked_) return;
  WriteTimerVector(ReadSavedVector());
  hooked_ = false;
}

void TickTimer::TickIsr() {
  // The handler reaches tickCount through the data segment kept beside its code.
  pc::Memory& memory = machine_.memory();
  const pc::FarPtr count{isrDataSegment_, tickCount_.address().offset};
  const uint16_t ticks = memory.Read16(count);
  if (ticks != 0) memory.Write16(count, static_cast<uint16_t>(ticks - 1));
  machine_.FarJump(isrChainVector_);
}

pc::FarPtr TickTimer::ReadSavedVector() const {
  return {savedSegment_.Get(), savedOffset_.Get()};
}

void TickTimer::WriteTimerVector(pc::FarPtr vector) {
  pc::Memory& memory = machine_.memory();
  memory.Write16(TimerVectorOffset, vector.offset);
  memory.Write16(TimerVectorSegment, vector.segment);
}

}  // namespace dskhub::link
