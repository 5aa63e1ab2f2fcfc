// The seam between the virtual PC and the virtual DOS. The machine answers the INT 21h
// functions that belong to the machine itself (interrupt vectors 25h/35h, memory 48h/49h,
// exit 4Ch) and hands every other function to the installed DOS.
#pragma once

#include "pc/memory.h"
#include "pc/registers.h"

namespace dskhub::pc {

class DosServices {
 public:
  virtual ~DosServices() = default;
  // Carries out INT 21h with `regs` against `memory`, answering in `regs` exactly as DOS
  // would (carry flag and AX, and whatever else the function returns). Returns false when the
  // function is not one it knows; the machine then answers as DOS does for an unknown
  // function.
  virtual bool Int21(Registers& regs, Memory& memory) = 0;
};

}  // namespace dskhub::pc
