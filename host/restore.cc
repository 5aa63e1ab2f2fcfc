/*
 * Keeps a fixed table of undo records that a signal handler can walk without allocating or
 * locking: registering fills a free slot, Forget() frees it, and RunAll() undoes whatever is still
 * marked.
 */
#include "host/restore.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace dskhub::host::restore {
namespace {

constexpr int SlotCount = 8;
constexpr size_t MaxPath = 256;

enum class Kind : int { Free, Termios, Symlink };

struct Slot {
  volatile sig_atomic_t kind = static_cast<int>(Kind::Free);
  int fd = -1;
  termios saved{};
  char path[MaxPath] = {};
};

Slot slots[SlotCount];

int Claim(Kind kind, auto&& fill) {
  for (int i = 0; i < SlotCount; ++i) {
    if (slots[i].kind != static_cast<int>(Kind::Free)) continue;
    fill(slots[i]);
    slots[i].kind = static_cast<int>(kind);  // published last: a signal sees a whole slot
    return i;
  }
  return -1;
}

}  // namespace

// The descriptor is borrowed, not duplicated: call Forget() before closing it, or RunAll() could
// apply these settings to whatever reuses the number.
int RememberTermios(int fd, const termios& saved) {
  return Claim(Kind::Termios, [&](Slot& slot) {
    slot.fd = fd;
    slot.saved = saved;
  });
}

int RememberSymlink(const char* path) {
  // At most 255 characters fit beside the terminator; a longer path gets -1, as with a full table.
  if (std::strlen(path) >= MaxPath) return -1;
  return Claim(Kind::Symlink, [&](Slot& slot) { std::strcpy(slot.path, path); });
}

void Forget(int slot) {
  // The -1 of a failed registration is ignored, so owners need not check for it.
  if (slot >= 0 && slot < SlotCount) slots[slot].kind = static_cast<int>(Kind::Free);
}

void RunAll() noexcept {
  for (Slot& slot : slots) {
    if (slot.kind == static_cast<int>(Kind::Termios)) {
      ::tcsetattr(slot.fd, TCSANOW, &slot.saved);
    } else if (slot.kind == static_cast<int>(Kind::Symlink)) {
      ::unlink(slot.path);
    }
  }
}

}  // namespace dskhub::host::restore
