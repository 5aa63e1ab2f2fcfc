#include "pc/dos/file_table.h"

#include <unistd.h>

#include <cerrno>

namespace dskhub::pc::dos {

FileTable::~FileTable() {
  for (auto& slot : slots_) {
    if (slot) close(slot->fd);
  }
}

uint16_t FileTable::Add(OpenFile file, uint16_t* handle) {
  for (uint16_t h = limit::FirstFileHandle; h < slots_.size(); ++h) {
    if (!slots_[h]) {
      slots_[h] = file;
      *handle = h;
      return 0;
    }
  }
  close(file.fd);
  return error::TooManyOpenFiles;
}

OpenFile* FileTable::Find(uint16_t handle) {
  if (handle >= slots_.size() || !slots_[handle]) return nullptr;
  return &*slots_[handle];
}

bool FileTable::Close(uint16_t handle) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return false;
  close(f->fd);
  slots_[handle].reset();
  return true;
}

size_t FileTable::OpenCount() const {
  size_t n = 0;
  for (const auto& slot : slots_) n += slot.has_value();
  return n;
}

uint16_t ErrorFromErrno(int err, uint16_t missing) {
  switch (err) {
    case ENOENT:
      return missing;
    case ENOTDIR:
      return error::PathNotFound;
    case EMFILE:
    case ENFILE:
      return error::TooManyOpenFiles;
    case EEXIST:
    case ENOTEMPTY:
    default:
      return error::AccessDenied;
  }
}

}  // namespace dskhub::pc::dos
