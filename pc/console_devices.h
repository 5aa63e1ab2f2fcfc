// The console devices the virtual PC's BIOS drives: a keyboard source, a text screen sink and
// the speaker. Host bridges implement them for a terminal; tests use scripted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/time.h"

namespace dskhub::pc {

// One keystroke as the BIOS buffer stores it; extended keys carry character 00h or E0h.
struct Keystroke {
  uint8_t scanCode = 0;
  uint8_t character = 0;
};

inline constexpr Keystroke KeyEscape{0x01, 0x1B};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next keystroke typed, if any; never blocks.
  virtual std::optional<Keystroke> Poll() = 0;
  // The program asks the BIOS for a keystroke (INT 16h): it is in a wait that a key may end.
  virtual void Asked() {}
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Text as the program writes it, without its line ends (see EndLine).
  virtual void Write(std::string_view text) = 0;
  // The console's own line end ("end the line"), distinct from CR and LF bytes inside a text:
  // a host screen shows those as text, so that a name cannot begin a line of its own.
  virtual void EndLine() { Write("\r\n"); }
  // INT 10h set mode: the screen is cleared by a mode change.
  virtual void SetMode(uint8_t /*mode*/) {}
  // A sink may gather text (a host terminal writes a line or a busy stretch at once); the
  // machine flushes what it holds before long, see Machine::ConsoleHoldLimit.
  virtual bool Holding() const { return false; }
  virtual void Flush() {}
  // Flush(), just before the machine's next wait and after what the lines hold there, where
  // the sink can be told of that wait (a host screen on the wall clock); at once otherwise.
  virtual void FlushBeforeWait() { Flush(); }
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void ToneStarted(uint32_t hertz, Time at) = 0;
  virtual void ToneStopped(Time at) = 0;
};

}  // namespace dskhub::pc
