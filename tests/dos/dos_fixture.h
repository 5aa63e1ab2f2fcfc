// Test fixture for the virtual DOS: a fresh host folder per test served as drive C:, one
// Memory, and helpers that load a register set, place names in memory, make the INT 21h call
// and decode what came back.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos/virtual_dos.h"
#include "pc/memory.h"
#include "pc/registers.h"
#include "tests/support/host_system.h"
#include "tests/support/temp_folder.h"

namespace dskhub::pc::dos::testing {

// One entry of a listing as the find record holds it.
struct Found {
  std::string longName;
  std::string shortName;
  uint8_t attributes = 0;
  uint64_t size = 0;
  friend bool operator==(const Found&, const Found&) = default;
};

// A whole search: the error of find first (0 when it found something) and every entry.
struct Listing {
  uint16_t error = 0;
  std::vector<Found> entries;
  std::vector<uint16_t> conversion;  // CX of the call that returned each entry
  std::vector<std::string> LongNames() const;
};

// Outcome of one call: 0 or the DOS error, and the registers as DOS left them.
struct Outcome {
  uint16_t error = 0;
  Registers regs;
};

using ::dskhub::testing::HostIsWindows;

// `text` as a path: UTF-8 on Windows, the bytes themselves elsewhere.
std::filesystem::path HostPath(const std::string& text);
// Sets the last write time of a file or folder.
void SetWriteTime(const std::filesystem::path& path, std::time_t when);

class DosFixture : public ::testing::Test {
 protected:
  static constexpr FarPtr NameArea{0x2000, 0x0000};
  static constexpr FarPtr SecondNameArea{0x2000, 0x0200};
  static constexpr FarPtr RecordArea{0x2000, 0x0400};
  static constexpr FarPtr DataArea{0x3000, 0x0000};

  void SetUp() override;

  // Host side. `relative` is UTF-8 (bytes of any kind on Linux).
  std::filesystem::path Host(const std::string& relative) const {
    return root_ / HostPath(relative);
  }
  void MakeFile(const std::string& relative, const std::string& content = "");
  void MakeDir(const std::string& relative);
  void MakeReadOnly(const std::string& relative);
  std::string Content(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

  // The DOS under test, made on first use so a test can shape its drives and files first.
  VirtualDos& Dos();
  void MapDrives(std::vector<DriveMapping> drives) { drives_ = std::move(drives); }

  // Calls.
  Outcome Call(Registers r);
  // A call taking one name at DS:DX, such as 7139h to 7141h.
  Outcome NameCall(uint16_t ax, const std::string& name, Registers r = {});
  Outcome Open(const std::string& name, uint16_t bx, uint16_t dx, uint16_t cx = 0);
  Outcome Rename(uint16_t ax, const std::string& from, const std::string& to);
  Outcome ReadFile(uint16_t handle, uint16_t count);
  Outcome WriteFile(uint16_t handle, const std::string& data);
  Outcome CloseFile(uint16_t handle);
  std::string CurrentDir(uint8_t drive = 0);
  Listing Find(const std::string& pattern, uint8_t allowed = 0x3F, uint8_t required = 0);

  Memory memory_;
  const dskhub::testing::TempFolder folder_{"dos"};
  const std::filesystem::path base_ = folder_.path();  // holds root_ and places outside it
  std::filesystem::path root_ = base_ / "root";        // a test may serve another folder
  std::vector<DriveMapping> drives_;
  std::unique_ptr<VirtualDos> dos_;
};

// While it lives, the calling thread works without the capabilities that let root pass over
// permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a folder's mode counts as
// it does for a server run by any user; for such a user nothing changes.
class PermissionBitsApply {
 public:
  PermissionBitsApply();
  ~PermissionBitsApply();
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

 private:
  uint32_t dropped_ = 0;  // the effective capabilities taken away
};

// Register-set values the program uses.
inline constexpr uint16_t OpenRead = 0x0024;
inline constexpr uint16_t OpenWrite = 0x0011;
inline constexpr uint16_t OpenReadWrite = 0x0012;
inline constexpr uint16_t ActionOpen = 0x0001;
inline constexpr uint16_t ActionReplace = 0x0012;

// A host time stamp from a local date and time.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace dskhub::pc::dos::testing
