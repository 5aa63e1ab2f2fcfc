// The one clock interface behind machine time. The host's WallClock (real use) follows its
// monotonic clock and sleeps in the operating system's wait; SimClock (tests) moves time only
// when every participant waits, then jumps to the earliest deadline. A clock and all that runs
// on it belong to one thread.
#pragma once

#include "pc/time.h"

namespace dskhub::pc {

class Clock {
 public:
  virtual ~Clock() = default;

  // Current machine time.
  virtual Time Now() const = 0;
  // The calling participant did work that takes `cost` of machine time (a port access).
  // Returns Now() after it.
  virtual Time Spend(Duration cost) = 0;
  // Blocks the calling participant until `deadline` or until Wake(); a deadline in the past
  // returns at once. Spurious early returns are allowed: callers re-check their condition.
  virtual void WaitUntil(Time deadline) = 0;
  // Ends the current or next WaitUntil early. Called on the clock's thread, and on the wall
  // clock also from a signal handler.
  virtual void Wake() = 0;
};

}  // namespace dskhub::pc
