#include "tests/support/host_system.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#endif

#include <system_error>
#include <vector>

namespace dskhub::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeSymlink(const fs::path& target, const fs::path& link, LinkKind kind) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (kind == LinkKind::Directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  const fs::path written = fs::path(target).make_preferred();
  if (!CreateSymbolicLinkW(link.c_str(), written.c_str(), flags)) return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

fs::path LongPath(const fs::path& path) {
  const std::wstring text = fs::absolute(path).make_preferred().wstring();
  if (text.starts_with(L"\\\\?\\")) return text;
  return L"\\\\?\\" + text;
}

std::optional<std::string> ReadLink(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::nullopt;
  }
  const HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(h);
  return read ? std::string(data.data(), got) : std::string();
}

#else

bool UnderWine() {
  return false;
}

bool MakeSymlink(const fs::path& target, const fs::path& link, LinkKind kind) {
  if (kind == LinkKind::Directory) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
  return true;
}

fs::path LongPath(const fs::path& path) {
  return path;
}

std::optional<std::string> ReadLink(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
  return fs::read_symlink(path).string();
}

#endif

}  // namespace dskhub::testing
