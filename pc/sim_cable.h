// SimCable: a simulated serial cable for tests, the Line of a UART with a scripted far end
// (the C64) driven from another participant of the same SimClock (or from the test thread
// when no SimClock::Run is active). Frames take their time at the divisor and format the UART
// configured; the far end's transmitter sends back to back like a real one.
//
// Far-end API:
//   Write(value[, errors]), Write(bytes)  queue bytes towards the UART; each arrives one frame
//                                         after the previous one ends, or one frame from now
//                                         when the far transmitter is idle. `errors` are
//                                         LineError* bits the UART will report with the byte.
//   TransmitDoneAt()                      when the far transmitter's last queued byte arrives
//   Read(timeout) -> optional<Arrival>    the next byte the UART sent, with the time it arrived,
//                                         waiting up to `timeout` of machine time (the caller
//                                         blocks as a SimClock participant); ReadForever()
//                                         waits without a time-out (the time limit ends it)
//   ReadUntil(deadline)                   Read() with an absolute end of the wait
//   Pending(), PeekPending(i)             bytes the UART sent that Read has not taken yet
//   ReceivedTotal(), SentTotal()          bytes ever received from / queued towards the UART
//   SetModem(lines), SetCts(on)           the far end's modem lines; wake the machine
//   Dtr(), Rts(), Divisor(), Lcr(), FrameTime()   what the UART set
//   SetTamper(hook)                       fault injection: a hook that sees every byte in
//                                         either direction and may change, drop or duplicate it
// Not thread-safe by itself: the SimClock's one-at-a-time turn orders all calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pc/line.h"
#include "pc/serial_timing.h"
#include "pc/sim_clock.h"

namespace dskhub::pc {

class SimCable final : public Line {
 public:
  enum class Direction : uint8_t { ToMachine, ToFarEnd };
  enum class Fate : uint8_t { Deliver, Drop, Duplicate };
  // May change the byte's value and error bits (the error bits reach the UART only towards the
  // machine); a dropped byte still took its time on the wire.
  using Tamper = std::function<Fate(Direction direction, ReceivedByte& byte)>;

  struct Arrival {
    uint8_t value = 0;
    Time at{};
  };

  explicit SimCable(SimClock& clock);

  // --- Far end ---
  void Write(uint8_t value, uint8_t errors = 0);
  void Write(std::span<const uint8_t> bytes);
  Time TransmitDoneAt() const { return farTransmitter_.BusyUntil(); }
  std::optional<Arrival> Read(Duration timeout);
  std::optional<Arrival> ReadForever() { return ReadUntil(Time::max()); }
  // Read() with the wait ending at `deadline`.
  std::optional<Arrival> ReadUntil(Time deadline);
  // True when `n` bytes are pending; false when a gap of `perByte` came first, counted from
  // `from` (default: now) or from the last byte pending, whichever is later.
  bool WaitForPending(size_t n, Duration perByte) {
    return WaitForPending(n, perByte, clock_.Now());
  }
  bool WaitForPending(size_t n, Duration perByte, Time from) {
    return WaitForRun(n, nullptr, perByte, from);
  }
  // How long a run is, from its first bytes (at least their count).
  using RunLength = size_t (*)(std::span<const uint8_t> head);
  // WaitForPending() for a run whose first `head` bytes tell its whole length: the far end is
  // woken once, when the whole run is pending (or a gap came first). True when it is.
  bool WaitForRun(size_t head, RunLength length, Duration perByte, Time from);
  // The length of the run the first `head` pending bytes start (`head` without a rule).
  size_t RunSize(size_t head, RunLength length);
  std::optional<Arrival> PopPending();
  size_t Pending() const { return inbox_.size(); }
  Arrival PeekPending(size_t index) const { return inbox_.at(index); }
  uint64_t ReceivedTotal() const { return receivedTotal_; }
  uint64_t SentTotal() const { return sentTotal_; }
  void SetModem(ModemLines lines);
  void SetCts(bool on);
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  uint16_t Divisor() const { return divisor_; }
  uint8_t Lcr() const { return lcr_; }
  Duration FrameTime() const { return pc::FrameTime(divisor_, lcr_); }
  void SetTamper(Tamper tamper) { tamper_ = std::move(tamper); }

  // --- Line (the UART's side) ---
  bool PacedByHost() const override { return false; }
  void Configure(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  ModemLines Modem() override { return modem_; }
  std::optional<ReceivedByte> Take(Time now) override;
  std::optional<Time> NextArrival() override;
  void Send(uint8_t value, Time now) override;

 private:
  struct InFlight {
    ReceivedByte byte;
    Time at;
  };

  // The bytes the UART sent that the far end has not taken: a vector read from a moving head
  // (one store per byte sent, no block bookkeeping); the taken part is dropped once it is all
  // of it or at least half of a long queue.
  class Inbox {
   public:
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    const Arrival& operator[](size_t i) const { return items_[head_ + i]; }
    const Arrival& at(size_t i) const { return items_.at(head_ + i); }
    const Arrival& front() const { return items_[head_]; }
    const Arrival& back() const { return items_.back(); }
    void push_back(Arrival a) { items_.push_back(a); }
    void pop_front() {
      if (++head_ == items_.size()) {
        items_.clear();
        head_ = 0;
      } else if (head_ >= CompactAt && 2 * head_ >= items_.size()) {
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
      }
    }

   private:
    static constexpr size_t CompactAt = 4096;
    std::vector<Arrival> items_;
    size_t head_ = 0;
  };

  // Places one more frame on the far transmitter and returns when it will have arrived.
  Time PlaceFrame();

  SimClock& clock_;
  Tamper tamper_;
  std::deque<InFlight> towardsMachine_;
  Inbox inbox_;
  // Send() wakes the far end once this many bytes are pending (WaitForPending raises it);
  // with a run rule, first the head, then the whole run the head tells.
  size_t wakeAtPending_ = 1;
  size_t runHead_ = 0;
  RunLength runLength_ = nullptr;
  std::vector<uint8_t> headScratch_;
  TransmitterClock farTransmitter_;
  ModemLines modem_{};
  bool dtr_ = false;
  bool rts_ = false;
  uint16_t divisor_ = 1;
  uint8_t lcr_ = lcr::EightNoneOne;
  uint64_t receivedTotal_ = 0;
  uint64_t sentTotal_ = 0;
};

}  // namespace dskhub::pc
