#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host_system.h"

namespace dskhub::testing {
namespace {

namespace fs = std::filesystem;

// Removes `folder` with all it holds, links as themselves, read-only entries made writable
// first. One entry at a time: the C++ library's remove_all on Windows gives up on paths past
// MAX_PATH even behind "\\?\".
void RemoveTree(const fs::path& folder) {
  std::error_code ignored;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) entries.push_back(entry.path());
  for (const fs::path& entry : entries) {
    if (!ReadLink(entry)) {
      fs::permissions(entry, fs::perms::owner_all, ignored);
      if (fs::is_directory(fs::symlink_status(entry, ignored))) RemoveTree(entry);
    }
    fs::remove(entry, ignored);
  }
  fs::remove(folder, ignored);
}

}  // namespace

TempFolder::TempFolder(std::string_view purpose) {
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = "dskhub-" + std::string(purpose) + "-" + std::to_string(::getpid());
  // A name left by an earlier process of the same number is passed over, never reused.
  for (;;) {
    path_ = base / (stem + "-" + std::to_string(serial++));
    std::error_code error;
    if (std::filesystem::create_directory(path_, error)) {
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
      return;
    }
    if (error) throw std::runtime_error("cannot make " + path_.string() + ": " + error.message());
  }
}

TempFolder::~TempFolder() {
  RemoveTree(LongPath(path_));
}

}  // namespace dskhub::testing
