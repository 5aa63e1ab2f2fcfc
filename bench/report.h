// One row of the benchmark table, as every benchmark program prints it on standard output:
// figure, measured value, target and PASS/FAIL, separated by tabs (bench/run lines them up).
// Also the small formatting helpers the rows use. Used only by the programs in bench/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dskhub::bench {

void PrintRow(std::string_view figure, std::string_view measured, std::string_view target,
              bool pass);
// A row for a figure without a target of its own (`about` says what it is): "-" as result.
void PrintNote(std::string_view figure, std::string_view measured, std::string_view about);
// A row for a figure that could not be measured: the reason in place of the value.
void PrintFailure(std::string_view figure, std::string_view target, std::string_view why);

// `value` with `decimals` places and an optional unit: Fixed(0.9912, 3) is "0.991".
std::string Fixed(double value, int decimals, std::string_view unit = "");
// A byte count as "1 GiB", "16 MiB", "512 KiB" or "100 B".
std::string ByteCount(uint64_t bytes);
// Parses "1G", "16M", "64K" or a plain number of bytes; 0 on anything else.
uint64_t ParseByteCount(std::string_view text);

}  // namespace dskhub::bench
