#include "pc/dos/names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace dskhub::pc::dos::names {
namespace {

constexpr size_t MaxLongName = 255;
constexpr size_t MaxBase = 8;
constexpr size_t MaxExtension = 3;
constexpr char TailMark = '~';
constexpr char Replacement = '_';
constexpr std::string_view LongNameForbidden = "\\/:*?\"<>|";
constexpr std::string_view ShortNameSpecials = "$%'-_@~`!()^#&{}";
constexpr uint8_t FirstPrintable = 0x20;
constexpr uint8_t LastPrintable = 0x7E;

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsPrintable7Bit(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b >= FirstPrintable && b <= LastPrintable;
}

bool IsShortNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         ShortNameSpecials.find(c) != std::string_view::npos;
}

// Characters valid in a long name but not in a short one, and bytes that are not 7-bit
// printable, become '_'; letters are upper-cased.
std::string ShortChars(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (c == ' ' || c == '.') continue;
    const char u = UpperChar(c);
    out.push_back(IsPrintable7Bit(u) && IsShortNameChar(u) ? u : Replacement);
  }
  return out;
}

bool MatchFrom(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == '?' || UpperChar(p[pi]) == UpperChar(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperChar(x) == UpperChar(y);
         });
}

bool LessNoCase(std::string_view a, std::string_view b) {
  const std::string ua = Upper(a), ub = Upper(b);
  if (ua != ub) return ua < ub;
  return a < b;
}

bool IsValidLongName(std::string_view name) {
  if (name.empty() || name.size() > MaxLongName || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return IsPrintable7Bit(c) && LongNameForbidden.find(c) == std::string_view::npos;
  });
}

bool IsValidShortName(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > MaxBase || ext.size() > MaxExtension) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  const auto valid = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), IsShortNameChar);
  };
  return valid(base) && valid(ext);
}

AliasBasis MakeAliasBasis(std::string_view hostName) {
  // Leading periods do not start an extension; the last period with characters after it does.
  const size_t first = hostName.find_first_not_of('.');
  const std::string_view name =
      first == std::string_view::npos ? std::string_view{} : hostName.substr(first);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 == name.size()) dot = std::string_view::npos;
  AliasBasis basis;
  basis.base = ShortChars(name.substr(0, dot), MaxBase);
  if (dot != std::string_view::npos)
    basis.extension = ShortChars(name.substr(dot + 1), MaxExtension);
  if (basis.base.empty()) basis.base.push_back(Replacement);
  return basis;
}

std::string WithTail(const AliasBasis& basis, unsigned n) {
  char digits[12];
  char* first = std::end(digits);
  do {
    *--first = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  const size_t tailSize = 1 + static_cast<size_t>(std::end(digits) - first);
  const size_t keep = std::min(tailSize >= MaxBase ? 0 : MaxBase - tailSize, basis.base.size());
  std::string alias;
  alias.reserve(keep + tailSize + 1 + basis.extension.size());
  alias.append(basis.base, 0, keep).append(1, TailMark).append(first, std::end(digits));
  if (!basis.extension.empty()) alias.append(1, '.').append(basis.extension);
  return alias;
}

bool HasWildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchFrom(pattern, name)) return true;
  // A name without a period has an empty extension, which ".*" and a final "." match.
  if (name.find('.') != std::string_view::npos) return false;
  for (std::string_view emptyExtension : {".*", "."}) {
    if (pattern.ends_with(emptyExtension) &&
        MatchFrom(pattern.substr(0, pattern.size() - emptyExtension.size()), name)) {
      return true;
    }
  }
  return false;
}

bool MatchesEveryName(std::string_view pattern) {
  if (pattern == "*.*") return true;
  return !pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace dskhub::pc::dos::names
