#include "peer/codes.h"

#include <array>
#include <cstdio>

namespace dskhub::peer {

std::string StatusName(uint8_t code) {
  static constexpr std::array<const char*, 9> Names = {
      "StatusOk",          "StatusEnd",         "StatusReadError",
      "StatusWriteError",  "StatusOpenError",   "StatusChecksumError",
      "StatusDeleteError", "StatusRenameError", "StatusDirError"};
  if (code >= StatusOk && code < StatusOk + Names.size()) {
    return std::string(Names[code - StatusOk]) + " (" + HexByte(code) + ")";
  }
  return "status " + HexByte(code);
}

std::string HexByte(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace dskhub::peer
