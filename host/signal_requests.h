// What the platform's handlers of ending requests share (POSIX signals, Windows console
// control events): the count of requests, the ESC each first one asks for, and the clock to
// wake. Async-signal-safe, and safe from any thread.
#pragma once

#include "pc/clock.h"

namespace dskhub::host::signal_requests {

// The clock a request wakes (nullptr: none).
void SetClock(pc::Clock* clock);
// A request to end has come: true for the first, which asks for ESC at the program's next
// wait and wakes the clock; false for a later one, after which the caller restores the host
// and ends the process at once.
bool Ending();

}  // namespace dskhub::host::signal_requests
