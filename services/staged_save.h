// StagedSave: a file the C64 saves is received into a new temporary entry in the target's
// directory and put in place under the target's name only when the save ends well, so a
// failed save never destroys the file it was meant to replace. Used by FileTransfer.
#pragma once

#include <cstdint>

#include "lfn/lfn.h"
#include "lfn/short_string.h"
#include "pc/memory.h"

namespace dskhub::services {

class StagedSave {
 public:
  StagedSave(lfn::LfnServices& dos, const pc::Memory& memory) : dos_(dos), memory_(memory) {}

  // Creates the temporary entry beside `target` and returns its handle for writing, or 0
  // when the target cannot be written the way creating it would fail: wildcards, a bad
  // path, a read-only drive, an existing directory, label or read-only file.
  uint16_t Create(const ShortString& target);

  // Called once the temporary entry is closed. A complete save takes the target's name,
  // replacing an existing file; an incomplete one keeps what was received only when the
  // name was new, and otherwise leaves the existing file as it was. False when a complete
  // save could not be put in place (the existing file then stays as it was).
  bool Finish(bool complete);

 private:
  // Looks `name` up; true when an entry has it (its record is then in findArea).
  bool Exists(const ShortString& name);
  // A name beside the target that no entry has, or an empty name when none is free.
  ShortString FreeName();
  // The existing target's own long name in the target's directory (the request may name it
  // by its short name or in other letter case); the request itself when that does not fit.
  ShortString ExistingName() const;
  // Puts the temporary entry in the target's place.
  bool PutInPlace();
  bool Rename(const ShortString& from, const ShortString& to);

  lfn::LfnServices& dos_;
  const pc::Memory& memory_;
  ShortString target_;  // the name the new file takes
  ShortString temporary_;
  bool targetExists_ = false;
};

}  // namespace dskhub::services
