#include "host/windows_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace dskhub::host {
namespace {

// REPARSE_DATA_BUFFER up to its names: the tag and length, then the offsets and lengths (in
// bytes) of the substitute and print names; a symbolic link has a flags word before them.
constexpr size_t HeadSize = 8;
constexpr size_t NamesSize = 8;

uint16_t Word(std::span<const std::byte> data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint16_t>(data[at]) | static_cast<uint16_t>(data[at + 1])
                                                                     << 8);
}

uint32_t Long(std::span<const std::byte> data, size_t at) {
  return uint32_t{Word(data, at)} | uint32_t{Word(data, at + 2)} << 16;
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
  constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t length = b < 0x80             ? 1
                          : (b & 0xE0) == 0xC0 ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < Least[length] || c > 0x10FFFF) return std::nullopt;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

bool IsWindowsDeviceName(std::u16string_view name) {
  std::u16string base(name.substr(0, name.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  for (const std::u16string_view device : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"}) {
    if (base == device) return true;
  }
  if (base.size() != 4 || (base.substr(0, 3) != u"com" && base.substr(0, 3) != u"lpt")) {
    return false;
  }
  const char16_t number = base[3];
  return (number >= u'0' && number <= u'9') || number == u'\u00b9' || number == u'\u00b2' ||
         number == u'\u00b3';
}

std::optional<pc::HostLink> LinkFromReparse(std::span<const std::byte> data) {
  if (data.size() < HeadSize + NamesSize) return std::nullopt;
  const uint32_t tag = Long(data, 0);
  size_t names = HeadSize + NamesSize;  // where the names' buffer starts
  bool relative = false;
  if (tag == ReparseTagSymlink) {
    if (data.size() < names + 4) return std::nullopt;
    relative = (Long(data, names) & SymlinkFlagRelative) != 0;
    names += 4;
  } else if (tag != ReparseTagMountPoint) {
    return std::nullopt;
  }
  const size_t offset = Word(data, HeadSize);
  const size_t length = Word(data, HeadSize + 2);
  if (length % 2 != 0 || names + offset + length > data.size()) return std::nullopt;
  std::u16string wide(length / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = Word(data, names + offset + 2 * i);
  std::string text = Utf8FromUtf16(wide);
  if (text.empty()) return std::nullopt;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (relative) {
    // "\games" leads from the root of whichever drive is current, "C:games" from a drive's
    // current directory: both refused.
    if (text.front() == '/' || (text.size() >= 2 && text[1] == ':')) return std::nullopt;
    return pc::HostLink{std::move(text), false};
  }
  // An absolute target is an NT name: "\??\C:\games" for a drive path.
  constexpr std::string_view NtPrefix = "/?\?/";
  if (!text.starts_with(NtPrefix)) return std::nullopt;
  text.erase(0, NtPrefix.size());
  const bool onDrive = text.size() >= 2 && IsLetter(text[0]) && text[1] == ':' &&
                       (text.size() == 2 || text[2] == '/');
  if (!onDrive) return std::nullopt;
  if (text.size() == 2) text.push_back('/');  // "C:" is the drive's root here
  return pc::HostLink{std::move(text), true};
}

}  // namespace dskhub::host
