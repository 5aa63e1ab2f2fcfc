// What the tests need to know of the host they run on: Windows or not, Wine or not; and host
// links made and read where the host has them (the C++ library makes and reads none on
// Windows). Needs no test framework: the fuzz targets link it through the sandbox.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dskhub::testing {

// Windows folders cannot hold some names Linux ones can: case twins, control characters,
// bytes that are no UTF-8; and a directory's read-only attribute means nothing there.
#ifdef _WIN32
inline constexpr bool HostIsWindows = true;
#else
inline constexpr bool HostIsWindows = false;
#endif

// True when the program runs under Wine (its ntdll exports wine_get_version).
bool UnderWine();

enum class LinkKind : bool { File, Directory };

// Makes `link` a symbolic link to `target`, kept as written (relative targets stay relative).
// Throws where POSIX refuses. Returns false where Windows makes none: a user without the right
// to (no developer mode), or a host that keeps no reparse points (Wine, which says it made one).
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link,
                 LinkKind kind);

// `path` in the form that reaches entries however long their whole path: on Windows the
// absolute path behind "\\?\", past MAX_PATH (a served folder may hold a 255-character name
// deep down); elsewhere `path` itself.
std::filesystem::path LongPath(const std::filesystem::path& path);

// What the host keeps of the link `path`: a symbolic link's target on POSIX, the reparse data
// of a reparse point on Windows; nothing when `path` is no link.
std::optional<std::string> ReadLink(const std::filesystem::path& path);

}  // namespace dskhub::testing
