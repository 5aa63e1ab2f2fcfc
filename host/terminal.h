// The host terminal as the virtual PC's console: TerminalGuard puts standard input in raw
// mode and restores it on every way out; TerminalKeyboard turns what is typed (and the ESC
// that a signal requests) into keystrokes; TerminalScreen shows the program's text, harmless
// to the terminal and never waiting for it; TerminalBell rings the bell when a tone starts.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/fd.h"
#include "host/key_decoder.h"
#include "pc/console_devices.h"

namespace dskhub::host {

// True when `fd` is a terminal and this process is in its foreground: a process in the
// background (of a shell, or started by a service manager with a terminal) neither reads it nor
// changes its settings, which would stop it (SIGTTIN, SIGTTOU) or disturb the shell's.
// On Windows: whether `fd` is a console.
bool IsForegroundTerminal(int fd);
// Whether `fd` is a terminal (on Windows a console).
bool IsTerminal(int fd);
// Both descriptors lead to the same terminal, pipe or file.
bool SameSink(int a, int b);

class TerminalGuard {
 public:
  // Raw mode on `fd` when it is a terminal this process has in the foreground; nothing
  // otherwise. Ctrl+C still raises SIGINT.
  explicit TerminalGuard(int fd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  bool raw() const { return raw_; }

 private:
  int fd_;
  bool raw_ = false;
#ifdef _WIN32
  unsigned long saved_ = 0;  // the console input's mode
#else
  termios saved_{};
#endif
  int slot_ = -1;
};

class TerminalKeyboard final : public pc::Keyboard {
 public:
  // A follow-up byte within this time continues an escape sequence; otherwise ESC is alone.
  static constexpr int EscapeWindowMs = 30;

  // Reads `fd` when `readInput` (a terminal); otherwise only signal requests produce keys.
  TerminalKeyboard(int fd, bool readInput, FdWatcher& watcher);
  std::optional<pc::Keystroke> Poll() override;
  void Asked() override;

  // `asked` runs whenever the program asks for a key; `signalled` when a signal's ESC is
  // handed out, before the program sees it.
  void OnAsked(std::function<void()> asked) { asked_ = std::move(asked); }
  void OnSignalled(std::function<void()> signalled) { signalled_ = std::move(signalled); }

 private:
  // Reads what waits, until the decoder holds a whole key or nothing more waits.
  void ReadKeys();
  // Reads what is waiting; with `wait`, waits up to the escape window for a first byte.
  bool ReadAvailable(int waitMs);

  int fd_;
  bool readInput_;
  int watched_ = -1;  // what the watch waits on: fd_, on Windows the console's input handle
  FdWatcher& watcher_;
  WatchedFd watch_;
  ReportedReady inputReady_;
  KeyDecoder decoder_;
  std::function<void()> asked_;
  std::function<void()> signalled_;
};

// The program's text is its own, but the host decides how it shows: a control byte other
// than backspace and bell, and a byte from 7Fh up, shows as \xNN (ESC as \x1B, a CR inside a
// name as \x0D), so a name from the C64 can neither drive the terminal nor begin a line of
// its own. The line ends are the console's own (EndLine): CR LF on a terminal (raw mode),
// "\n" otherwise. Text is gathered and offered at each line end, at GatherLimit bytes, on
// Flush() (the machine calls it before long, and again while output waits for the reader)
// and when the screen goes away, which gives the reader up to DrainLimit to take the rest.
// A reader that does not read never holds the machine up: beyond BacklogLimit waiting bytes
// the output is dropped, with one notice (see BoundedOutput). The host's own messages, given
// a descriptor for them (standard error), go out the same way, each as it comes. When that is
// where the screen goes too (one terminal, one file), a message never splits a line of the
// program's: one that comes while a line is open starts on a line of its own, and the open
// line is shown again after it, whole, to go on from there.
class TerminalScreen final : public pc::Screen, public HeldOutput {
 public:
  static constexpr size_t GatherLimit = 4096;
  static constexpr size_t BacklogLimit = 64 * 1024;
  static constexpr std::chrono::milliseconds DrainLimit{1000};
  // The end of an open line that is shown again after a message.
  static constexpr size_t OpenLineLimit = 1024;

  // `fd` -1: the program's screen is shown nowhere (the messages still go out).
  TerminalScreen(int fd, bool terminal, int messageFd = -1);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Write(std::string_view text) override;
  void EndLine() override;
  bool Holding() const override {
    return !gathered_.empty() || (output_ && output_->Waiting()) ||
           (messages_ && messages_->Waiting());
  }
  void Flush() override;
  // Through `watcher`, when given: the machine's waits it writes before (none: at once).
  void FlushBeforeWait() override;
  void WriteHeld(pc::Time /*now*/) override { Flush(); }
  void WaitWith(FdWatcher* watcher);
  // The terminal's bell, after the text before it.
  void Ring();
  // One whole message, with its line end, on the message descriptor.
  void Message(std::string_view line);

 private:
  bool terminal_;
  std::string gathered_;
  std::string openLine_;  // the shown text of the line not yet ended, OpenLineLimit at most
  std::optional<BoundedOutput> output_;
  std::optional<BoundedOutput> messages_;  // none when they share the screen's output
  bool messagesOnScreen_ = false;
  FdWatcher* watcher_ = nullptr;
};

class TerminalBell final : public pc::Speaker {
 public:
  // Rings on `screen` only when `enabled` (the output is a terminal).
  TerminalBell(TerminalScreen& screen, bool enabled) : screen_(screen), enabled_(enabled) {}
  void ToneStarted(uint32_t hertz, pc::Time at) override;
  void ToneStopped(pc::Time /*at*/) override {}

 private:
  TerminalScreen& screen_;
  bool enabled_;
};

}  // namespace dskhub::host
