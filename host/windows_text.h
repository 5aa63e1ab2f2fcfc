// Windows' texts in the form the virtual DOS takes them: UTF-16 names to UTF-8 and back, and
// where a symbolic link or junction leads, from the reparse data that FSCTL_GET_REPARSE_POINT
// returns. Plain text and bytes in, so they are the same on every host and tested on each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/host_files.h"

namespace dskhub::host {

// A UTF-16 name as UTF-8, in the generalized form that also carries a lone surrogate (which
// Windows names may hold), so that every name goes back unchanged.
std::string Utf8FromUtf16(std::u16string_view text);
// The other way; nothing for text that is not (generalized) UTF-8.
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);

// True for a name Windows keeps for a device in every folder: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM and LPT with a digit or a superscript 1 to 3, in any case, alone or before an
// extension, spaces before the dot included. Win32 opens the device for such a name, so a
// file that bears one is out of reach of every other program.
bool IsWindowsDeviceName(std::u16string_view name);

// Reparse tags and the flag of a relative symbolic link, as Windows has them.
inline constexpr uint32_t ReparseTagSymlink = 0xA000000C;
inline constexpr uint32_t ReparseTagMountPoint = 0xA0000003;
inline constexpr uint32_t SymlinkFlagRelative = 0x00000001;

// A relative link's text with '/' separators, or an absolute one on a drive ("C:/games");
// nothing for a target on another machine (UNC), a volume named by its GUID, a place relative
// to a drive's root or current directory ("\games", "C:games"), another kind of reparse point
// or data that does not hold together.
std::optional<pc::HostLink> LinkFromReparse(std::span<const std::byte> data);

}  // namespace dskhub::host
