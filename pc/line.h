// Line: the far end of a UART's cable, as the UART sees it. Implemented by the simulated
// cable (tests, with a scripted C64 peer) and by the host bridges (serial device, pty, TCP).
// Only the machine's thread calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/time.h"

namespace dskhub::pc {

// The far end's modem lines as the UART's MSR shows them.
struct ModemLines {
  bool cts = true;
  bool dsr = true;
  bool ri = false;
  bool dcd = true;
  friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// LSR error bits a received byte may carry.
inline constexpr uint8_t LineErrorParity = 0x04;
inline constexpr uint8_t LineErrorFraming = 0x08;
inline constexpr uint8_t LineErrorBreak = 0x10;

struct ReceivedByte {
  uint8_t value = 0;
  uint8_t errors = 0;  // LineError* bits
};

class Line {
 public:
  virtual ~Line() = default;

  // True for host endpoints: the real wire or the emulator paces the bytes, the UART takes a
  // byte only when it has room, and a byte leaves the transmitter as soon as Send took it.
  // False for the simulated cable: the UART models frame times and overruns.
  virtual bool PacedByHost() const = 0;

  // The UART's divisor or LCR changed (speed and frame of the real port).
  virtual void Configure(uint16_t divisor, uint8_t lcr) = 0;
  // MCR's DTR and RTS.
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual ModemLines Modem() = 0;

  // The next byte that has arrived by `now`, if any, in arrival order.
  virtual std::optional<ReceivedByte> Take(Time now) = 0;
  // When the next byte will have arrived, if one is on its way (the simulated cable knows;
  // a host line answers "now" when input waits and nothing otherwise).
  virtual std::optional<Time> NextArrival() = 0;
  // The transmitter's shift register finished sending `value` at `now`.
  virtual void Send(uint8_t value, Time now) = 0;
  // Bytes taken by Send that the host endpoint has tried to put on the wire and could not yet.
  virtual size_t Unsent() { return 0; }
  // The machine is about to wait: hand the host what Send took since the last flush (a host
  // line gathers the bytes of one busy stretch into one write). True when anything was written.
  virtual bool Flush(Time /*now*/) { return false; }
  // False for a line whose Send delivers at once (the simulated cable): Flush has nothing to
  // do, and the machine does not call it.
  bool GathersOutput() const { return gathersOutput_; }

  // Called by the machine after each wait and at each interrupt window that polls lines:
  // pull pending host input, notice a lost or returning port. Cheap when nothing changed.
  virtual void Service(Time /*now*/) {}

  // Counts the changes to what NextArrival() answers that the UART did not make itself (bytes
  // queued by the far end), so that a UART on a line not paced by the host re-reads
  // NextArrival() only when it moved.
  uint64_t arrivalChanges() const { return arrivalChanges_; }

  // Lines that count the changes to what Modem() answers (the simulated cable) let the UART
  // skip re-reading the modem lines while the count stands; host lines are read every time.
  bool CountsModemChanges() const { return countsModemChanges_; }
  uint64_t modemChanges() const { return modemChanges_; }

 protected:
  void NoteArrivalChange() { ++arrivalChanges_; }
  void CountModemChanges() { countsModemChanges_ = true; }
  void NoteModemChange() { ++modemChanges_; }
  void DeliverAtOnce() { gathersOutput_ = false; }

 private:
  bool gathersOutput_ = true;
  uint64_t arrivalChanges_ = 0;
  uint64_t modemChanges_ = 0;
  bool countsModemChanges_ = false;
};

}  // namespace dskhub::pc
