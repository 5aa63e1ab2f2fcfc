// Host file times in the two forms a long-filename find record carries: DOS date and time
// (local time, as DOS keeps it) and the 64-bit Windows file time. Used by the searches.
#pragma once

#include <cstdint>
#include <ctime>

#include "pc/host_files.h"

namespace dskhub::pc::dos {

struct DosDateTime {
  uint16_t date = 0;  // bits 15-9 years since 1980, 8-5 month, 4-0 day
  uint16_t time = 0;  // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// Local time of `t`, held to the range DOS can express (1980-01-01 to 2107-12-31).
DosDateTime ToDosDateTime(std::time_t t);
// 100-nanosecond intervals since 1601-01-01 UTC.
uint64_t ToFileTime(const HostTime& t);

}  // namespace dskhub::pc::dos
