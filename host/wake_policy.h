// WakePolicy: when a host line writes what the program sent and reads what the far end sent,
// so that the machine wakes, and calls the kernel, far less often than once a byte. Each
// HostLine keeps one; the UART and the machine know nothing of it. One rule, in the line's
// character times: a byte waits on the host side only while nobody can be waiting for it yet.
//
//   Output, timed by the far end's clock (real time, which machine time runs some times faster
//   than in a busy stretch): the first byte after input (an answer's start: the far end waits
//   for it) goes out at once. The rest of a busy stretch waits for MinHold after that byte (a
//   packet the program makes at once is whole by then and goes out in one more write), then
//   while the far end still has more than MinHold of what went out before to take at the line's
//   speed, and never over a wait: while any is held the machine's next wait ends at once (before
//   real time has caught up with machine time), and the service after a wait writes it.
//   Input: a burst (input with no output between and no pause longer than the hold in force plus
//   MinHold, which the bytes a read finds do not fill) is expected to be as long as the burst
//   before it, at the line's speed; the first after an answer, as long as all that came between the
//   two answers before (the far end, preempted, may pause inside what it sends: the next is not
//   measured against that pause's tail). While MinHold or more of it is left, the descriptor is
//   read again a sixteenth of what is left before its expected end, and at least a character time
//   before it (a burst that ends sooner waits at most that long; the last byte is never left to a
//   timer, which may end after it came, but read as it comes); with less than MinHold left, or none
//   once the burst is as long as the one before, as the bytes come (a hold counted from a late read
//   would end after them; and after a burst of the expected length the next thing is most often the
//   program's answer, which a hold's timer would wake for in vain). A burst that outlasts the one
//   before, once it is 2 MinHold long, is read every MinHold. An answer ends the burst and its
//   hold: what comes next answers it. In a busy stretch the descriptor is read every MinHold at
//   most; after a wait, only when its poll reported input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/fd.h"
#include "pc/time.h"

namespace dskhub::host {

class WakePolicy {
 public:
  // The shortest hold, in character times.
  static constexpr int MinHoldCharacters = 3;

  // The line's character time (its speed and frame).
  void SetFrame(pc::Duration frame) { frame_ = frame; }
  pc::Duration MinHold() const { return MinHoldCharacters * frame_; }

  // --- Output ---
  // The program sent a byte: true when it goes out at once (its Wrote() then marks the
  // answer's start), false when it is held.
  bool SendAtOnce() {
    if (std::exchange(sentSinceInput_, true)) return false;
    holdUntil_ = {};
    answerStarting_ = true;
    return true;
  }
  // `bytes` went to the kernel at the far end's time `now`, for it to take at the line's speed.
  void Wrote(size_t bytes, pc::Time now);
  // Whether held output goes out at this service, at the far end's time `now`. `report` as
  // for ReadDue; without one, held output goes out at every service.
  bool WriteDue(pc::Time now, const std::optional<FdWatcher::Report>& report);

  // --- Input ---
  // Whether to read the descriptor now. `report`: what the last wait's poll said of it, when
  // known (without one the descriptor is read every time).
  bool ReadDue(pc::Time now, const std::optional<FdWatcher::Report>& report);
  // A read at `now` found `bytes` bytes (none: nothing is held).
  void Read(size_t bytes, pc::Time now);
  // Input is not read, nor watched, before this.
  pc::Time holdUntil() const { return holdUntil_; }
  // The next wait's poll watches the descriptor for input.
  void Watching(bool input) { inputWatched_ = input; }

  // How long to leave the descriptor unread after a read, `bytes` into a burst that follows
  // one of `lastBytes`, at a character time of `frame`.
  static pc::Duration HoldFor(size_t bytes, size_t lastBytes, pc::Duration frame);

 private:
  pc::Duration frame_{};
  bool sentSinceInput_ = false;
  size_t burst_ = 0;        // bytes of the current burst of input
  size_t lastBurst_ = 0;    // bytes of the burst before it
  size_t sinceAnswer_ = 0;  // bytes read since the last answer
  pc::Duration hold_{};     // the hold set by the last read
  pc::Time lastInput_{};    // when input was last read
  pc::Time holdUntil_{};    // the descriptor is not watched for input before this
  pc::Time lastCheck_{};    // when input was last read or reported absent
  bool inputWatched_ = false;
  uint64_t seenWait_ = 0;        // the last wait whose report ReadDue took
  pc::Time drained_{};           // when the far end has taken all that was written
  pc::Time answerStart_{};       // when the last answer's first byte went out
  bool answerStarting_ = false;  // the next write is an answer's first byte
  uint64_t writeSeenWait_ = 0;   // the last wait whose report WriteDue took
};

}  // namespace dskhub::host
