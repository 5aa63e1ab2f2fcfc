// WallClock: machine time that follows the host's monotonic clock, for real use. Port access
// costs may run machine time up to MaxLead ahead of real time before Spend() waits to let it
// catch up; every wait, that one and WaitUntil()'s, is the operating system's wait (OsWait)
// on the watched host descriptors, which their input and Wake() end. Owned by the program's
// main and used on its thread alone, so nothing here needs a lock; a signal handler (or on
// Windows the console's control handler) may call Wake().
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "host/os_wait.h"
#include "pc/clock.h"

namespace dskhub::host {

class HeldOutput;

class WallClock final : public pc::Clock {
 public:
  using Time = pc::Time;
  using Duration = pc::Duration;

  static constexpr Duration MaxLead = std::chrono::milliseconds(2);
  // After a wait that host input (or Wake) ended, Spend() does not catch up for this much
  // machine time while the lead stays within LeadLimit, so that the answer's first bytes are
  // not held back.
  static constexpr Duration AnswerGrace = std::chrono::milliseconds(1);
  static constexpr Duration LeadLimit = MaxLead + 2 * AnswerGrace;
  // Spend() reads the host's clock once in this many calls (every wait and Now() read it too).
  static constexpr int ReadEvery = 8;

  WallClock();
  WallClock(const WallClock&) = delete;
  WallClock& operator=(const WallClock&) = delete;

  Time Now() const override;
  // The host's monotonic time on machine time's scale, which Now() never falls behind.
  Time Real() const;
  Time Spend(Duration cost) override;
  void WaitUntil(Time deadline) override;
  void Wake() override;

  // The descriptors whose readiness ends a wait, and what the last wait reported for them.
  OsWait& wait() { return wait_; }
  const OsWait& wait() const { return wait_; }
  // Ends the next wait at `at` at the latest (a host line that put off reading); that wait
  // forgets it.
  void WakeAt(Time at);
  // `held` writes just before the next wait (WaitUntil's or a catch-up's), once.
  void WriteBeforeWait(HeldOutput& held);
  void Forget(HeldOutput& held);

 private:
  void CatchUp(Time reached, Duration lead);
  void WriteHeld();

  const std::chrono::steady_clock::time_point start_;
  // Machine time reached by Spend(); Now() is the later of this and real time.
  Time spent_{};
  mutable Time lastReal_{};       // real time as the last Now() read it
  mutable int spendsUnread_ = 0;  // Spend() calls since then
  Time graceEnd_{};               // machine time up to which AnswerGrace applies
  // Input ended a catch-up since the last WaitUntil: the next one leaves out the descriptors
  // that reported it, which nobody may have read yet.
  bool caughtInput_ = false;
  Time wakeAt_ = Time::max();
  std::vector<HeldOutput*> held_;  // to write before the next wait
  std::vector<HeldOutput*> writing_;
  OsWait wait_;
};

}  // namespace dskhub::host
