#include "pc/dos/dos_time.h"

namespace dskhub::pc::dos {
namespace {

constexpr int DosEpochYear = 1980;
constexpr int LastDosYear = DosEpochYear + 127;
constexpr int TmYearBase = 1900;
constexpr DosDateTime Earliest{(0 << 9) | (1 << 5) | 1, 0};
constexpr DosDateTime Latest{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
constexpr uint64_t SecondsFrom1601To1970 = 11644473600ULL;
constexpr uint64_t FileTimeUnitsPerSecond = 10000000ULL;
constexpr uint64_t NanosecondsPerFileTimeUnit = 100;

// The C library's thread-safe local time, under its name on each host.
bool ToLocal(std::time_t t, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &t) == 0;
#else
  return localtime_r(&t, &local) != nullptr;
#endif
}

DosDateTime Convert(std::time_t t) {
  std::tm local{};
  if (!ToLocal(t, local)) return Earliest;
  const int year = local.tm_year + TmYearBase;
  if (year < DosEpochYear) return Earliest;
  if (year > LastDosYear) return Latest;
  DosDateTime out;
  out.date = static_cast<uint16_t>(((year - DosEpochYear) << 9) | ((local.tm_mon + 1) << 5) |
                                   local.tm_mday);
  out.time =
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return out;
}

}  // namespace

// A file's three times, and the files of one folder, mostly share their second: the last
// conversion is kept so that those need no second local-time lookup.
DosDateTime ToDosDateTime(std::time_t t) {
  struct Last {
    bool valid = false;
    std::time_t t = 0;
    DosDateTime value;
  };
  thread_local Last last;
  if (!last.valid || last.t != t) last = Last{true, t, Convert(t)};
  return last.value;
}

uint64_t ToFileTime(const HostTime& t) {
  if (t.seconds < -static_cast<std::time_t>(SecondsFrom1601To1970)) return 0;
  return (static_cast<uint64_t>(t.seconds) + SecondsFrom1601To1970) * FileTimeUnitsPerSecond +
         static_cast<uint64_t>(t.nanoseconds) / NanosecondsPerFileTimeUnit;
}

}  // namespace dskhub::pc::dos
