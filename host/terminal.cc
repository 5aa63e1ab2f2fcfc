#include "host/terminal.h"

#include <algorithm>
#include <string>

#include "host/poll_events.h"
#include "host/signals.h"

namespace dskhub::host {
namespace {
constexpr char Bell = '\a';
constexpr char Backspace = '\b';
constexpr uint8_t FirstPrintable = 0x20;
constexpr uint8_t Delete = 0x7F;

}  // namespace

void TerminalKeyboard::Asked() {
  if (asked_) asked_();
}

std::optional<pc::Keystroke> TerminalKeyboard::Poll() {
  if (SignalBridge::TakeEscapeRequest()) {
    if (signalled_) signalled_();
    return pc::KeyEscape;
  }
  // The program asks for keys far more often than the machine waits: input is looked for once
  // after each wait that saw some, not with a system call at every ask.
  if (readInput_ && !decoder_.HasKey() && inputReady_(watcher_, watched_)) ReadKeys();
  // Undelivered keys stop the watch, so a full BIOS buffer cannot keep waking the clock.
  std::optional<pc::Keystroke> key;
  if (decoder_.HasKey()) key = decoder_.TakeKey();
  if (readInput_) watch_.Set(watched_, decoder_.HasKey() ? 0 : POLLIN);
  return key;
}

TerminalScreen::TerminalScreen(int fd, bool terminal, int messageFd) : terminal_(terminal) {
  if (fd >= 0) output_.emplace(fd, BacklogLimit, "screen output", terminal ? "\r\n" : "\n");
  messagesOnScreen_ = fd >= 0 && messageFd >= 0 && SameSink(fd, messageFd);
  if (messageFd >= 0 && !messagesOnScreen_)
    messages_.emplace(messageFd, BacklogLimit, "messages", IsTerminal(messageFd) ? "\r\n" : "\n");
}

TerminalScreen::~TerminalScreen() {
  Flush();
  const auto deadline = std::chrono::steady_clock::now() + DrainLimit;
  if (output_) output_->Drain(DrainLimit);
  if (messages_)
    messages_->Drain(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), {})));
}

void TerminalScreen::Message(std::string_view line) {
  if (messages_) return messages_->Write(line);
  if (!messagesOnScreen_) return;
  Flush();
  if (openLine_.empty()) return output_->Write(line);
  output_->Write(std::string(terminal_ ? "\r\n" : "\n") + std::string(line) + openLine_);
}

void TerminalScreen::Write(std::string_view text) {
  if (!output_) return;
  const size_t from = gathered_.size();
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if ((byte >= FirstPrintable && byte < Delete) || c == Backspace || c == Bell) {
      gathered_ += c;
    } else {
      static constexpr char Hex[] = "0123456789ABCDEF";
      gathered_ += {'\\', 'x', Hex[byte >> 4], Hex[byte & 0x0F]};
    }
  }
  if (messagesOnScreen_) {
    for (size_t i = from; i < gathered_.size(); ++i) {
      if (gathered_[i] != Bell) openLine_ += gathered_[i];  // shown again, it rings no more
    }
    if (openLine_.size() > OpenLineLimit) openLine_.erase(0, openLine_.size() - OpenLineLimit);
  }
  if (gathered_.size() >= GatherLimit) Flush();
}

void TerminalScreen::EndLine() {
  if (!output_) return;
  gathered_ += terminal_ ? "\r\n" : "\n";
  openLine_.clear();
  Flush();
}

void TerminalScreen::Flush() {
  if (output_) {
    output_->Write(gathered_);
    gathered_.clear();
    output_->Retry();
  }
  if (messages_) messages_->Retry();
}

void TerminalScreen::FlushBeforeWait() {
  if (watcher_) {
    watcher_->WriteBeforeWait(*this);
  } else {
    Flush();
  }
}

void TerminalScreen::WaitWith(FdWatcher* watcher) {
  if (watcher_) watcher_->Forget(*this);
  watcher_ = watcher;
}

void TerminalScreen::Ring() {
  if (!output_) return;
  gathered_ += Bell;
  Flush();
}

void TerminalBell::ToneStarted(uint32_t, pc::Time) {
  if (enabled_) screen_.Ring();
}

}  // namespace dskhub::host
