#include "pc/dos/memory_file.h"

#include <algorithm>

namespace dskhub::pc::dos {
namespace {

// Lengths beyond what memory can hold are refused, not wrapped.
constexpr uint64_t MaxLength = uint64_t{1} << 32;

}  // namespace

HostIo MemoryFile::ReadAt(std::span<uint8_t> into, uint64_t offset) {
  if (offset >= data_.size()) return {};
  const size_t n = std::min<uint64_t>(into.size(), data_.size() - offset);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
  return {n, HostError::None};
}

HostIo MemoryFile::Read(std::span<uint8_t> into) {
  const HostIo done = ReadAt(into, position_);
  position_ += done.bytes;
  return done;
}

HostIo MemoryFile::Write(std::span<const uint8_t> data) {
  const uint64_t end = position_ + data.size();
  if (end > MaxLength) return {0, HostError::NoSpace};
  if (end > data_.size()) data_.resize(end);
  std::copy(data.begin(), data.end(), data_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
  return {data.size(), HostError::None};
}

bool MemoryFile::Seek(uint64_t position) {
  if (position > MaxLength) return false;
  position_ = position;
  return true;
}

HostError MemoryFile::Truncate(uint64_t length) {
  if (length > MaxLength) return HostError::NoSpace;
  data_.resize(length);
  return HostError::None;
}

std::optional<HostEntryInfo> MemoryFile::Info() const {
  HostEntryInfo info;
  info.kind = HostEntryInfo::Kind::File;
  info.size = data_.size();
  info.permissions = permission::OwnerRead | permission::OwnerWrite;
  return info;
}

}  // namespace dskhub::pc::dos
