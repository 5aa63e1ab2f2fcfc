#include "peer/listing.h"

#include <algorithm>
#include <optional>

#include "peer/codes.h"

namespace dskhub::peer {
namespace {

constexpr uint8_t ReverseOn = 0x12;
constexpr uint8_t FirstPrintable = 0x20;
constexpr uint8_t LastPrintable = 0x7E;
constexpr uint8_t EndOfLine = 0x00;
constexpr std::string_view AnsiReverse = "\x1b[7m";
constexpr std::string_view AnsiReset = "\x1b[0m";

Error Malformed(const std::string& what, size_t offset) {
  return Error{ErrorKind::BadProgram,
               "listing image: " + what + " at offset " + std::to_string(offset)};
}

// A little-endian word at `offset`, if the image holds it.
std::optional<uint16_t> WordAt(std::span<const uint8_t> image, size_t offset) {
  if (offset + 2 > image.size()) return std::nullopt;
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

std::string ShowControl(uint8_t code, ControlStyle style) {
  if (code == ReverseOn) return style == ControlStyle::Ansi ? std::string(AnsiReverse) : "{rvs on}";
  return "{$" + HexByte(code).substr(2) + "}";
}

}  // namespace

Result<BasicProgram> ParseBasicProgram(std::span<const uint8_t> image) {
  BasicProgram program;
  const std::optional<uint16_t> load = WordAt(image, 0);
  if (!load) return Malformed("no load address", 0);
  program.loadAddress = *load;
  size_t offset = 2;
  for (;;) {
    const std::optional<uint16_t> link = WordAt(image, offset);
    if (!link) return Malformed("missing link", offset);
    if (*link == 0) break;
    const std::optional<uint16_t> number = WordAt(image, offset + 2);
    if (!number) return Malformed("missing line number", offset + 2);
    const auto text = image.begin() + static_cast<ptrdiff_t>(offset + 4);
    const auto end = std::find(text, image.end(), EndOfLine);
    if (end == image.end()) return Malformed("line without its end byte", offset);
    program.lines.push_back(BasicLine{*link, *number, std::vector<uint8_t>(text, end)});
    offset = static_cast<size_t>(end - image.begin()) + 1;
  }
  offset += 2;
  if (offset != image.size()) return Malformed("bytes after the end of the program", offset);
  return program;
}

std::string ListProgram(const BasicProgram& program, ControlStyle style) {
  std::string out;
  for (const BasicLine& line : program.lines) {
    out += std::to_string(line.number);
    out += ' ';
    bool reversed = false;
    for (uint8_t byte : line.text) {
      if (byte >= FirstPrintable && byte <= LastPrintable) {
        out += static_cast<char>(byte);
      } else {
        out += ShowControl(byte, style);
        reversed = reversed || byte == ReverseOn;
      }
    }
    if (reversed && style == ControlStyle::Ansi) out += AnsiReset;
    out += '\n';
  }
  return out;
}

}  // namespace dskhub::peer
