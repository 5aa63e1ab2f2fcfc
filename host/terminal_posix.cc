// The POSIX side of host/terminal.h: termios raw mode, the foreground check, the keyboard
// read through poll() and read().
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "host/restore.h"
#include "host/terminal.h"

namespace dskhub::host {
namespace {
constexpr size_t ReadChunk = 64;
// Keys decoded but not yet taken by the BIOS; the terminal is not read beyond this.
constexpr size_t KeyBacklog = 64;
}  // namespace

bool IsTerminal(int fd) {
  return ::isatty(fd) != 0;
}

bool SameSink(int a, int b) {
  struct stat one {
  }, other{};
  if (::fstat(a, &one) != 0 || ::fstat(b, &other) != 0) return false;
  if (S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode)) return one.st_rdev == other.st_rdev;
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool IsForegroundTerminal(int fd) {
  return ::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp();
}

TerminalGuard::TerminalGuard(int fd) : fd_(fd) {
  if (!IsForegroundTerminal(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
  termios mode = saved_;
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG stays: Ctrl+C is SIGINT
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  mode.c_oflag &= ~OPOST;  // the program writes CR LF itself
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  slot_ = restore::RememberTermios(fd_, saved_);
  raw_ = ::tcsetattr(fd_, TCSANOW, &mode) == 0;
}

TerminalGuard::~TerminalGuard() {
  if (slot_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  restore::Forget(slot_);
}

TerminalKeyboard::TerminalKeyboard(int fd, bool readInput, FdWatcher& watcher)
    : fd_(fd), readInput_(readInput), watched_(fd), watcher_(watcher), watch_(watcher) {
  if (readInput_) watch_.Set(watched_, POLLIN);
}

void TerminalKeyboard::ReadKeys() {
  ReadAvailable(0);
  // A lone ESC waits a moment for the rest of a sequence before it counts as ESC.
  while (decoder_.Pending() && !decoder_.HasKey()) {
    if (!ReadAvailable(EscapeWindowMs)) decoder_.Finish();
  }
}

bool TerminalKeyboard::ReadAvailable(int waitMs) {
  bool got = false;
  std::array<uint8_t, ReadChunk> chunk;
  for (size_t keys = 0; keys < KeyBacklog;) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, got ? 0 : waitMs) <= 0 || !(ready.revents & POLLIN)) break;
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of input: nothing more will be typed.
      readInput_ = false;
      watch_.Set(-1, 0);
      break;
    }
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(chunk[i]);
    keys += static_cast<size_t>(n);
    got = true;
  }
  return got;
}

}  // namespace dskhub::host
