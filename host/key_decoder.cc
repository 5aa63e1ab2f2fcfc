#include "host/key_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace dskhub::host {
namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t GreyKey = 0xE0;
constexpr uint8_t FunctionKey = 0x00;
// The longest sequence body kept before it is given up as unknown.
constexpr size_t MaxSequence = 8;

struct NamedKey {
  std::string_view body;  // after ESC, modifiers removed
  uint8_t scan;
  uint8_t character;
};

constexpr std::array<NamedKey, 36> SequenceKeys{{
    {"[A", 0x48, GreyKey},       {"[B", 0x50, GreyKey},       {"[C", 0x4D, GreyKey},
    {"[D", 0x4B, GreyKey},       {"OA", 0x48, GreyKey},       {"OB", 0x50, GreyKey},
    {"OC", 0x4D, GreyKey},       {"OD", 0x4B, GreyKey},       {"[H", 0x47, GreyKey},
    {"[F", 0x4F, GreyKey},       {"OH", 0x47, GreyKey},       {"OF", 0x4F, GreyKey},
    {"[1~", 0x47, GreyKey},      {"[2~", 0x52, GreyKey},      {"[3~", 0x53, GreyKey},
    {"[4~", 0x4F, GreyKey},      {"[5~", 0x49, GreyKey},      {"[6~", 0x51, GreyKey},
    {"[7~", 0x47, GreyKey},      {"[8~", 0x4F, GreyKey},      {"OP", 0x3B, FunctionKey},
    {"OQ", 0x3C, FunctionKey},   {"OR", 0x3D, FunctionKey},   {"OS", 0x3E, FunctionKey},
    {"[11~", 0x3B, FunctionKey}, {"[12~", 0x3C, FunctionKey}, {"[13~", 0x3D, FunctionKey},
    {"[14~", 0x3E, FunctionKey}, {"[15~", 0x3F, FunctionKey}, {"[17~", 0x40, FunctionKey},
    {"[18~", 0x41, FunctionKey}, {"[19~", 0x42, FunctionKey}, {"[20~", 0x43, FunctionKey},
    {"[21~", 0x44, FunctionKey}, {"[23~", 0x85, FunctionKey}, {"[24~", 0x86, FunctionKey},
}};

// Scan codes of the US layout, by rows of the keyboard.
struct ScanRow {
  std::string_view keys;
  uint8_t firstScan;
};
constexpr std::array<ScanRow, 4> ScanRows{{
    {"1234567890-=", 0x02},
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
}};
constexpr std::string_view ShiftedRows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                            "|ZXCVBNM<>?"};

uint8_t ScanFor(uint8_t character) {
  switch (character) {
    case '\r':
      return 0x1C;
    case '\t':
      return 0x0F;
    case 0x08:
    case 0x7F:
      return 0x0E;
    case ' ':
      return 0x39;
  }
  for (size_t row = 0; row < ScanRows.size(); ++row) {
    for (std::string_view keys : {ScanRows[row].keys, ShiftedRows[row]}) {
      const size_t at = keys.find(static_cast<char>(character));
      if (at != std::string_view::npos) return static_cast<uint8_t>(ScanRows[row].firstScan + at);
    }
  }
  if (character >= 1 && character <= 26)  // Ctrl+letter
    return ScanFor(static_cast<uint8_t>('a' + character - 1));
  return 0;
}

// A sequence ends with a letter or '~' after its introducer.
bool Complete(const std::string& body) {
  if (body.size() < 2) return false;
  const char last = body.back();
  return std::isalpha(static_cast<unsigned char>(last)) || last == '~';
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte) {
  if (sequence_.empty()) {
    if (byte == Esc) {
      sequence_.assign(1, static_cast<char>(Esc));
    } else {
      Plain(byte);
    }
    return;
  }
  if (sequence_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      sequence_ += static_cast<char>(byte);
      return;
    }
    // ESC then something else: a lone ESC followed by that key.
    sequence_.clear();
    keys_.push_back(pc::KeyEscape);
    Feed(byte);
    return;
  }
  sequence_ += static_cast<char>(byte);
  std::string body = sequence_.substr(1);
  if (Complete(body)) {
    sequence_.clear();
    Sequence(body);
  } else if (sequence_.size() > MaxSequence) {
    sequence_.clear();
  }
}

void KeyDecoder::Finish() {
  if (sequence_.empty()) return;
  const std::string rest = sequence_.substr(1);
  sequence_.clear();
  keys_.push_back(pc::KeyEscape);
  for (char c : rest) Plain(static_cast<uint8_t>(c));
}

pc::Keystroke KeyDecoder::TakeKey() {
  const pc::Keystroke key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Plain(uint8_t byte) {
  const uint8_t character = byte == 0x7F ? 0x08 : byte;  // DEL is the Backspace key
  keys_.push_back(pc::Keystroke{ScanFor(byte), character});
}

void KeyDecoder::Sequence(const std::string& body) {
  // Modifier parameters ("[1;5A", "[3;2~") select the same key.
  std::string key = body;
  if (const size_t semicolon = key.find(';'); semicolon != std::string::npos) {
    key = body.substr(0, semicolon) + body.back();  // "[1;5A" -> "[1A"
    if (key == std::string("[1") + key.back() && key.back() != '~') key.erase(1, 1);  // "[A"
  }
  const auto found = std::find_if(SequenceKeys.begin(), SequenceKeys.end(),
                                  [&](const NamedKey& k) { return k.body == key; });
  if (found != SequenceKeys.end()) keys_.push_back(pc::Keystroke{found->scan, found->character});
}

}  // namespace dskhub::host
