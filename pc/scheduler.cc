#include "pc/scheduler.h"

#include <algorithm>
#include <utility>

namespace dskhub::pc {

Scheduler::TimerId Scheduler::Add(Callback fire) {
  timers_.push_back(Timer{});
  callbacks_.push_back(std::move(fire));
  return static_cast<TimerId>(timers_.size() - 1);
}

void Scheduler::Arm(TimerId id, Time at) {
  Timer& timer = timers_[id];
  const bool wasFirst = timer.armed && id == nextId_ && timer.at == next_;
  timer.at = at;
  timer.order = armings_++;
  timer.armed = true;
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
  Timer& timer = timers_[id];
  if (!timer.armed) return;
  const bool wasFirst = id == nextId_ && timer.at == next_;
  timer.armed = false;
  if (wasFirst) Recompute();
}

void Scheduler::Recompute() {
  next_ = Never;
  nextId_ = 0;
  uint64_t order = UINT64_MAX;
  const Timer* timers = timers_.data();
  const TimerId count = static_cast<TimerId>(timers_.size());
  for (TimerId id = 0; id < count; ++id) {
    const Timer& t = timers[id];
    if (!t.armed) continue;
    if (t.at < next_ || (t.at == next_ && t.order < order)) {
      next_ = t.at;
      order = t.order;
      nextId_ = id;
    }
  }
}

Time Scheduler::NextExcept(TimerId id) const {
  Time next = Never;
  for (TimerId other = 0; other < timers_.size(); ++other) {
    if (other != id && timers_[other].armed) next = std::min(next, timers_[other].at);
  }
  return next;
}

void Scheduler::RunDue(Time now) {
  while (next_ <= now) {
    const TimerId id = nextId_;
    Timer& timer = timers_[id];
    const Time at = timer.at;
    timer.armed = false;
    Recompute();
    callbacks_[id](at);
  }
}

}  // namespace dskhub::pc
