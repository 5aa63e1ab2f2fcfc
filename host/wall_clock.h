// WallClock: machine time that follows the host's monotonic clock, for real use. Port access
// costs may run machine time up to MaxLead ahead of real time before Spend() sleeps to let it
// catch up; WaitUntil() waits in the operating system's wait (OsWait) on the watched host
// descriptors, which Wake() ends. Owned by the program's main and used on its thread alone,
// so nothing here needs a lock; a signal handler may call Wake().
#pragma once

#include <chrono>
#include <cstdint>

#include "host/os_wait.h"
#include "pc/clock.h"

namespace dskhub::host {

class WallClock final : public pc::Clock {
 public:
  using Time = pc::Time;
  using Duration = pc::Duration;

  static constexpr Duration MaxLead = std::chrono::milliseconds(2);
  // After a wait that host input (or Wake) ended, machine time may run this much further
  // ahead before Spend() catches up, so that the answer's first bytes are not held back.
  static constexpr Duration AnswerGrace = std::chrono::milliseconds(1);

  WallClock();
  WallClock(const WallClock&) = delete;
  WallClock& operator=(const WallClock&) = delete;

  Time Now() const override;
  Time Spend(Duration cost) override;
  void WaitUntil(Time deadline) override;
  void Wake() override;

  // The descriptors whose readiness ends a wait, and what the last wait reported for them.
  OsWait& wait() { return wait_; }
  const OsWait& wait() const { return wait_; }
  // Ends the next wait at `at` at the latest (a host line that put off reading).
  void WakeAt(Time at);

 private:
  Time Real() const;

  const std::chrono::steady_clock::time_point start_;
  // Machine time reached by Spend(); Now() is the later of this and real time.
  Time spent_{};
  mutable Time lastReal_{};  // real time as the last Now() read it
  Time graceEnd_{};          // machine time up to which AnswerGrace applies
  Time wakeAt_ = Time::max();
  OsWait wait_;
};

}  // namespace dskhub::host
