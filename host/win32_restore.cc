/*
 * Keeps a fixed table of console handles with the modes to put back; RunAll() sets the mode of
 * each taken slot and then restores the open serial ports. Slots stay taken after RunAll(), and
 * Forget() frees one for reuse.
 */
#include <windows.h>

#include <atomic>

#include "host/restore.h"
#include "host/win32_serial_device.h"

namespace dskhub::host::restore {
namespace {

constexpr int SlotCount = 8;

struct Slot {
  std::atomic<bool> taken{false};
  HANDLE console = nullptr;
  DWORD mode = 0;
};

Slot slots[SlotCount];

}  // namespace

int RememberConsoleMode(void* console, unsigned long mode) {
  for (int i = 0; i < SlotCount; ++i) {
    if (slots[i].taken.load()) continue;
    slots[i].console = console;
    slots[i].mode = mode;
    slots[i].taken.store(true);  // published last: a handler sees a whole slot
    return i;
  }
  // The table is full; Forget() ignores this -1.
  return -1;
}

void Forget(int slot) {
  if (slot >= 0 && slot < SlotCount) slots[slot].taken.store(false);
}

void RunAll() noexcept {
  for (Slot& slot : slots) {
    if (slot.taken.load()) ::SetConsoleMode(slot.console, slot.mode);
  }
  Win32SerialDevice::RestoreAllOpen();
}

}  // namespace dskhub::host::restore
