// The Windows console's key presses as the program's keystrokes: the same scan codes and
// characters a terminal's bytes give on POSIX.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "host/win32_keys.h"

namespace dskhub::host {
namespace {

constexpr uint8_t GreyKey = 0xE0;
constexpr uint8_t FunctionKey = 0x00;

TEST(ConsoleKeys, EachKeyGivesTheProgramsKeystroke) {
  struct Case {
    WORD virtualKey;
    wchar_t character;
    std::optional<pc::Keystroke> expected;
  };
  const Case cases[] = {
      {VK_ESCAPE, 0x1B, pc::KeyEscape},
      {VK_UP, 0, pc::Keystroke{0x48, GreyKey}},
      {VK_LEFT, 0, pc::Keystroke{0x4B, GreyKey}},
      {VK_HOME, 0, pc::Keystroke{0x47, GreyKey}},
      {VK_END, 0, pc::Keystroke{0x4F, GreyKey}},
      {VK_DELETE, 0, pc::Keystroke{0x53, GreyKey}},
      {VK_NEXT, 0, pc::Keystroke{0x51, GreyKey}},
      {VK_F1, 0, pc::Keystroke{0x3B, FunctionKey}},
      {VK_F5, 0, pc::Keystroke{0x3F, FunctionKey}},
      {VK_F10, 0, pc::Keystroke{0x44, FunctionKey}},
      {VK_F12, 0, pc::Keystroke{0x86, FunctionKey}},
      {'A', L'a', pc::Keystroke{0x1E, 'a'}},
      {'1', L'!', pc::Keystroke{0x02, '!'}},
      {VK_RETURN, L'\r', pc::Keystroke{0x1C, 0x0D}},
      {VK_BACK, L'\b', pc::Keystroke{0x0E, 0x08}},
      {'C', 0x03, pc::Keystroke{0x2E, 0x03}},  // Ctrl+C read as a key (processed input off)
      {VK_SHIFT, 0, std::nullopt},
      {'E', L'\u00e9', std::nullopt},  // beyond ASCII: nothing the program reads
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    const bool fed = FeedConsoleKey(decoder, c.virtualKey, c.character);
    EXPECT_EQ(fed, c.expected.has_value()) << c.virtualKey;
    EXPECT_FALSE(decoder.Pending()) << c.virtualKey;  // never waits for more
    ASSERT_EQ(decoder.HasKey(), c.expected.has_value()) << c.virtualKey;
    if (!c.expected) continue;
    const pc::Keystroke key = decoder.TakeKey();
    EXPECT_EQ(key.scanCode, c.expected->scanCode) << c.virtualKey;
    EXPECT_EQ(key.character, c.expected->character) << c.virtualKey;
    EXPECT_FALSE(decoder.HasKey()) << c.virtualKey;
  }
}

// ESC pressed and then '[' typed is two keys, not the start of a sequence.
TEST(ConsoleKeys, EscapeThenABracketAreTwoKeys) {
  KeyDecoder decoder;
  FeedConsoleKey(decoder, VK_ESCAPE, 0x1B);
  FeedConsoleKey(decoder, VK_OEM_4, L'[');
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey().scanCode, pc::KeyEscape.scanCode);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey().character, '[');
}

}  // namespace
}  // namespace dskhub::host
