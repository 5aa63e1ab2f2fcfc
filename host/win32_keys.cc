/*
 * Feeds one console key press to the decoder as single bytes. The virtual-key code decides first,
 * for Escape and then for the extended keys, and the character counts only when neither matches.
 */
#include "host/win32_keys.h"

#include <windows.h>

#include <string_view>

namespace dskhub::host {
namespace {

constexpr uint8_t Esc = 0x1B;
constexpr wchar_t FirstNonAscii = 0x80;

// What a terminal sends after ESC for the console's extended keys.
std::string_view SequenceFor(WORD key) {
  switch (key) {
    case VK_UP:
      return "[A";
    case VK_DOWN:
      return "[B";
    case VK_RIGHT:
      return "[C";
    case VK_LEFT:
      return "[D";
    case VK_HOME:
      return "[H";
    case VK_END:
      return "[F";
    case VK_INSERT:
      return "[2~";
    case VK_DELETE:
      return "[3~";
    case VK_PRIOR:
      return "[5~";
    case VK_NEXT:
      return "[6~";
    case VK_F1:
      return "OP";
    case VK_F2:
      return "OQ";
    case VK_F3:
      return "OR";
    case VK_F4:
      return "OS";
    case VK_F5:
      return "[15~";
    case VK_F6:
      return "[17~";
    case VK_F7:
      return "[18~";
    case VK_F8:
      return "[19~";
    case VK_F9:
      return "[20~";
    case VK_F10:
      return "[21~";
    case VK_F11:
      return "[23~";
    case VK_F12:
      return "[24~";
    default:
      // An empty view tells FeedConsoleKey to go on to the character.
      return {};
  }
}

}  // namespace

bool FeedConsoleKey(KeyDecoder& decoder, uint16_t virtualKey, wchar_t character) {
  if (virtualKey == VK_ESCAPE) {
    decoder.Feed(Esc);
    // Ends the input here, since a sequence such as ESC [ A starts with the same byte.
    decoder.Finish();
    return true;
  }
  if (const std::string_view sequence = SequenceFor(virtualKey); !sequence.empty()) {
    decoder.Feed(Esc);
    for (const char c : sequence) decoder.Feed(static_cast<uint8_t>(c));
    return true;
  }
  // A key without a character, such as Shift alone, comes with 0. The highest value let through is
  // 0x7F, so the cast to a byte loses nothing.
  if (character == 0 || character >= FirstNonAscii) return false;
  decoder.Feed(static_cast<uint8_t>(character));
  return true;
}

}  // namespace dskhub::host
