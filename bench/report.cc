#include "bench/report.h"

#include <cstdio>
#include <iostream>

namespace dskhub::bench {
namespace {

constexpr uint64_t KiB = 1024;

}  // namespace

void PrintRow(std::string_view figure, std::string_view measured, std::string_view target,
              bool pass) {
  std::cout << figure << '\t' << measured << '\t' << target << '\t' << (pass ? "PASS" : "FAIL")
            << std::endl;
}

void PrintNote(std::string_view figure, std::string_view measured, std::string_view about) {
  std::cout << figure << '\t' << measured << '\t' << about << "\t-" << std::endl;
}

void PrintFailure(std::string_view figure, std::string_view target, std::string_view why) {
  PrintRow(figure, "error: " + std::string(why), target, false);
}

std::string Fixed(double value, int decimals, std::string_view unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result = text;
  if (!unit.empty()) result += " " + std::string(unit);
  return result;
}

std::string ByteCount(uint64_t bytes) {
  static constexpr const char* Units[] = {"B", "KiB", "MiB", "GiB"};
  size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (unit + 1 < std::size(Units) && value >= KiB) {
    value /= KiB;
    ++unit;
  }
  const bool whole = value == static_cast<double>(static_cast<uint64_t>(value));
  return Fixed(value, whole ? 0 : 1, Units[unit]);
}

uint64_t ParseByteCount(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return 0;
  const std::string_view suffix = text.substr(i);
  if (suffix.empty()) return value;
  if (suffix == "K") return value * KiB;
  if (suffix == "M") return value * KiB * KiB;
  if (suffix == "G") return value * KiB * KiB * KiB;
  return 0;
}

}  // namespace dskhub::bench
