#include "pc/memory.h"

#include <algorithm>
#include <cstdio>

namespace dskhub::pc {

std::string FarPtr::ToString() const {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

Memory::Memory()
    : storage_(std::make_unique<std::array<uint8_t, Size>>()), bytes_(storage_->data()) {
  storage_->fill(0);
}

uint32_t Memory::Read32(FarPtr at) const {
  return Read16(at) | (uint32_t{Read16(at + 2)} << 16);
}

void Memory::Write32(FarPtr at, uint32_t value) {
  Write16(at, static_cast<uint16_t>(value));
  Write16(at + 2, static_cast<uint16_t>(value >> 16));
}

void Memory::ReadBlock(FarPtr at, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes_[(at.Linear() + i) % Size];
}

void Memory::WriteBlock(FarPtr at, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size(); ++i) bytes_[(at.Linear() + i) % Size] = in[i];
}

void Memory::Fill(FarPtr at, size_t count, uint8_t value) {
  for (size_t i = 0; i < count; ++i) bytes_[(at.Linear() + i) % Size] = value;
}

std::string Memory::ReadCString(FarPtr at, size_t limit, bool* terminated) const {
  std::string text;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t c = bytes_[(at.Linear() + i) % Size];
    if (c == 0) {
      if (terminated) *terminated = true;
      return text;
    }
    text.push_back(static_cast<char>(c));
  }
  if (terminated) *terminated = false;
  return text;
}

void Memory::WriteCString(FarPtr at, std::string_view text) {
  WriteBlock(at, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  bytes_[(at.Linear() + text.size()) % Size] = 0;
}

FarPtr Memory::Vector(uint8_t n) const {
  const FarPtr entry{0, static_cast<uint16_t>(n * 4)};
  return {Read16(entry + 2), Read16(entry)};
}

void Memory::SetVector(uint8_t n, FarPtr handler) {
  const FarPtr entry{0, static_cast<uint16_t>(n * 4)};
  Write16(entry, handler.offset);
  Write16(entry + 2, handler.segment);
}

}  // namespace dskhub::pc
