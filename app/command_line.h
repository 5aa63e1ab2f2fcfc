// The server's command line: the DOS command tail split at every character of code 32 or
// less, an optional first argument ("/?" help, "/c2" or "/C2" COM2) and a time-out in seconds
// read only as the second of exactly two arguments. Used by start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dskhub::app {

inline constexpr uint16_t DefaultTimeoutSeconds = 60;

enum class TimeoutReading : uint8_t { Accepted, NotANumber, Zero, TooLarge };

struct CommandLine {
  bool help = false;          // "/?": the help screen, nothing else
  bool com2 = false;          // "/c2" or "/C2"
  bool hint = false;          // any other first argument, or none: the hint line
  bool timeoutGiven = false;  // exactly two arguments
  TimeoutReading timeout = TimeoutReading::Accepted;
  uint16_t timeoutSeconds = DefaultTimeoutSeconds;
};

// The arguments as DOS sees them: the tail rebuilt from `args` and split at codes <= 32.
std::vector<std::string> SplitCommandTail(const std::vector<std::string>& args);
// A time-out argument: a decimal real number, its absolute value truncated to whole seconds,
// 1 to 3640.
TimeoutReading ReadTimeout(std::string_view text, uint16_t& seconds);
CommandLine ReadCommandLine(const std::vector<std::string>& args);

}  // namespace dskhub::app
