#include "host/wake_policy.h"

#include "host/poll_events.h"

#include <algorithm>
#include <utility>

namespace dskhub::host {

bool WakePolicy::ReadDue(pc::Time now, const std::optional<FdWatcher::Report>& report) {
  if (now < holdUntil_) return false;
  bool due = true;
  if (report) {
    if (report->wait != seenWait_) {
      seenWait_ = report->wait;
      due = !inputWatched_ || (report->revents & ~POLLOUT) != 0;
      lastCheck_ = now;  // a poll that saw nothing counts as a look
    } else {
      due = now - lastCheck_ >= MinHold();
    }
  }
  if (due) lastCheck_ = now;
  return due;
}

void WakePolicy::Wrote(size_t bytes, pc::Time now) {
  if (std::exchange(answerStarting_, false)) answerStart_ = now;
  drained_ = std::max(drained_, now) + static_cast<int64_t>(bytes) * frame_;
}

bool WakePolicy::WriteDue(pc::Time now, const std::optional<FdWatcher::Report>& report) {
  if (!report) return true;
  if (report->wait != writeSeenWait_) {  // after a wait: nothing is held over the next
    writeSeenWait_ = report->wait;
    return true;
  }
  return now - answerStart_ >= MinHold() && drained_ - now <= MinHold();
}

void WakePolicy::Read(size_t bytes, pc::Time now) {
  if (bytes == 0) return;
  // Output in between (an answer) or a pause ends a burst; a hold's own wait does not, nor
  // does a late read whose bytes could have filled the time since the last.
  const pc::Duration gap = now - lastInput_;
  const bool paused =
      gap > hold_ + MinHold() + frame_ && gap > static_cast<int64_t>(bytes) * frame_ + MinHold();
  if (sentSinceInput_ || paused) {
    // After an answer the measure is all that came since the one before, pauses and all.
    lastBurst_ = sentSinceInput_ ? std::exchange(sinceAnswer_, 0) : burst_;
    burst_ = 0;
  }
  burst_ += bytes;
  sinceAnswer_ += bytes;
  lastInput_ = now;
  sentSinceInput_ = false;
  hold_ = HoldFor(burst_, lastBurst_, frame_);
  holdUntil_ = now + hold_;
}

pc::Duration WakePolicy::HoldFor(size_t bytes, size_t lastBytes, pc::Duration frame) {
  const pc::Duration minHold = MinHoldCharacters * frame;
  if (bytes <= lastBytes) {
    const pc::Duration left = static_cast<int64_t>(lastBytes - bytes) * frame;
    if (left < minHold) return pc::Duration::zero();
    return left - std::max(left / 16, frame);
  }
  return static_cast<int64_t>(bytes) * frame >= 2 * minHold ? minHold : pc::Duration::zero();
}

}  // namespace dskhub::host
