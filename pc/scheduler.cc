#include "pc/scheduler.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace dskhub::pc {

Scheduler::TimerId Scheduler::Add(Callback fire, void* context) {
  if (timers_.size() == MaxTimers) throw std::logic_error("scheduler: too many timers");
  timers_.push_back(Timer{});
  actions_.push_back(Action{fire, context});
  return static_cast<TimerId>(timers_.size() - 1);
}

void Scheduler::Arm(TimerId id, Time at) {
  Timer& timer = timers_[id];
  const bool wasFirst = Armed(id) && id == nextId_ && timer.at == next_;
  timer.at = at;
  timer.order = armings_++;
  armed_ |= 1u << id;
  // The newest arming loses ties, so only a strictly earlier moment takes the lead; only the
  // leader moving needs a full search.
  if (at < next_) {
    next_ = at;
    nextId_ = id;
  } else if (wasFirst) {
    Recompute();
  }
}

void Scheduler::Disarm(TimerId id) {
  if (!Armed(id)) return;
  const bool wasFirst = id == nextId_ && timers_[id].at == next_;
  armed_ &= ~(1u << id);
  if (wasFirst) Recompute();
}

void Scheduler::Recompute() {
  next_ = Never;
  nextId_ = 0;
  uint64_t order = UINT64_MAX;
  const Timer* timers = timers_.data();
  for (uint32_t left = armed_; left != 0; left &= left - 1) {
    const TimerId id = static_cast<TimerId>(std::countr_zero(left));
    const Timer& t = timers[id];
    if (t.at < next_ || (t.at == next_ && t.order < order)) {
      next_ = t.at;
      order = t.order;
      nextId_ = id;
    }
  }
}

Time Scheduler::NextExcept(TimerId id) const {
  Time next = Never;
  for (uint32_t left = armed_ & ~(1u << id); left != 0; left &= left - 1) {
    next = std::min(next, timers_[static_cast<TimerId>(std::countr_zero(left))].at);
  }
  return next;
}

void Scheduler::RunDue(Time now) {
  while (next_ <= now) {
    const TimerId id = nextId_;
    const Time at = timers_[id].at;
    armed_ &= ~(1u << id);
    Recompute();
    const Action action = actions_[id];
    action.fire(action.context, at);
  }
}

}  // namespace dskhub::pc
