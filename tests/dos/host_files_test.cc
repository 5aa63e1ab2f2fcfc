// The host file system's texts on Windows, tested on every host since they are plain text and
// bytes: names between UTF-16 and UTF-8, the names Windows keeps for devices, and where a link or
// junction's reparse data leads.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/windows_text.h"

namespace dskhub::host {
namespace {

TEST(WindowsNames, EveryUtf16NameComesBackUnchanged) {
  const std::u16string names[] = {
      u"plain.prg",
      u"caf\u00e9.prg",
      u"\u65e5\u672c\u8a9e.txt",
      u"\U0001F600 smile",
      // Lone surrogates, which Windows names may hold and UTF-8 proper cannot.
      std::u16string{u'a', char16_t(0xD800), u'b'},
      std::u16string{char16_t(0xDC00)},
      std::u16string{char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDFFF)},
  };
  for (const std::u16string& name : names) {
    const auto back = Utf16FromUtf8(Utf8FromUtf16(name));
    ASSERT_TRUE(back) << Utf8FromUtf16(name);
    EXPECT_EQ(*back, name) << Utf8FromUtf16(name);
  }
  EXPECT_EQ(Utf8FromUtf16(u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(WindowsNames, MalformedUtf8IsNoName) {
  for (const std::string text : {"\x80", "\xc3", "\xe6\x97", "\xc0\xaf", "\xe0\x80\xaf",
                                 "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "a\xc3(b"}) {
    EXPECT_FALSE(Utf16FromUtf8(text)) << ::testing::PrintToString(text);
  }
}

TEST(WindowsNames, DeviceNamesInEveryFormWin32TakesThemIn) {
  for (const std::u16string_view name :
       {u"con", u"CON", u"Prn", u"aux", u"nul", u"nul.txt", u"NUL.tar.gz", u"con .prg", u"aux.",
        u"conin$", u"CONOUT$", u"com0", u"COM1", u"com9.prg", u"lpt1", u"LPT9.x", u"com\u00b9",
        u"lpt\u00b3.txt"}) {
    EXPECT_TRUE(IsWindowsDeviceName(name)) << Utf8FromUtf16(name);
  }
  for (const std::u16string_view name :
       {u"cons", u"acon", u"con_", u"nul2.txt", u"com", u"com10", u"lpt", u"comx", u"com\u00b4",
        u"x.con", u"conin", u".nul", u"", u" con", u"c\u00f6m1", u"hello.prg"}) {
    EXPECT_FALSE(IsWindowsDeviceName(name)) << Utf8FromUtf16(name);
  }
}

// Reparse data as FSCTL_GET_REPARSE_POINT returns it: the tag and length, the substitute
// name's and print name's offsets and lengths, a symbolic link's flags, then the names.
std::vector<std::byte> Reparse(uint32_t tag, const std::u16string& substitute, uint32_t flags) {
  std::vector<std::byte> data;
  const auto put16 = [&](uint16_t v) {
    data.push_back(std::byte(v & 0xFF));
    data.push_back(std::byte(v >> 8));
  };
  const auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  const auto bytes = static_cast<uint16_t>(substitute.size() * 2);
  put32(tag);
  put16(0);  // the data length, which the reader does not need
  put16(0);
  put16(0);
  put16(bytes);
  put16(static_cast<uint16_t>(bytes + 2));  // the print name follows, the same text
  put16(bytes);
  if (tag == ReparseTagSymlink) put32(flags);
  for (int copy = 0; copy < 2; ++copy) {
    for (const char16_t c : substitute) put16(c);
    put16(0);
  }
  return data;
}

TEST(ReparseLinks, LinksLeadWhereTheirTextSaysAndNowhereElse) {
  struct Case {
    uint32_t tag;
    std::u16string substitute;
    uint32_t flags;
    std::optional<pc::HostLink> expected;
  };
  const auto link = [](const char* path, bool absolute) {
    return std::optional<pc::HostLink>(pc::HostLink{path, absolute});
  };
  const Case cases[] = {
      {ReparseTagSymlink, u"..\\games\\x.prg", SymlinkFlagRelative, link("../games/x.prg", false)},
      {ReparseTagSymlink, u"x.prg", SymlinkFlagRelative, link("x.prg", false)},
      {ReparseTagSymlink, u"\\??\\C:\\Served\\x", 0, link("C:/Served/x", true)},
      {ReparseTagMountPoint, u"\\??\\d:\\games\\", 0, link("d:/games/", true)},
      {ReparseTagMountPoint, u"\\??\\D:", 0, link("D:/", true)},
      // From the current drive's root, or a drive's current directory: refused.
      {ReparseTagSymlink, u"\\games", SymlinkFlagRelative, std::nullopt},
      {ReparseTagSymlink, u"C:games", SymlinkFlagRelative, std::nullopt},
      // Another machine, a volume by its GUID, a device: refused.
      {ReparseTagSymlink, u"\\??\\UNC\\server\\share\\x", 0, std::nullopt},
      {ReparseTagMountPoint, u"\\??\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\", 0,
       std::nullopt},
      {ReparseTagSymlink, u"\\Device\\HarddiskVolume1\\x", 0, std::nullopt},
      {ReparseTagSymlink, u"\\??\\1:\\x", 0, std::nullopt},
      {ReparseTagSymlink, u"", SymlinkFlagRelative, std::nullopt},
      // Reparse points that name no place (a deduplicated file, a cloud file).
      {0x80000013, u"x", 0, std::nullopt},
      {0x9000001A, u"x", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = LinkFromReparse(Reparse(c.tag, c.substitute, c.flags));
    const std::string shown = Utf8FromUtf16(c.substitute);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << shown;
    if (got) {
      EXPECT_EQ(got->path, c.expected->path) << shown;
      EXPECT_EQ(got->absolute, c.expected->absolute) << shown;
    }
  }
}

TEST(ReparseLinks, DataThatDoesNotHoldTogetherLeadsNowhere) {
  const std::vector<std::byte> whole = Reparse(ReparseTagSymlink, u"x.prg", SymlinkFlagRelative);
  ASSERT_TRUE(LinkFromReparse(whole));
  // Cut anywhere before the end of the substitute name: never a read beyond the data.
  const size_t needed = whole.size() - 2 * (5 + 1) - 2;
  for (size_t size = 0; size < needed; ++size) {
    EXPECT_FALSE(LinkFromReparse(std::span(whole).first(size))) << size;
  }
  std::vector<std::byte> odd = whole;
  odd[10] = std::byte(9);  // an odd length in bytes
  EXPECT_FALSE(LinkFromReparse(odd));
}

}  // namespace
}  // namespace dskhub::host
