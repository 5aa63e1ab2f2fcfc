// The Windows side of host/terminal.h: the console's input mode made raw and restored, and the
// keyboard read through the console input API. Key events become the bytes and escape
// sequences a terminal sends for them, fed to the same KeyDecoder as on POSIX, so that ESC
// and the extended keys reach the program with the same scan codes; ESC itself is a key of
// its own here and never waits for a sequence.
#include <io.h>
#include <windows.h>

#include <array>

#include "host/poll_events.h"
#include "host/restore.h"
#include "host/terminal.h"
#include "host/win32_keys.h"
#include "host/win32_system.h"

namespace dskhub::host {
namespace {

// Keys decoded but not yet taken by the BIOS; the console is not read beyond this.
constexpr size_t KeyBacklog = 64;
constexpr DWORD RecordChunk = 64;

HANDLE ConsoleOf(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool IsTerminal(int fd) {
  return ConsoleOf(fd) != nullptr;
}

// A console has no background: the process that has it may read it.
bool IsForegroundTerminal(int fd) {
  return IsTerminal(fd);
}

bool SameSink(int a, int b) {
  const HANDLE one = reinterpret_cast<HANDLE>(::_get_osfhandle(a));
  const HANDLE other = reinterpret_cast<HANDLE>(::_get_osfhandle(b));
  if (one == INVALID_HANDLE_VALUE || other == INVALID_HANDLE_VALUE) return false;
  if (one == other) return true;
  if (IsTerminal(a) && IsTerminal(b)) return true;  // one console per process
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!::GetFileInformationByHandle(one, &first) || !::GetFileInformationByHandle(other, &second))
    return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Raw input: no line editing, no echo, no mouse or window events, and no quick-edit
// selection (which would stop the program's output while it lasts); Ctrl+C stays the
// control event that SignalBridge turns into ESC.
TerminalGuard::TerminalGuard(int fd) : fd_(fd) {
  const HANDLE console = ConsoleOf(fd_);
  DWORD saved = 0;
  if (!console || !::GetConsoleMode(console, &saved)) return;
  saved_ = saved;
  DWORD mode = saved;
  mode &= ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
            ENABLE_QUICK_EDIT_MODE | ENABLE_VIRTUAL_TERMINAL_INPUT);
  mode |= ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS;
  slot_ = restore::RememberConsoleMode(console, saved);
  raw_ = ::SetConsoleMode(console, mode) != 0;
}

TerminalGuard::~TerminalGuard() {
  if (slot_ < 0) return;
  if (const HANDLE console = ConsoleOf(fd_)) ::SetConsoleMode(console, saved_);
  restore::Forget(slot_);
}

TerminalKeyboard::TerminalKeyboard(int fd, bool readInput, FdWatcher& watcher)
    : fd_(fd),
      readInput_(readInput && ConsoleOf(fd) != nullptr),
      watched_(readInput_ ? FromHandle(ConsoleOf(fd)) : -1),
      watcher_(watcher),
      watch_(watcher) {
  if (readInput_) watch_.Set(watched_, POLLIN);
}

// A key press is whole in its record: nothing waits for the rest of a sequence.
void TerminalKeyboard::ReadKeys() {
  ReadAvailable(0);
}

// Takes every input record waiting (the console's handle stays signalled while any does),
// up to KeyBacklog keys; key releases, mouse, focus and window events are passed over.
bool TerminalKeyboard::ReadAvailable(int /*waitMs*/) {
  const HANDLE console = ConsoleOf(fd_);
  if (!console) return false;
  bool got = false;
  std::array<INPUT_RECORD, RecordChunk> records;
  for (size_t keys = 0; keys < KeyBacklog;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(console, &waiting) || waiting == 0) break;
    DWORD read = 0;
    if (!::ReadConsoleInputW(console, records.data(), std::min(waiting, RecordChunk), &read) ||
        read == 0)
      break;
    for (DWORD i = 0; i < read; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
      for (WORD repeat = 0; repeat < std::max<WORD>(event.wRepeatCount, 1); ++repeat) {
        if (!FeedConsoleKey(decoder_, event.wVirtualKeyCode, event.uChar.UnicodeChar)) break;
        ++keys;
        got = true;
      }
    }
  }
  return got;
}

}  // namespace dskhub::host
