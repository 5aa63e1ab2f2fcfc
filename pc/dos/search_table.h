// SearchTable: the open long-filename searches (714Eh/714Fh/71A1h). A search holds the
// matching entries found when it opened and hands them out one by one; WriteFindRecord lays
// one out as the 318-byte find record. Owned by VirtualDos.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos_codes.h"
#include "pc/host_files.h"
#include "pc/memory.h"

namespace dskhub::pc::dos {

struct FoundEntry {
  uint8_t attributes = 0;
  uint64_t size = 0;
  HostTime created, accessed, written;
  std::string longName;
  std::string shortName;  // empty when the long name is the 8.3 name
  // CX of 714Eh/714Fh for this entry: which names hold '_' for characters they cannot show.
  uint16_t conversion = 0;
};

class SearchTable {
 public:
  // Opens a search over `entries` (not empty); answers TooManyOpenFiles when none is free.
  uint16_t Open(std::vector<FoundEntry> entries, uint16_t* handle);
  // The next entry of the search, or nullptr when it has run out. `valid` tells whether the
  // handle names an open search.
  const FoundEntry* Next(uint16_t handle, bool* valid);
  bool Close(uint16_t handle);
  size_t OpenCount() const;

 private:
  struct Search {
    std::vector<FoundEntry> entries;
    size_t next = 0;
  };
  std::optional<Search>* Slot(uint16_t handle);
  std::array<std::optional<Search>, limit::OpenSearches> slots_;
};

// Find record layout (little-endian).
namespace findrecord {
inline constexpr uint16_t Size = 318;
inline constexpr uint16_t Attributes = 0x00;
inline constexpr uint16_t CreationTime = 0x04;
inline constexpr uint16_t AccessTime = 0x0C;
inline constexpr uint16_t WriteTime = 0x14;
inline constexpr uint16_t SizeHigh = 0x1C;
inline constexpr uint16_t SizeLow = 0x20;
inline constexpr uint16_t LongName = 0x2C;
inline constexpr uint16_t LongNameSize = 260;
inline constexpr uint16_t ShortName = 0x130;
inline constexpr uint16_t ShortNameSize = 14;
// SI of 714Eh/714Fh: times as DOS date and time instead of 64-bit file times.
inline constexpr uint16_t DosTimeFormat = 0x0001;
// CX bits on return from 714Eh/714Fh: the returned long name, or short name, holds
// underscores for characters that could not be converted.
inline constexpr uint16_t LongNameUnconverted = 0x0001;
inline constexpr uint16_t ShortNameUnconverted = 0x0002;
}  // namespace findrecord

void WriteFindRecord(Memory& memory, FarPtr at, const FoundEntry& entry, bool dosTimes);

}  // namespace dskhub::pc::dos
