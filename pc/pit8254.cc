#include "pc/pit8254.h"

#include "pc/rate.h"

namespace dskhub::pc {

namespace {
// Control word (port 43h).
constexpr uint8_t ControlChannelShift = 6;
constexpr uint8_t ControlAccessShift = 4;
constexpr uint8_t ControlAccessMask = 0x03;
constexpr uint8_t ControlModeShift = 1;
constexpr uint8_t ControlModeMask = 0x07;
constexpr uint8_t AccessLatch = 0;
constexpr uint8_t AccessLow = 1;
constexpr uint8_t AccessHigh = 2;
constexpr uint8_t ReadBackChannel = 3;
// Mode bits x10 and x11 (2/6, 3/7) repeat; the others count once.
constexpr uint8_t ModeRepeatBit = 0x02;
// Port 61h.
constexpr uint8_t Port61Gate2 = 0x01;
constexpr uint8_t Port61SpeakerData = 0x02;
constexpr uint8_t Port61WritableMask = 0x0F;
constexpr uint8_t Port61Refresh = 0x10;  // toggles every refresh cycle
constexpr Duration RefreshPeriod = 15085ns;
}  // namespace

Pit8254::Pit8254(Scheduler& scheduler, IrqLine irq0)
    : scheduler_(scheduler), irq0_(irq0), edgeTimer_(scheduler.Add<&Pit8254::OnEdge>(this)) {
  ScheduleEdge();
}

bool Pit8254::Periodic(const Channel& channel) const {
  return channel.mode & ModeRepeatBit;
}

Time Pit8254::EdgeTime(uint64_t edge) const {
  const Channel& c = channels_[0];
  return c.start + rate::CyclesToTime(edge * c.divisor, InputHz);
}

Time Pit8254::NextEdge() const {
  return scheduler_.Armed(edgeTimer_) ? scheduler_.ArmedFor(edgeTimer_) : Scheduler::Never;
}

Time Pit8254::EdgeAfterNext() const {
  const Channel& c = channels_[0];
  if (!scheduler_.Armed(edgeTimer_) || !Periodic(c)) return Scheduler::Never;
  return EdgeTime(c.edges + 2);
}

void Pit8254::ScheduleEdge() {
  const Channel& c = channels_[0];
  if (!Periodic(c) && c.edges > 0) {
    scheduler_.Disarm(edgeTimer_);
    return;
  }
  scheduler_.Arm(edgeTimer_, EdgeTime(c.edges + 1));
}

void Pit8254::OnEdge(Time) {
  ++channels_[0].edges;
  irq0_.Pulse();
  ScheduleEdge();
}

void Pit8254::Load(int index, uint32_t divisor, Time now) {
  Channel& c = channels_[index];
  c.divisor = divisor == 0 ? 65536 : divisor;
  c.start = now;
  c.edges = 0;
  if (index == 0) ScheduleEdge();
  if (index == 2) UpdateSpeaker(now);
}

void Pit8254::Control(uint8_t value, Time now) {
  const int index = value >> ControlChannelShift;
  if (index == ReadBackChannel) return;  // read-back command: not modelled
  Channel& c = channels_[index];
  const uint8_t access = (value >> ControlAccessShift) & ControlAccessMask;
  if (access == AccessLatch) {
    if (!c.latched) {
      c.latch = Count(c, now);
      c.latched = true;
      c.readHighNext = false;
    }
    return;
  }
  c.access = access;
  c.mode = (value >> ControlModeShift) & ControlModeMask;
  c.writeHighNext = false;
  c.readHighNext = false;
  c.latched = false;
}

void Pit8254::WriteCount(int index, uint8_t value, Time now) {
  Channel& c = channels_[index];
  switch (c.access) {
    case AccessLow:
      Load(index, value, now);
      return;
    case AccessHigh:
      Load(index, uint32_t{value} << 8, now);
      return;
    default:
      if (!c.writeHighNext) {
        c.lowWritten = value;
        c.writeHighNext = true;
      } else {
        c.writeHighNext = false;
        Load(index, c.lowWritten | (uint32_t{value} << 8), now);
      }
  }
}

uint16_t Pit8254::Count(const Channel& c, Time now) const {
  const uint64_t elapsed = rate::TimeToCycles(now - c.start, InputHz);
  return static_cast<uint16_t>(c.divisor - elapsed % c.divisor);
}

uint8_t Pit8254::ReadCount(const Channel& c, bool high, Time now) const {
  const uint16_t count = c.latched ? c.latch : Count(c, now);
  return static_cast<uint8_t>(high ? count >> 8 : count);
}

uint8_t Pit8254::Peek(uint16_t port, Time now) const {
  if (port == SpeakerPort) {
    const bool refresh = (now / RefreshPeriod) & 1;
    return static_cast<uint8_t>(port61_ | (refresh ? Port61Refresh : 0));
  }
  if (port == ControlPort) return 0xFF;
  const Channel& c = channels_[port - Channel0Port];
  const bool high = c.access == AccessHigh || (c.access != AccessLow && c.readHighNext);
  return ReadCount(c, high, now);
}

uint8_t Pit8254::In(uint16_t port, Time now) {
  const uint8_t value = Peek(port, now);
  if (port >= Channel0Port && port < ControlPort) {
    Channel& c = channels_[port - Channel0Port];
    const bool wasHigh = c.access == AccessHigh || (c.access != AccessLow && c.readHighNext);
    if (c.access != AccessLow && c.access != AccessHigh) c.readHighNext = !c.readHighNext;
    if (wasHigh || c.access == AccessLow) c.latched = false;
  }
  return value;
}

void Pit8254::Out(uint16_t port, uint8_t value, Time now) {
  if (port == SpeakerPort) {
    port61_ = value & Port61WritableMask;
    UpdateSpeaker(now);
  } else if (port == ControlPort) {
    Control(value, now);
  } else {
    WriteCount(port - Channel0Port, value, now);
  }
}

void Pit8254::UpdateSpeaker(Time now) {
  const bool on = (port61_ & Port61Gate2) && (port61_ & Port61SpeakerData);
  const uint32_t divisor = channels_[2].divisor;
  const uint32_t hz = on ? static_cast<uint32_t>((InputHz + divisor / 2) / divisor) : 0;
  if (hz == toneHz_) return;
  toneHz_ = hz;
  if (!speaker_) return;
  if (hz) {
    speaker_->ToneStarted(hz, now);
  } else {
    speaker_->ToneStopped(now);
  }
}

}  // namespace dskhub::pc
