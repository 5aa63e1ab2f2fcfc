// CommandOutcome: the one shared record through which every command handler reports its
// result to the command loop, and the internal error numbers it carries.
#pragma once

#include <cstdint>

namespace dskhub::services {

// Internal error numbers; 130 to 136 equal the status codes of the same names, 137 is never
// sent.
inline constexpr uint8_t ErrorReadError = 130;
inline constexpr uint8_t ErrorWriteError = 131;
inline constexpr uint8_t ErrorOpenError = 132;
inline constexpr uint8_t ErrorChecksumError = 133;
inline constexpr uint8_t ErrorDeleteError = 134;
inline constexpr uint8_t ErrorRenameError = 135;
inline constexpr uint8_t ErrorDirError = 136;
inline constexpr uint8_t ErrorTimeout = 137;

struct CommandOutcome {
  uint8_t failed = 0;        // the command ended in an error
  uint8_t remoteError = 0;   // the C64 answered with an unexpected packet type
  uint8_t errorNumber = 0;   // 130..137, valid with failed and not remoteError
  uint8_t remoteStatus = 0;  // the type the C64 answered with, valid with remoteError
};

}  // namespace dskhub::services
