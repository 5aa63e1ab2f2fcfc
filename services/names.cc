#include "services/names.h"

namespace dskhub::services::names {
namespace {

constexpr uint8_t CaseBit = 0x20;     // clear: ASCII lower case to the C64's unshifted letters
constexpr uint8_t ShiftedBit = 0x80;  // set: ASCII capitals to the C64's shifted letters

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

ShortString TurnSlashes(ShortString name) {
  for (size_t i = 0; i < name.length(); ++i) {
    if (name[i] == '/') name.Set(i, '\\');
  }
  return name;
}

std::string_view DirectoryPart(const ShortString& name) {
  const std::string_view text = name.view();
  size_t end = text.size() >= 2 && text[1] == ':' ? 2 : 0;
  for (size_t i = end; i < text.size(); ++i) {
    if (IsSeparator(text[i])) end = i + 1;
  }
  return text.substr(0, end);
}

bool HasWildcard(const ShortString& name) {
  return name.view().find_first_of("*?") != std::string_view::npos;
}

ShortString PathForC64(const ShortString& dosPath) {
  ShortString path("/");
  for (const char c : dosPath.view()) path.Append(c == '\\' ? '/' : c);
  return path;
}

uint8_t C64CodeOf(uint8_t ascii) {
  if (ascii >= 'a' && ascii <= 'z') return static_cast<uint8_t>(ascii & ~CaseBit);
  if (ascii >= 'A' && ascii <= 'Z') return static_cast<uint8_t>(ascii | ShiftedBit);
  return ascii;
}

}  // namespace dskhub::services::names
