// OpenFile and OpenSearch: a DOS file handle or find handle that a handler opened, closed
// exactly once, either where the handler's steps close it or, on any other way out, when the
// guard goes out of scope. Used by the file services only.
#pragma once

#include <cstdint>

#include "lfn/lfn.h"

namespace dskhub::services {

template <void (lfn::LfnServices::*CloseService)(uint16_t)>
class OpenHandle {
 public:
  OpenHandle(lfn::LfnServices& dos, uint16_t handle) : dos_(dos), handle_(handle) {}
  ~OpenHandle() { Close(); }
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

  uint16_t handle() const { return handle_; }
  void Close() {
    if (!open_) return;
    open_ = false;
    (dos_.*CloseService)(handle_);
  }

 private:
  lfn::LfnServices& dos_;
  uint16_t handle_;
  bool open_ = true;
};

using OpenFile = OpenHandle<&lfn::LfnServices::DosClose>;
using OpenSearch = OpenHandle<&lfn::LfnServices::LfnFindClose>;

}  // namespace dskhub::services
