// The disk-style listing as the C64 holds it: a BASIC program image (load address, then lines
// of link, line number, text and 00h, then a 0000h link), parsed and rendered as LIST shows it.
// Used by dskpeer and by the protocol tests of the listing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "peer/result.h"

namespace dskhub::peer {

struct BasicLine {
  uint16_t link = 0;
  uint16_t number = 0;
  std::vector<uint8_t> text;  // without the ending 00h
};

struct BasicProgram {
  uint16_t loadAddress = 0;
  std::vector<BasicLine> lines;
};

// Reads the lines in order up to the 0000h link. The links are not followed as addresses
// (a listing's links are placeholders the C64 recomputes when it loads the program).
// A truncated image, a line without its 00h or bytes after the end link are BadProgram.
Result<BasicProgram> ParseBasicProgram(std::span<const uint8_t> image);

// How LIST output shows the control codes in a line.
enum class ControlStyle : uint8_t {
  Braces,  // "{rvs on}" for reverse-on, "{$xx}" for any other non-printable byte
  Ansi,    // reverse-on as the terminal's reverse video, reset at the end of the line
};

// The text LIST prints: per line the line number, a space, the text, "\n". Printable bytes
// (20h to 7Eh) appear as their ASCII characters. The text holds no BASIC tokens, so any byte
// outside that range is shown as a control code.
std::string ListProgram(const BasicProgram& program, ControlStyle style = ControlStyle::Braces);

}  // namespace dskhub::peer
