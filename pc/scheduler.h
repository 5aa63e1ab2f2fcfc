// The machine's event queue: a fixed set of device timers, each armed for at most one moment,
// fired in (time, arming order) so equal deadlines resolve the same way on every run.
// Owned by Machine; the device models register their timers once and re-arm them lazily.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/time.h"

namespace dskhub::pc {

class Scheduler {
 public:
  using TimerId = uint32_t;
  // Called with the moment the timer was armed for (not the later time it was noticed).
  using Callback = std::function<void(Time at)>;
  static constexpr Time Never = Time::max();

  TimerId Add(Callback fire);
  void Arm(TimerId id, Time at);
  void Disarm(TimerId id);
  bool Armed(TimerId id) const { return timers_[id].armed; }
  Time ArmedFor(TimerId id) const { return timers_[id].at; }

  // The earliest armed moment, or Never.
  Time Next() const { return next_; }
  // The earliest armed moment of the timers other than `id`, or Never.
  Time NextExcept(TimerId id) const;
  // Fires every timer due by `now`, earliest first; a callback may re-arm any timer.
  void RunDue(Time now);

 private:
  // The callbacks live apart from the moments, so that the search for the earliest one walks
  // a small dense array.
  struct Timer {
    Time at = Never;
    uint64_t order = 0;
    bool armed = false;
  };

  void Recompute();

  std::vector<Timer> timers_;
  std::vector<Callback> callbacks_;
  uint64_t armings_ = 0;
  Time next_ = Never;
  TimerId nextId_ = 0;
};

}  // namespace dskhub::pc
