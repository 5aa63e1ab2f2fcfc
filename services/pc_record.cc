#include "services/pc_record.h"

#include <algorithm>

#include "services/entry_attributes.h"

namespace dskhub::services::pc_record {
namespace {

constexpr size_t LineWidth = 26;   // the column after which a right-aligned size ends
constexpr size_t SizeColumn = 17;  // the file size starts here at the earliest

std::string QuotedEntry(char kind, const ShortString& name) {
  std::string text{kind, ' ', '"'};
  text += name.view();
  text += '"';
  return text;
}

void PadTo(std::string& text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
}

}  // namespace

std::string LineText(const ShortString& name, uint8_t attributes, uint32_t size) {
  std::string text;
  if (attributes & AttrDirectory) {
    text = QuotedEntry('D', name);
    PadTo(text, LineWidth);
  } else if (attributes & AttrVolumeLabel) {
    text = QuotedEntry('L', name);
    PadTo(text, LineWidth);
  } else {
    text = QuotedEntry('F', name);
    PadTo(text, SizeColumn);
    const std::string digits = std::to_string(size);
    PadTo(text, LineWidth - std::min(LineWidth, digits.size()));
    text += digits;
  }
  text += LineEnd;
  return text;
}

std::string Record(const ShortString& name, uint8_t attributes, uint32_t size) {
  std::string record{static_cast<char>(attributes)};
  for (int shift = 0; shift < 32; shift += 8) record += static_cast<char>((size >> shift) & 0xFF);
  return record + LineText(name, attributes, size);
}

}  // namespace dskhub::services::pc_record
