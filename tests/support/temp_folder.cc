#include "tests/support/temp_folder.h"

#include "tests/support/host_system.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace dskhub::testing {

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
  std::error_code ignored;
  const std::filesystem::path whole = LongPath(path_);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(whole, ignored)) {
    if (!entry.is_symlink(ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
    }
  }
  std::filesystem::remove_all(whole, ignored);
}

}  // namespace dskhub::testing
