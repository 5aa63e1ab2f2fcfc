// Windows' console control events as requests to end, as the signals are on POSIX: Ctrl+C and
// Ctrl+Break as SIGINT, closing the console window, logging off and shutting down as SIGHUP
// and SIGTERM. The handler runs on a thread of the system's: it only counts the request, asks
// for ESC and wakes the clock. A second request restores the host and ends the process at
// once. For a close, logoff or shutdown the system ends the process when the handler returns,
// so the handler waits for the program to end (it ends the process, this thread with it), and
// restores the host itself just before the system's own limit.
#include <windows.h>

#include "host/restore.h"
#include "host/signal_requests.h"
#include "host/signals.h"

namespace dskhub::host {
namespace {

// The exit status of a process ended by Ctrl+C, as the console reports it (STATUS_CONTROL_C_EXIT).
constexpr UINT ControlCExit = 0xC000013A;
// The system ends a process this long after a close event at the earliest (5 s); the handler
// restores the host a little before.
constexpr DWORD CloseGraceMs = 4000;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!signal_requests::Ending()) {
        restore::RunAll();
        ::TerminateProcess(::GetCurrentProcess(), ControlCExit);
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal_requests::Ending();
      ::Sleep(CloseGraceMs);
      restore::RunAll();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

SignalBridge::SignalBridge(pc::Clock& clock) {
  signal_requests::SetClock(&clock);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

SignalBridge::~SignalBridge() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  signal_requests::SetClock(nullptr);
}

// Windows has no job control that stops a process for using its console.
void IgnoreTerminalStops() {}

}  // namespace dskhub::host
