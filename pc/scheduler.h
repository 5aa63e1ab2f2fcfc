// The machine's event queue: a fixed set of device timers, each armed for at most one moment,
// fired in (time, arming order) so equal deadlines resolve the same way on every run.
// Owned by Machine; the device models register their timers once and re-arm them lazily.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/time.h"

namespace dskhub::pc {

class Scheduler {
 public:
  using TimerId = uint32_t;
  // Called with `context` and the moment the timer was armed for (not the later time it was
  // noticed). A plain function and a pointer: firing a timer is one indirect call.
  using Callback = void (*)(void* context, Time at);
  static constexpr Time Never = Time::max();
  // The most timers one scheduler holds (the armed set is one bit mask).
  static constexpr TimerId MaxTimers = 32;

  TimerId Add(Callback fire, void* context);
  // A timer that calls `owner->*Method(at)`.
  template <auto Method, class Owner>
  TimerId Add(Owner* owner) {
    return Add([](void* self, Time at) { (static_cast<Owner*>(self)->*Method)(at); }, owner);
  }
  void Arm(TimerId id, Time at);
  void Disarm(TimerId id);
  bool Armed(TimerId id) const { return (armed_ >> id) & 1u; }
  Time ArmedFor(TimerId id) const { return timers_[id].at; }

  // The earliest armed moment, or Never.
  Time Next() const { return next_; }
  // The earliest armed moment of the timers other than `id`, or Never.
  Time NextExcept(TimerId id) const;
  // Fires every timer due by `now`, earliest first; a callback may re-arm any timer.
  void RunDue(Time now);

 private:
  // The callbacks live apart from the moments, so that the search for the earliest one walks
  // a small dense array, and only over the armed timers.
  struct Timer {
    Time at = Never;
    uint64_t order = 0;
  };
  struct Action {
    Callback fire = nullptr;
    void* context = nullptr;
  };

  void Recompute();

  std::vector<Timer> timers_;
  std::vector<Action> actions_;
  uint32_t armed_ = 0;  // bit `id` set while timer `id` is armed
  uint64_t armings_ = 0;
  Time next_ = Never;
  TimerId nextId_ = 0;
};

}  // namespace dskhub::pc
