// SIGINT, SIGTERM and SIGHUP as requests to end; SIGPIPE, SIGTTOU and SIGTTIN ignored.
#include <signal.h>
#include <unistd.h>

#include "host/restore.h"
#include "host/signal_requests.h"
#include "host/signals.h"

namespace dskhub::host {
namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Exit status of a process ended by signal n, as shells report it.
constexpr int SignalExitBase = 128;

void OnSignal(int signal) {
  if (signal_requests::Ending()) return;
  restore::RunAll();
  ::_exit(SignalExitBase + signal);
}

}  // namespace

SignalBridge::SignalBridge(pc::Clock& clock) {
  signal_requests::SetClock(&clock);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : EndingSignals) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a vanished peer shows as EPIPE on its descriptor
}

SignalBridge::~SignalBridge() {
  for (int signal : EndingSignals) ::signal(signal, SIG_DFL);
  signal_requests::SetClock(nullptr);
}

void IgnoreTerminalStops() {
  for (int signal : {SIGTTOU, SIGTTIN}) ::signal(signal, SIG_IGN);
}

}  // namespace dskhub::host
