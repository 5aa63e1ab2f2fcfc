#include "host/wall_clock.h"

#include <algorithm>
#include <optional>

#include "host/fd.h"

namespace dskhub::host {

WallClock::WallClock() : start_(std::chrono::steady_clock::now()) {}

WallClock::Time WallClock::Real() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - start_);
}

WallClock::Time WallClock::Now() const {
  lastReal_ = Real();
  spendsUnread_ = 0;
  return std::max(lastReal_, spent_);
}

// Counts from the real time the last Now() read, so that an access reads the host's clock once
// in ReadEvery accesses, and again when the lead looks too long. In between, machine time moves
// by the accesses' costs, which outrun the host's time for them; only host work between them
// could leave it behind real time, until the next reading.
WallClock::Time WallClock::Spend(Duration cost) {
  Time real = lastReal_;
  const Time reached = std::max(real, spent_) + cost;
  spent_ = reached;
  const Duration allowed = reached < graceEnd_ ? LeadLimit : MaxLead;
  if (reached - real > allowed) {
    real = Real();
    if (reached - real > allowed) CatchUp(reached, reached - real);
    return Now();
  }
  if (++spendsUnread_ < ReadEvery) return reached;
  return Now();
}

// Real time catches up in a wait that host input ends as any other wait does: a byte that
// arrives meanwhile is answered without waiting out the lead.
void WallClock::CatchUp(Time reached, Duration lead) {
  WriteHeld();
  const OsWait::Leave leave = caughtInput_ ? OsWait::Leave::Reported : OsWait::Leave::None;
  if (wait_.Wait(lead, leave)) {
    graceEnd_ = reached + AnswerGrace;
    caughtInput_ = true;
  }
}

void WallClock::WaitUntil(Time deadline) {
  WriteHeld();  // may ask for an earlier end of the wait
  deadline = std::min(deadline, wakeAt_);
  // Waiting lets real time catch up with machine time, so the deadline is one of real time.
  // A deadline already passed still polls once, so that what the descriptors report is known.
  std::optional<Duration> timeout;
  if (deadline != Time::max()) timeout = deadline - Real();
  caughtInput_ = false;
  if (wait_.Wait(timeout)) graceEnd_ = Now() + AnswerGrace;
  wakeAt_ = Time::max();
}

void WallClock::Wake() {
  wait_.Wake();
}

void WallClock::WakeAt(Time at) {
  wakeAt_ = std::min(wakeAt_, at);
}

void WallClock::WriteBeforeWait(HeldOutput& held) {
  if (std::find(held_.begin(), held_.end(), &held) == held_.end()) held_.push_back(&held);
}

void WallClock::Forget(HeldOutput& held) {
  std::erase(held_, &held);
  std::replace(writing_.begin(), writing_.end(), &held, static_cast<HeldOutput*>(nullptr));
}

// Each writer may ask again while writing (the kernel took only part), for the wait after.
void WallClock::WriteHeld() {
  if (held_.empty()) return;
  writing_.swap(held_);
  const Time now = Now();
  for (HeldOutput* held : writing_) {
    if (held) held->WriteHeld(now);
  }
  writing_.clear();
}

}  // namespace dskhub::host
