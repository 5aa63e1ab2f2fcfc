#include "pc/uart16550.h"

namespace dskhub::pc {

using namespace uart;

namespace {
constexpr uint8_t TriggerLevels[4] = {1, 4, 8, 14};
// A received character waits this many character times before the FIFO time-out.
constexpr int TimeoutCharacters = 4;
// A host-paced transmitter reads as empty while the host holds at most this many bytes.
constexpr size_t PacedTransmitRoom = FifoSize;
}  // namespace

Uart16550::Uart16550(Scheduler& scheduler, IrqLine irq, WakeSignal wake)
    : scheduler_(scheduler),
      irq_(irq),
      wake_(wake),
      shiftTimer_(scheduler.Add<&Uart16550::OnShiftDone>(this)),
      arrivalTimer_(scheduler.Add<&Uart16550::OnArrival>(this)),
      timeoutTimer_(scheduler.Add<&Uart16550::OnTimeout>(this)) {
  Configure();
}

void Uart16550::Attach(Line* line) {
  line_ = line;
  paced_ = line && line->PacedByHost();
  modemFresh_ = false;
  scheduler_.Disarm(arrivalTimer_);
  if (line_) {
    line_->Bind(WakeSignal(lineInput_), WakeSignal(lineModem_));
    Configure();
    line_->SetModemControl(mcr_ & McrDtr, mcr_ & McrRts);
    RepollLine();
  }
  // The lines as they are now, without deltas: wiring is not a change the program could see.
  RefreshModem();
  msr_ &= ~MsrDeltas;
  UpdateIrq();
}

// --- Status ---

bool Uart16550::TransmitterEmpty() const {
  if (paced_) return line_->Unsent() <= PacedTransmitRoom;
  return txCount_ == 0;
}

bool Uart16550::ShiftEmpty() const {
  return paced_ ? TransmitterEmpty() : !shiftBusy_;
}

uint8_t Uart16550::LsrValue() const {
  uint8_t value = lsrErrors_;
  if (rxCount_ > 0) value |= LsrDataReady;
  if (TransmitterEmpty()) {
    value |= LsrThre;
    if (ShiftEmpty()) value |= LsrTemt;
  }
  if (fifo_) {
    for (uint8_t i = 0; i < rxCount_; ++i) {
      if (rx_[(rxHead_ + i) % FifoSize].errors) value |= LsrFifoError;
    }
  }
  return value;
}

uint8_t Uart16550::IirValue() const {
  uint8_t id = IirNoInterrupt;
  if ((ier_ & IerLineStatus) && (lsrErrors_ & LsrErrors)) {
    id = IirLineStatus;
  } else if ((ier_ & IerReceivedData) && ReceivedDataReady()) {
    id = IirReceivedData;
  } else if ((ier_ & IerReceivedData) && timeoutPending_) {
    id = IirTimeout;
  } else if ((ier_ & IerTransmitterEmpty) && threPending_) {
    id = IirTransmitterEmpty;
  } else if ((ier_ & IerModemStatus) && (msr_ & MsrDeltas)) {
    id = IirModemStatus;
  }
  return static_cast<uint8_t>(id | (fifo_ ? IirFifosOn : 0));
}

bool Uart16550::InterruptPending() const {
  return ((ier_ & IerLineStatus) && (lsrErrors_ & LsrErrors)) ||
         ((ier_ & IerReceivedData) && (ReceivedDataReady() || timeoutPending_)) ||
         ((ier_ & IerTransmitterEmpty) && threPending_) ||
         ((ier_ & IerModemStatus) && (msr_ & MsrDeltas));
}

void Uart16550::UpdateIrq() {
  const bool level = (mcr_ & (McrOut2 | McrLoopback)) == McrOut2 && InterruptPending();
  if (level == irqLevel_) return;
  irqLevel_ = level;
  irq_.Set(level);
}

// --- Register access ---

uint8_t Uart16550::Peek(uint16_t offset) const {
  const bool dlab = lcr_ & lcr::Dlab;
  switch (offset) {
    case Data:
      if (dlab) return static_cast<uint8_t>(divisor_);
      return rxCount_ ? rx_[rxHead_].value : lastRbr_;
    case Ier:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case Iir:
      return IirValue();
    case Lcr:
      return lcr_;
    case Mcr:
      return mcr_;
    case Lsr:
      return LsrValue();
    case Msr:
      return msr_;
    default:
      return scratch_;
  }
}

uint8_t Uart16550::In(uint16_t offset, Time now) {
  switch (offset) {
    case Data:
      if (!(lcr_ & lcr::Dlab)) return ReadRbr(now);
      break;
    case Iir: {
      // Reading IIR while it names the transmitter-empty interrupt clears that source.
      const uint8_t value = IirValue();
      if ((value & IirIdMask) == IirTransmitterEmpty) {
        threPending_ = false;
        UpdateIrq();
      }
      return value;
    }
    case Lsr: {
      const uint8_t value = LsrValue();
      if (paced_ && !(value & LsrThre)) {  // the program may wait for room now
        threAwaited_ = true;
        pacedThre_ = false;
      }
      if (lsrErrors_ != 0) {
        lsrErrors_ = 0;
        UpdateIrq();
      }
      return value;
    }
    case Msr: {
      PollModem();
      const uint8_t value = msr_;
      if ((msr_ & MsrDeltas) != 0) {
        msr_ &= ~MsrDeltas;
        UpdateIrq();
      }
      return value;
    }
    default:
      break;
  }
  return Peek(offset);
}

void Uart16550::Out(uint16_t offset, uint8_t value, Time now) {
  const bool dlab = lcr_ & lcr::Dlab;
  switch (offset) {
    case Data:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        Configure();
      } else {
        WriteThr(value, now);
      }
      return;
    case Ier:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        Configure();
        return;
      }
      // Enabling the transmitter interrupt with the transmitter empty raises it at once.
      if ((value & IerTransmitterEmpty) && !(ier_ & IerTransmitterEmpty) && TransmitterEmpty())
        threPending_ = true;
      ier_ = value & IerMask;
      UpdateIrq();
      return;
    case Iir:
      WriteFcr(value);
      return;
    case Lcr: {
      const bool frameChanged = (value & ~lcr::Dlab) != (lcr_ & ~lcr::Dlab);
      lcr_ = value;
      if (frameChanged) Configure();
      return;
    }
    case Mcr:
      WriteMcr(value);
      return;
    case Lsr:
    case Msr:
      return;  // read-only here (factory test writes are not modelled)
    default:
      scratch_ = value;
  }
}

void Uart16550::Configure() {
  const uint8_t frame = lcr_ & ~lcr::Dlab;
  frameUnits_ = FrameUnits(divisor_, frame);
  frameTime_ = FrameTime(divisor_, frame);
  if (line_) line_->Configure(divisor_, frame);
}

void Uart16550::WriteFcr(uint8_t value) {
  const bool enable = value & FcrEnable;
  const bool hadTransmitData = txCount_ > 0;
  if (enable != fifo_) {
    // Switching the FIFOs on or off empties both of them.
    fifo_ = enable;
    ClearReceive();
    txCount_ = 0;
  }
  if (enable) {
    if (value & FcrClearReceive) ClearReceive();
    if (value & FcrClearTransmit) txCount_ = 0;
    trigger_ = TriggerLevels[value >> FcrTriggerShift];
  } else {
    trigger_ = 1;
  }
  if (hadTransmitData && txCount_ == 0) threPending_ = true;
  RearmTimeout();
  UpdateIrq();
}

void Uart16550::WriteMcr(uint8_t value) {
  mcr_ = value & McrMask;
  modemFresh_ = false;
  const bool loop = mcr_ & McrLoopback;
  if (line_) line_->SetModemControl(!loop && (mcr_ & McrDtr), !loop && (mcr_ & McrRts));
  RefreshModem();  // the program's own write: no news to it
  UpdateIrq();
  RepollLine();  // leaving loopback: bytes may be waiting on the cable
}

// --- Receiver ---

void Uart16550::ClearReceive() {
  rxHead_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
}

void Uart16550::Receive(ReceivedByte byte, Time at) {
  Changed();
  if (rxCount_ == Capacity()) {
    lsrErrors_ |= LsrOverrun;
    if (!fifo_) {
      // A 16450 overwrites its receiver buffer: the old character is lost, and the new one's
      // error bits join LSR's.
      rx_[rxHead_] = RxEntry{byte.value, byte.errors};
      lsrErrors_ |= byte.errors & LsrErrors;
    }
    // A full FIFO keeps its characters; the new one, left in the shift register, is lost.
    UpdateIrq();
    return;
  }
  rx_[(rxHead_ + rxCount_) % FifoSize] = RxEntry{byte.value, byte.errors};
  ++rxCount_;
  // A character's error bits show in LSR when it is the next one to be read.
  if (rxCount_ == 1) lsrErrors_ |= byte.errors & LsrErrors;
  lastRxActivity_ = at;
  RearmTimeout();
  UpdateIrq();
}

uint8_t Uart16550::ReadRbr(Time now) {
  if (rxCount_ == 0) return lastRbr_;
  lastRbr_ = rx_[rxHead_].value;
  rxHead_ = static_cast<uint8_t>((rxHead_ + 1) % FifoSize);
  --rxCount_;
  if (rxCount_ > 0) lsrErrors_ |= rx_[rxHead_].errors & LsrErrors;
  lastRxActivity_ = now;
  timeoutPending_ = false;
  RearmTimeout();
  UpdateIrq();
  return lastRbr_;
}

void Uart16550::RearmTimeout() {
  if (!fifo_ || rxCount_ == 0) {
    scheduler_.Disarm(timeoutTimer_);
    return;
  }
  scheduler_.Arm(timeoutTimer_, lastRxActivity_ + TimeoutCharacters * frameTime_);
}

void Uart16550::OnTimeout(Time) {
  if (!fifo_ || rxCount_ == 0) return;
  timeoutPending_ = true;
  Changed();
  UpdateIrq();
}

void Uart16550::RepollLine() {
  lineInput_ = true;
}

void Uart16550::PollCable() {
  lineInput_ = false;
  const std::optional<Time> next = line_->NextArrival();
  if (!next) {
    scheduler_.Disarm(arrivalTimer_);
  } else if (!scheduler_.Armed(arrivalTimer_) || scheduler_.ArmedFor(arrivalTimer_) != *next) {
    scheduler_.Arm(arrivalTimer_, *next);
  }
}

void Uart16550::OnArrival(Time at) {
  if (!line_ || paced_ || (mcr_ & McrLoopback)) return;
  if (const std::optional<ReceivedByte> byte = line_->Take(at)) Receive(*byte, at);
  PollCable();
}

void Uart16550::PollPaced(Time now) {
  // The host hands over a byte only while the chip has room below its trigger level.
  const size_t room = fifo_ ? trigger_ : 1;
  while (rxCount_ < room) {
    const std::optional<Time> next = line_->NextArrival();
    if (!next || *next > now) break;
    const std::optional<ReceivedByte> byte = line_->Take(now);
    if (!byte) break;
    Receive(*byte, now);
  }
  // The line is asked whether the transmitter emptied only while its interrupt is enabled or
  // the program found it full: nobody else waits to hear it, and a host line that is asked
  // wakes the machine when its device can take more.
  if (!(ier_ & IerTransmitterEmpty) && !threAwaited_) return;
  const bool empty = TransmitterEmpty();
  if (empty) threAwaited_ = false;
  if (empty != pacedThre_) {
    pacedThre_ = empty;
    if (empty) threPending_ = true;
    Changed();
    UpdateIrq();
  }
}

// --- Transmitter ---

void Uart16550::WriteThr(uint8_t value, Time now) {
  // Writing THR clears the transmitter-empty interrupt; the line drops before it can rise again.
  threPending_ = false;
  UpdateIrq();
  if (mcr_ & McrLoopback) {
    // The looped-back character still takes its frame time through the shift register.
  } else if (paced_) {
    line_->Send(value, now);
    // With its interrupt enabled the transmitter is followed from here on; else the line is
    // asked about it when the program reads LSR.
    pacedThre_ = (ier_ & IerTransmitterEmpty) && TransmitterEmpty();
    threPending_ = pacedThre_;
    UpdateIrq();
    return;
  }
  if (txCount_ < Capacity()) {
    tx_[(txHead_ + txCount_) % FifoSize] = value;
    ++txCount_;
  }
  if (!shiftBusy_) StartShift(now);
  UpdateIrq();
}

void Uart16550::StartShift(Time start) {
  shiftValue_ = tx_[txHead_];
  txHead_ = static_cast<uint8_t>((txHead_ + 1) % FifoSize);
  --txCount_;
  shiftBusy_ = true;
  scheduler_.Arm(shiftTimer_, txClock_.FrameEnd(start, frameUnits_));
  if (txCount_ == 0) threPending_ = true;
}

void Uart16550::OnShiftDone(Time at) {
  shiftBusy_ = false;
  if (mcr_ & McrLoopback) {
    Receive(ReceivedByte{shiftValue_, 0}, at);
  } else if (line_ && !paced_) {
    line_->Send(shiftValue_, at);
  }
  Changed();
  if (txCount_ > 0) StartShift(at);
  UpdateIrq();
}

// --- Modem lines ---

bool Uart16550::ReadModem() {
  modemFresh_ = true;
  uint8_t status = 0;
  if (mcr_ & McrLoopback) {
    if (mcr_ & McrRts) status |= MsrCts;
    if (mcr_ & McrDtr) status |= MsrDsr;
    if (mcr_ & McrOut1) status |= MsrRi;
    if (mcr_ & McrOut2) status |= MsrDcd;
  } else if (line_) {
    lineModem_ = false;
    const ModemLines lines = line_->Modem();
    if (lines.cts) status |= MsrCts;
    if (lines.dsr) status |= MsrDsr;
    if (lines.ri) status |= MsrRi;
    if (lines.dcd) status |= MsrDcd;
  }
  return SetModemStatus(status);
}

bool Uart16550::SetModemStatus(uint8_t status) {
  const uint8_t old = msr_ & ~MsrDeltas;
  if (status == old) return false;
  const uint8_t changed = status ^ old;
  uint8_t deltas = 0;
  if (changed & MsrCts) deltas |= MsrDeltaCts;
  if (changed & MsrDsr) deltas |= MsrDeltaDsr;
  if ((changed & MsrRi) && !(status & MsrRi)) deltas |= MsrTrailingRi;
  if (changed & MsrDcd) deltas |= MsrDeltaDcd;
  msr_ = static_cast<uint8_t>(status | (msr_ & MsrDeltas) | deltas);
  UpdateIrq();
  return true;
}

}  // namespace dskhub::pc
