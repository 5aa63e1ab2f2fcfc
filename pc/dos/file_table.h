// FileTable: the DOS file handles of the program, a job file table of 20 entries whose first
// five (stdin to prn) are the devices, so files get handles from 5. Each open handle owns a
// host file, or a file in memory for one inside a disk image. Owned by VirtualDos.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos_codes.h"
#include "pc/host_files.h"

namespace dskhub::pc::dos {

// Access bits of 716Ch (BX bits 2-0).
namespace access {
inline constexpr uint16_t Mask = 0x0007;
inline constexpr uint16_t Read = 0x0000;
inline constexpr uint16_t Write = 0x0001;
inline constexpr uint16_t ReadWrite = 0x0002;
inline constexpr uint16_t ReadNoAccessDate = 0x0004;
}  // namespace access

// A file created inside a disk image: written to memory, saved into the image when closed.
struct ImageTarget {
  int drive = 0;
  std::vector<std::string> hostDirs;  // the image as a directory, by host names
  std::string cbmName;
  uint64_t room = 0;        // the data bytes the image could take when it was created
  bool overflowed = false;  // a write came short: the file is dropped at its close
};

struct OpenFile {
  FileHandle file;
  bool canRead = false;
  bool canWrite = false;
  // A file of an image whose data ends in damage: the read that reaches its end fails.
  bool readFault = false;
  std::optional<ImageTarget> intoImage;
};

class FileTable {
 public:
  // Takes ownership of `file.file`; closes it and answers TooManyOpenFiles when no handle is
  // free.
  uint16_t Add(OpenFile file, uint16_t* handle);
  bool HasFreeHandle() const { return OpenCount() + limit::FirstFileHandle < slots_.size(); }
  // The open file behind `handle`, or nullptr.
  OpenFile* Find(uint16_t handle);
  bool Close(uint16_t handle);
  size_t OpenCount() const;

 private:
  std::array<std::optional<OpenFile>, limit::HandleTableSize> slots_;
};

// The DOS error code for a failed host call; `missing` stands for an entry not found.
uint16_t ErrorFromHost(HostError err, uint16_t missing);

}  // namespace dskhub::pc::dos
