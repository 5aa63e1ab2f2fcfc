// MemoryFile: a file held in memory behind the host file interface, for the files of a disk
// image: the data of one opened for reading, or the data written into a new one until it is
// closed and saved into the image. Owned by the DOS handle that opened it.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/host_files.h"

namespace dskhub::pc::dos {

class MemoryFile : public HostFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> data = {}) : data_(std::move(data)) {}

  const std::vector<uint8_t>& data() const { return data_; }

  HostIo Read(std::span<uint8_t> into) override;
  HostIo ReadAt(std::span<uint8_t> into, uint64_t offset) override;
  HostIo Write(std::span<const uint8_t> data) override;
  std::optional<uint64_t> Position() override { return position_; }
  bool Seek(uint64_t position) override;
  HostError Truncate(uint64_t length) override;
  std::optional<HostEntryInfo> Info() const override;
  HostError SetPermissions(uint32_t) override { return HostError::None; }
  HostError Sync() override { return HostError::None; }

 private:
  std::vector<uint8_t> data_;
  uint64_t position_ = 0;
};

}  // namespace dskhub::pc::dos
