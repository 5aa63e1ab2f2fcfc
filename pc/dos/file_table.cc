#include "pc/dos/file_table.h"

namespace dskhub::pc::dos {

uint16_t FileTable::Add(OpenFile file, uint16_t* handle) {
  for (uint16_t h = limit::FirstFileHandle; h < slots_.size(); ++h) {
    if (!slots_[h]) {
      slots_[h] = std::move(file);
      *handle = h;
      return 0;
    }
  }
  return error::TooManyOpenFiles;
}

OpenFile* FileTable::Find(uint16_t handle) {
  if (handle >= slots_.size() || !slots_[handle]) return nullptr;
  return &*slots_[handle];
}

bool FileTable::Close(uint16_t handle) {
  if (Find(handle) == nullptr) return false;
  slots_[handle].reset();
  return true;
}

size_t FileTable::OpenCount() const {
  size_t n = 0;
  for (const auto& slot : slots_) n += slot.has_value();
  return n;
}

uint16_t ErrorFromHost(HostError err, uint16_t missing) {
  switch (err) {
    case HostError::NotFound:
      return missing;
    case HostError::NotDirectory:
      return error::PathNotFound;
    case HostError::TooManyOpen:
      return error::TooManyOpenFiles;
    default:
      return error::AccessDenied;
  }
}

}  // namespace dskhub::pc::dos
