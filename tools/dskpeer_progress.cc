#include "tools/dskpeer_progress.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/dskpeer_system.h"

namespace dskhub::dskpeer {
namespace {

using std::chrono::duration_cast;

constexpr std::string_view Gap = "  ";
constexpr size_t MinBarCells = 8;  // a narrower bar shows too little to be worth its room

// "27,000".
std::string Grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "0:09", "12:34", "1:02:03".
std::string Clock(std::chrono::seconds span) {
  const long long total = span.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

// The pieces of the line, in the order shown.
enum Piece : size_t { Share, Bytes, Rate, Elapsed, Left, PieceCount };

}  // namespace

std::string ProgressLine(size_t width, size_t bytes, std::optional<size_t> total,
                         pc::Duration elapsed) {
  const size_t room = width == 0 ? 0 : width - 1;
  // The sums are of 64 bits: an hour has more microseconds than a 32-bit size_t holds, and a
  // byte count times 10,000 overflows it from 430 kB.
  const auto micros =
      static_cast<uint64_t>(duration_cast<std::chrono::microseconds>(elapsed).count());
  const uint64_t done = bytes;
  // Each piece in its forms, the longest first; an empty piece is not known yet.
  std::array<std::vector<std::string>, PieceCount> pieces;
  if (total) {
    const uint64_t percent = *total == 0 ? 100 : done * 100 / *total;
    pieces[Share] = {std::to_string(percent) + "%"};
    pieces[Bytes] = {Grouped(bytes) + " of " + Grouped(*total) + " bytes",
                     Grouped(bytes) + " bytes"};
  } else {
    pieces[Bytes] = {Grouped(bytes) + " bytes", Grouped(bytes)};
  }
  if (micros > 0) {
    const uint64_t tenths = done * 10'000 / micros;  // of kB/s
    pieces[Rate] = {std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " kB/s"};
  }
  pieces[Elapsed] = {Clock(duration_cast<std::chrono::seconds>(elapsed)) + " elapsed"};
  if (total && bytes > 0 && micros > 0) {
    const uint64_t remaining = *total > bytes ? *total - bytes : 0;
    // Rounded up: a transfer shows "0:00 left" only when it is done.
    const uint64_t seconds = (remaining * (micros / 1000) + done * 1000 - 1) / (done * 1000);
    pieces[Left] = {Clock(std::chrono::seconds(seconds)) + " left"};
  }

  // Taken in the order of their use, each in its longest form that fits; the bar takes the
  // room that is left.
  constexpr std::array<Piece, PieceCount> Priority = {Share, Bytes, Left, Rate, Elapsed};
  std::array<std::optional<std::string>, PieceCount> shown;
  size_t used = 0;
  for (const Piece piece : Priority) {
    const size_t gap = used == 0 ? 0 : Gap.size();
    for (const std::string& form : pieces[piece]) {
      if (used + gap + form.size() > room) continue;
      shown[piece] = form;
      used += gap + form.size();
      break;
    }
  }
  std::string line;
  const size_t gap = used == 0 ? 0 : Gap.size();
  if (total && room - used >= MinBarCells + 2 + gap) {
    const size_t cells = room - used - 2 - gap;
    const size_t full =
        *total == 0 ? cells : static_cast<size_t>(std::min<uint64_t>(cells, done * cells / *total));
    line = "[" + std::string(full, '#') + std::string(cells - full, '.') + "]";
  }
  for (const std::optional<std::string>& piece : shown) {
    if (!piece) continue;
    if (!line.empty()) line += Gap;
    line += *piece;
  }
  return line;
}

std::optional<Terminal> Terminal::StandardError() {
  if (!system::IsTerminal(stderr)) return std::nullopt;
  Terminal terminal;
  terminal.write = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  terminal.columns = [] { return system::TerminalColumns(stderr); };
  terminal.now = [] {
    return duration_cast<pc::Time>(std::chrono::steady_clock::now().time_since_epoch());
  };
  return terminal;
}

ProgressBar::ProgressBar(std::optional<size_t> total, std::optional<Terminal> terminal)
    : total_(total), terminal_(std::move(terminal)) {
  if (terminal_) start_ = terminal_->now();
}

void ProgressBar::Update(size_t bytes) {
  bytes_ = bytes;
  if (!terminal_) return;
  const pc::Time now = terminal_->now();
  if (lastDraw_ && now - *lastDraw_ < RedrawInterval) return;
  Draw(now);
}

void ProgressBar::Finish() {
  if (!terminal_ || !lastDraw_) return;
  Draw(terminal_->now());
  terminal_->write("\n");
}

void ProgressBar::Draw(pc::Time now) {
  lastDraw_ = now;
  const size_t columns = terminal_->columns();
  const size_t width = columns == 0 ? DefaultColumns : columns;
  std::string line = ProgressLine(width, bytes_, total_, now - start_);
  // Blanks over what a longer line drawn before left behind.
  line.resize(width - 1, ' ');
  terminal_->write("\r" + line);
}

}  // namespace dskhub::dskpeer
