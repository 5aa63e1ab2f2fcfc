// What both directory listings share: the search over every entry of the current directory
// and the DOS code that ends it. Used by DiskListing and PcListing.
#pragma once

#include <cstdint>

namespace dskhub::services::directory_search {

inline constexpr const char* AllEntries = "*.*";
inline constexpr uint8_t AnyAttributes = 0x3F;
inline constexpr uint16_t ErrorNoMoreFiles = 18;  // the search has run out

}  // namespace dskhub::services::directory_search
