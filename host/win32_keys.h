// FeedConsoleKey: one key press of the Windows console (its virtual-key code and character)
// as a terminal would send it, fed to a KeyDecoder: ESC completes at once, the extended keys
// become their escape sequences, ASCII characters themselves. Pure; the console keyboard
// (win32_console.cc) calls it for each key-down event.
#pragma once

#include <cstdint>

#include "host/key_decoder.h"

namespace dskhub::host {

// False when the key gives the program nothing (a modifier alone, a character beyond ASCII).
bool FeedConsoleKey(KeyDecoder& decoder, uint16_t virtualKey, wchar_t character);

}  // namespace dskhub::host
