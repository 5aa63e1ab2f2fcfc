// The platform-neutral part of SignalBridge: the requests to end and the ESC they ask for.
// signals_posix.cc and win32_signals.cc install the handlers.
#include "host/signals.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "host/restore.h"
#include "host/signal_requests.h"

namespace dskhub::host {
namespace {

std::atomic<pc::Clock*> wakeClock{nullptr};
std::atomic<int> received{0};
std::atomic<int> escapesPending{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pc::Clock*>::is_always_lock_free);

}  // namespace

namespace signal_requests {

void SetClock(pc::Clock* clock) {
  wakeClock.store(clock);
}

bool Ending() {
  if (received.fetch_add(1) >= 1) return false;
  escapesPending.fetch_add(1);
  if (pc::Clock* clock = wakeClock.load()) clock->Wake();
  return true;
}

}  // namespace signal_requests

bool SignalBridge::TakeEscapeRequest() {
  int pending = escapesPending.load();
  while (pending > 0) {
    if (escapesPending.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

void RestoreOnTerminate() {
  std::set_terminate([] {
    restore::RunAll();
    std::abort();
  });
}

}  // namespace dskhub::host
