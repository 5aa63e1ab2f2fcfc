// The hosting options of the dskhub executables: --com1=, --com2=, --drive= (repeatable),
// --log=, --screen=, --help, --version and --, parsed into plain values before the program's own
// arguments. A pure parser: it touches no file or device; dskhub_main checks directories and opens
// endpoints later. Each ENDPOINT goes through the grammar both executables share
// (common/endpoint_text.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/endpoint_text.h"

namespace dskhub::host {

struct DriveOption {
  char letter = 'C';
  std::string dir;
  bool readOnly = false;
  std::string label;
  bool imagesAsFiles = false;  // ,images=files: disk and tape images are not directories
  friend bool operator==(const DriveOption&, const DriveOption&) = default;
};

// The serial port each COM port's cable leads to when no ENDPOINT is given.
#ifdef _WIN32
inline constexpr const char* DefaultCom1Device = "COM1";
inline constexpr const char* DefaultCom2Device = "COM2";
#else
inline constexpr const char* DefaultCom1Device = "/dev/ttyS0";
inline constexpr const char* DefaultCom2Device = "/dev/ttyS1";
#endif

inline Endpoint DefaultDevice(std::string path) {
  Endpoint endpoint;
  endpoint.path = std::move(path);
  return endpoint;
}

struct HostingOptions {
  Endpoint com1 = DefaultDevice(DefaultCom1Device);
  Endpoint com2 = DefaultDevice(DefaultCom2Device);
  std::vector<DriveOption> drives;  // empty: C: is the working directory
  std::string log;                  // --log=FILE: the operation log's file, "-" standard error
  bool screen = true;               // --screen=off: the program's screen is not shown
  bool help = false;
  bool version = false;
  std::vector<std::string> programArgs;
};

struct ParsedOptions {
  std::optional<HostingOptions> options;
  std::string error;  // one plain line when options is empty
};

// Parses argv[1..]: options come first, each --name=value; the first argument that does not
// start with "--", or everything after a lone "--", is the program's own command line.
ParsedOptions ParseHostingOptions(const std::vector<std::string>& args);

// The --help text, lines ending in "\n".
std::string HostingHelp(const std::string& programName);

}  // namespace dskhub::host
