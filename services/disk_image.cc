#include "services/disk_image.h"

#include <algorithm>
#include <string_view>

#include "services/entry_attributes.h"

namespace dskhub::services::disk_image {
namespace {

constexpr uint8_t LinkByte = 0x01;  // every line link is the fixed value 0101h
constexpr uint8_t Quote = 0x22;
constexpr uint8_t ReverseOn = 0x12;
constexpr uint8_t Space = 0x20;
constexpr uint8_t OverflowMark = '!';
constexpr uint16_t LoadAddress = 0x0401;
constexpr uint32_t LineNumberLimit = 0x10000;

constexpr std::string_view DiskTitle = "C64 FILE STATION";
constexpr std::string_view DiskId = "NODE7";
constexpr std::string_view BlocksText = "BLOCKS FULL. HOST-PC    ";

// Screen columns of the opening quote and of the file type as LIST shows an entry line; the
// line number's digits and the space LIST prints after them come before the text.
constexpr size_t QuoteColumn = 5;
constexpr size_t TypeColumn = 24;

size_t DecimalDigits(uint32_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void PadTo(ShortString& text, size_t prefix, size_t column) {
  while (prefix + text.length() < column) text.Append(' ');
}

void PutLineStart(Packet& packet, size_t at, uint32_t lineNumber) {
  packet[at] = LinkByte;
  packet[at + 1] = LinkByte;
  packet[at + 2] = static_cast<uint8_t>(lineNumber & 0xFF);
  packet[at + 3] = static_cast<uint8_t>((lineNumber >> 8) & 0xFF);
}

size_t PutText(Packet& packet, size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
  return at + text.size();
}

}  // namespace

uint32_t BlocksOf(uint32_t size) {
  return size / BlockBytes + (size % BlockBytes != 0 ? 1 : 0);
}

ShortString EntryText(uint32_t blocks, const ShortString& name, uint8_t attributes) {
  const size_t prefix = DecimalDigits(blocks % LineNumberLimit) + 1;
  ShortString text;
  PadTo(text, prefix, QuoteColumn);
  text.Append(static_cast<char>(Quote));
  text.Append(name.view());
  text.Append(static_cast<char>(Quote));
  PadTo(text, prefix, TypeColumn);
  if (blocks >= LineNumberLimit) text.Set(text.length() - 1, OverflowMark);
  if (attributes & AttrDirectory) {
    text.Append("DIR");
  } else if (attributes & AttrVolumeLabel) {
    text.Append("LAB");
  } else {
    text.Append("PRG");
  }
  if (attributes & AttrReadOnly) text.Append('<');
  PadTo(text, 0, EntryTextLength);
  return text;
}

Packet HeaderPacket() {
  Packet packet{};
  packet[0] = LoadAddress & 0xFF;
  packet[1] = LoadAddress >> 8;
  PutLineStart(packet, 2, 0);
  packet[6] = ReverseOn;
  packet[7] = Quote;
  size_t at = PutText(packet, 8, DiskTitle);
  packet[at++] = Quote;
  packet[at++] = Space;
  PutText(packet, at, DiskId);  // the end-of-line zero follows at offset 31
  return packet;
}

Packet EntryPacket(uint32_t blocks, const ShortString& name, uint8_t attributes) {
  Packet packet{};
  PutLineStart(packet, 0, blocks);
  // Names longer than 16 characters never come from a search; cut rather than overrun.
  const ShortString text = EntryText(blocks, name, attributes);
  PutText(packet, 4, text.view().substr(0, EntryTextLength));
  return packet;
}

Packet FooterPacket(uint64_t totalBlocks) {
  Packet packet{};
  PutLineStart(packet, 0, static_cast<uint32_t>(totalBlocks % LineNumberLimit));
  packet[4] = totalBlocks >= LineNumberLimit ? OverflowMark : Space;
  PutText(packet, 5, BlocksText);  // then the end of line and the end link 0000h, all zero
  return packet;
}

}  // namespace dskhub::services::disk_image
