#include "pc/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// Block accesses wrap at 1 MiB: the part before the wrap, then the rest from address 0.
void Memory::ReadBlock(FarPtr at, std::span<uint8_t> out) const {
  uint32_t linear = at.Linear();
  for (size_t done = 0; done < out.size();) {
    const size_t n = BeforeWrap(linear, out.size() - done);
    std::memcpy(out.data() + done, bytes_ + linear, n);
    done += n;
    linear = 0;
  }
}

void Memory::WriteBlock(FarPtr at, std::span<const uint8_t> in) {
  uint32_t linear = at.Linear();
  for (size_t done = 0; done < in.size();) {
    const size_t n = BeforeWrap(linear, in.size() - done);
    std::memcpy(bytes_ + linear, in.data() + done, n);
    done += n;
    linear = 0;
  }
}

void Memory::Fill(FarPtr at, size_t count, uint8_t value) {
  uint32_t linear = at.Linear();
  for (size_t done = 0; done < count;) {
    const size_t n = BeforeWrap(linear, count - done);
    std::memset(bytes_ + linear, value, n);
    done += n;
    linear = 0;
  }
}

std::string Memory::ReadCString(FarPtr at, size_t limit, bool* terminated) const {
  std::string text;
  uint32_t linear = at.Linear();
  while (text.size() < limit) {
    const size_t n = BeforeWrap(linear, limit - text.size());
    const uint8_t* from = bytes_ + linear;
    if (const void* zero = std::memchr(from, 0, n)) {
      text.append(reinterpret_cast<const char*>(from), static_cast<const uint8_t*>(zero) - from);
      if (terminated) *terminated = true;
      return text;
    }
    text.append(reinterpret_cast<const char*>(from), n);
    linear = 0;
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
