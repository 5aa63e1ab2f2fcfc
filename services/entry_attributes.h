// The DOS attribute bits of a directory entry as the listings and the save read them from
// ReadFindEntry. Only the file services use these names.
#pragma once

#include <cstdint>

namespace dskhub::services {

inline constexpr uint8_t AttrReadOnly = 0x01;
inline constexpr uint8_t AttrVolumeLabel = 0x08;
inline constexpr uint8_t AttrDirectory = 0x10;

}  // namespace dskhub::services
