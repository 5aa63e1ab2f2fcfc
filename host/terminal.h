// The host terminal as the virtual PC's console: TerminalGuard puts standard input in raw
// mode and restores it on every way out; TerminalKeyboard turns what is typed (and the ESC
// that a signal requests) into keystrokes; TerminalScreen writes the program's text with the
// line ends the output expects; TerminalBell rings the bell when a tone starts.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "host/fd.h"
#include "host/key_decoder.h"
#include "pc/console.h"

namespace dskhub::host {

class TerminalGuard {
 public:
  // Raw mode on `fd` when it is a terminal; nothing otherwise. Ctrl+C still raises SIGINT.
  explicit TerminalGuard(int fd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  bool raw() const { return raw_; }

 private:
  int fd_;
  bool raw_ = false;
  termios saved_{};
  int slot_ = -1;
};

class TerminalKeyboard final : public pc::Keyboard {
 public:
  // A follow-up byte within this time continues an escape sequence; otherwise ESC is alone.
  static constexpr int EscapeWindowMs = 30;

  // Reads `fd` when `readInput` (a terminal); otherwise only signal requests produce keys.
  TerminalKeyboard(int fd, bool readInput, FdWatcher& watcher);
  std::optional<pc::Keystroke> Poll() override;

 private:
  // Reads what is waiting; with `wait`, waits up to the escape window for a first byte.
  bool ReadAvailable(int waitMs);

  int fd_;
  bool readInput_;
  WatchedFd watch_;
  KeyDecoder decoder_;
};

// Text is gathered and written at each line end, at GatherLimit bytes, on Flush() (the
// machine calls it before long) and when the screen goes away.
class TerminalScreen final : public pc::Screen {
 public:
  static constexpr size_t GatherLimit = 4096;

  // `terminal`: CR LF goes out as written; otherwise CR LF becomes "\n".
  TerminalScreen(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Write(std::string_view text) override;
  bool Holding() const override { return !gathered_.empty(); }
  void Flush() override;

 private:
  int fd_;
  bool terminal_;
  bool pendingCr_ = false;
  std::string gathered_;
};

class TerminalBell final : public pc::Speaker {
 public:
  // Rings on `fd` only when `enabled` (the output is a terminal).
  TerminalBell(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}
  void ToneStarted(uint32_t hertz, pc::Time at) override;
  void ToneStopped(pc::Time /*at*/) override {}

 private:
  int fd_;
  bool enabled_;
};

}  // namespace dskhub::host
