// The register set handed to BIOS and DOS calls: the general registers, the segment registers
// the program's calls use, and the carry and zero flags that DOS and the BIOS answer with.
#pragma once

#include <cstdint>

namespace dskhub::pc {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0;
  uint16_t ds = 0, es = 0;
  bool cf = false;  // carry: set by DOS on failure, AX then holds the error code
  bool zf = false;  // zero: INT 16h AH=01h sets it when no key waits

  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx & 0xFF); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }

  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }

  // DOS's failure convention: carry set, error code in AX.
  void Fail(uint16_t error) {
    cf = true;
    ax = error;
  }
  void Succeed() { cf = false; }
};

}  // namespace dskhub::pc
