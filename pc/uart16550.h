// A 16550 UART (a 16450 while its FIFOs are off) at an 8-port base, with its cable behind a
// Line. Register semantics follow the chip; on a simulated line frames take their time at the
// programmed divisor and format, on a host-paced line the host's wire does. Owned by Machine.
#pragma once

#include <array>
#include <cstdint>

#include "pc/line.h"
#include "pc/pic8259.h"
#include "pc/scheduler.h"
#include "pc/serial_timing.h"
#include "pc/time.h"
#include "pc/wake_signal.h"

namespace dskhub::pc {

// Register offsets from the UART's base port and their bits.
namespace uart {
inline constexpr uint16_t Data = 0;  // RBR read / THR write; divisor low with DLAB
inline constexpr uint16_t Ier = 1;   // divisor high with DLAB
inline constexpr uint16_t Iir = 2;   // read; FCR on write
inline constexpr uint16_t Lcr = 3;
inline constexpr uint16_t Mcr = 4;
inline constexpr uint16_t Lsr = 5;
inline constexpr uint16_t Msr = 6;
inline constexpr uint16_t Scratch = 7;

inline constexpr uint8_t IerReceivedData = 0x01;
inline constexpr uint8_t IerTransmitterEmpty = 0x02;
inline constexpr uint8_t IerLineStatus = 0x04;
inline constexpr uint8_t IerModemStatus = 0x08;
inline constexpr uint8_t IerMask = 0x0F;

inline constexpr uint8_t IirNoInterrupt = 0x01;
inline constexpr uint8_t IirModemStatus = 0x00;
inline constexpr uint8_t IirTransmitterEmpty = 0x02;
inline constexpr uint8_t IirReceivedData = 0x04;
inline constexpr uint8_t IirLineStatus = 0x06;
inline constexpr uint8_t IirTimeout = 0x0C;  // received data with bit 3, FIFO mode only
inline constexpr uint8_t IirIdMask = 0x0F;
inline constexpr uint8_t IirFifosOn = 0xC0;

inline constexpr uint8_t FcrEnable = 0x01;
inline constexpr uint8_t FcrClearReceive = 0x02;
inline constexpr uint8_t FcrClearTransmit = 0x04;
inline constexpr uint8_t FcrTriggerShift = 6;

inline constexpr uint8_t McrDtr = 0x01;
inline constexpr uint8_t McrRts = 0x02;
inline constexpr uint8_t McrOut1 = 0x04;
inline constexpr uint8_t McrOut2 = 0x08;  // connects the interrupt output to the IRQ line
inline constexpr uint8_t McrLoopback = 0x10;
inline constexpr uint8_t McrMask = 0x1F;

inline constexpr uint8_t LsrDataReady = 0x01;
inline constexpr uint8_t LsrOverrun = 0x02;
inline constexpr uint8_t LsrParity = LineErrorParity;
inline constexpr uint8_t LsrFraming = LineErrorFraming;
inline constexpr uint8_t LsrBreak = LineErrorBreak;
inline constexpr uint8_t LsrErrors = LsrOverrun | LsrParity | LsrFraming | LsrBreak;
inline constexpr uint8_t LsrThre = 0x20;
inline constexpr uint8_t LsrTemt = 0x40;
inline constexpr uint8_t LsrFifoError = 0x80;

inline constexpr uint8_t MsrDeltaCts = 0x01;
inline constexpr uint8_t MsrDeltaDsr = 0x02;
inline constexpr uint8_t MsrTrailingRi = 0x04;
inline constexpr uint8_t MsrDeltaDcd = 0x08;
inline constexpr uint8_t MsrDeltas = 0x0F;
inline constexpr uint8_t MsrCts = 0x10;
inline constexpr uint8_t MsrDsr = 0x20;
inline constexpr uint8_t MsrRi = 0x40;
inline constexpr uint8_t MsrDcd = 0x80;

inline constexpr size_t FifoSize = 16;
// What the power-on state leaves programmed: 9600 bit/s, 8N1.
inline constexpr uint16_t PowerOnDivisor = 12;
}  // namespace uart

class Uart16550 {
 public:
  // `wake` is raised when the chip's visible status changes by anything but the program's own
  // register writes (the machine's Idle ends on it).
  Uart16550(Scheduler& scheduler, IrqLine irq, WakeSignal wake);

  void Attach(Line* line);
  Line* line() const { return line_; }

  uint8_t In(uint16_t offset, Time now);
  uint8_t Peek(uint16_t offset) const;
  void Out(uint16_t offset, uint8_t value, Time now);

  // At each interrupt window: notices bytes that the line has (or will have) for the chip.
  void PollLine(Time now) {
    if (!line_ || (mcr_ & uart::McrLoopback)) return;
    if (paced_) {
      PollPaced(now);
    } else if (lineInput_) {
      PollCable();
    }
  }
  // Reads the far end's modem lines (after waits, at MSR reads, periodically).
  void PollModem() {
    if (RefreshModem()) Changed();
  }

  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }

 private:
  struct RxEntry {
    uint8_t value = 0;
    uint8_t errors = 0;
  };

  size_t Capacity() const { return fifo_ ? uart::FifoSize : 1; }
  bool TransmitterEmpty() const;
  bool ShiftEmpty() const;
  bool ReceivedDataReady() const { return fifo_ ? rxCount_ >= trigger_ : rxCount_ > 0; }
  uint8_t IirValue() const;
  // Inlined into the register reads (defined in uart16550.cc, used only there).
  [[gnu::always_inline]] inline uint8_t LsrValue() const;
  // True when any enabled interrupt source is active (IIR does not read "no interrupt").
  [[gnu::always_inline]] inline bool InterruptPending() const;
  // Drives the IRQ line from the interrupt sources; the PIC sees only changes of level.
  void UpdateIrq();
  void Changed() { wake_.Raise(); }

  uint8_t ReadRbr(Time now);
  void WriteThr(uint8_t value, Time now);
  void WriteFcr(uint8_t value);
  void WriteMcr(uint8_t value);
  // The divisor or frame format changed: recomputes the frame length, tells the line.
  void Configure();
  void Receive(ReceivedByte byte, Time at);
  void ClearReceive();
  void StartShift(Time start);
  void OnShiftDone(Time at);
  void OnArrival(Time at);
  void OnTimeout(Time at);
  void RearmTimeout();
  void PollCable();
  // Makes the next PollLine() read the cable's next arrival even if the line noted no change.
  void RepollLine();
  void PollPaced(Time now);
  bool ModemFresh() const {
    if (!modemFresh_) return false;
    if (!line_ || (mcr_ & uart::McrLoopback)) return true;  // only MCR writes change the status
    return !lineModem_;
  }
  // Brings MSR's status bits up to their inputs; true when MSR changed.
  bool RefreshModem() { return !ModemFresh() && ReadModem(); }
  bool ReadModem();
  bool SetModemStatus(uint8_t status);

  Scheduler& scheduler_;
  IrqLine irq_;
  WakeSignal wake_;
  Scheduler::TimerId shiftTimer_;
  Scheduler::TimerId arrivalTimer_;
  Scheduler::TimerId timeoutTimer_;
  Line* line_ = nullptr;
  bool paced_ = false;
  // Raised by the line: NextArrival() may have moved since PollCable last read it; Modem()
  // may have changed since ReadModem last read it.
  bool lineInput_ = true;
  bool lineModem_ = true;
  // MSR's status bits matched their inputs (MCR, and the line while it raised no modem
  // signal) when last read: PollModem() has nothing to read.
  bool modemFresh_ = false;
  bool irqLevel_ = false;

  // Registers.
  uint16_t divisor_ = uart::PowerOnDivisor;
  uint8_t ier_ = 0;
  uint8_t lcr_ = lcr::EightNoneOne;
  uint8_t mcr_ = 0;
  uint8_t msr_ = 0;
  uint8_t scratch_ = 0;
  uint8_t lsrErrors_ = 0;  // OE, PE, FE, BI until LSR is read
  bool fifo_ = false;
  uint8_t trigger_ = 1;
  // The frame at divisor_ and lcr_, kept by Configure().
  uint64_t frameUnits_ = 0;
  Duration frameTime_{};

  // Receiver: the FIFO (one slot, the RBR, while FIFOs are off).
  std::array<RxEntry, uart::FifoSize> rx_{};
  uint8_t rxHead_ = 0;
  uint8_t rxCount_ = 0;
  uint8_t lastRbr_ = 0;
  Time lastRxActivity_{};
  bool timeoutPending_ = false;

  // Transmitter: holding register or FIFO, then the shift register.
  std::array<uint8_t, uart::FifoSize> tx_{};
  uint8_t txHead_ = 0;
  uint8_t txCount_ = 0;
  bool shiftBusy_ = false;
  uint8_t shiftValue_ = 0;
  TransmitterClock txClock_;
  bool threPending_ = false;  // the transmitter-empty interrupt source
  bool pacedThre_ = true;     // last transmitter-empty state seen on a host-paced line
  bool threAwaited_ = false;  // host-paced: LSR last showed the transmitter full
};

}  // namespace dskhub::pc
