#include "pc/dos/search_table.h"

#include "pc/dos/dos_time.h"

namespace dskhub::pc::dos {
namespace {

// Find handles are the slot number plus one, so no search has handle 0.
constexpr uint16_t FirstSearchHandle = 1;

void WriteTime(Memory& memory, FarPtr at, const HostTime& t, bool dosTimes) {
  if (dosTimes) {
    const DosDateTime dt = ToDosDateTime(t.seconds);
    memory.Write32(at, (uint32_t{dt.date} << 16) | dt.time);
    memory.Write32(at + 4, 0);
  } else {
    const uint64_t ft = ToFileTime(t);
    memory.Write32(at, static_cast<uint32_t>(ft));
    memory.Write32(at + 4, static_cast<uint32_t>(ft >> 32));
  }
}

void WriteName(Memory& memory, FarPtr at, const std::string& name, uint16_t size) {
  memory.WriteCString(at, std::string_view(name).substr(0, size - 1u));
}

}  // namespace

uint16_t SearchTable::Open(std::vector<FoundEntry> entries, uint16_t* handle) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) {
      slots_[i] = Search{std::move(entries), 0};
      *handle = static_cast<uint16_t>(i + FirstSearchHandle);
      return 0;
    }
  }
  return error::TooManyOpenFiles;
}

std::optional<SearchTable::Search>* SearchTable::Slot(uint16_t handle) {
  if (handle < FirstSearchHandle) return nullptr;
  const size_t index = handle - FirstSearchHandle;
  if (index >= slots_.size()) return nullptr;
  auto* slot = &slots_[index];
  return slot->has_value() ? slot : nullptr;
}

const FoundEntry* SearchTable::Next(uint16_t handle, bool* valid) {
  auto* slot = Slot(handle);
  *valid = slot != nullptr;
  if (slot == nullptr || (*slot)->next >= (*slot)->entries.size()) return nullptr;
  return &(*slot)->entries[(*slot)->next++];
}

bool SearchTable::Close(uint16_t handle) {
  auto* slot = Slot(handle);
  if (slot == nullptr) return false;
  slot->reset();
  return true;
}

size_t SearchTable::OpenCount() const {
  size_t n = 0;
  for (const auto& slot : slots_) n += slot.has_value();
  return n;
}

void WriteFindRecord(Memory& memory, FarPtr at, const FoundEntry& entry, bool dosTimes) {
  memory.Fill(at, findrecord::Size, 0);
  memory.Write32(at + findrecord::Attributes, entry.attributes);
  WriteTime(memory, at + findrecord::CreationTime, entry.created, dosTimes);
  WriteTime(memory, at + findrecord::AccessTime, entry.accessed, dosTimes);
  WriteTime(memory, at + findrecord::WriteTime, entry.written, dosTimes);
  memory.Write32(at + findrecord::SizeHigh, static_cast<uint32_t>(entry.size >> 32));
  memory.Write32(at + findrecord::SizeLow, static_cast<uint32_t>(entry.size));
  WriteName(memory, at + findrecord::LongName, entry.longName, findrecord::LongNameSize);
  WriteName(memory, at + findrecord::ShortName, entry.shortName, findrecord::ShortNameSize);
}

}  // namespace dskhub::pc::dos
