/*
 * Turns the argument list into option values or a single error line, with no step that opens or
 * checks what the values name. ParseHostingOptions walks the arguments from the left and hands
 * each name and value to ParseNamed, which fills the one HostingOptions passed along and leaves
 * drive texts to ParseDrive. The first failure ends the walk, and the caller then gets the error
 * without any options. Where the options end, the rest is copied unread as the program's own
 * arguments.
 */
#include "host/hosting_options.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace dskhub::host {
namespace {

constexpr size_t MaxLabelLength = 11;
constexpr std::string_view LabelForbidden = "*?/\\|.,;:+=<>[]\"";

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > MaxLabelLength) return false;
  // Bytes above 0x7E fail whether char is signed or not: as negative values they are below the
  // space, as positive ones not below 0x7F.
  return std::all_of(label.begin(), label.end(), [](char c) {
    return c >= ' ' && c < 0x7F && LabelForbidden.find(c) == std::string_view::npos;
  });
}

// Flags are peeled off from the right. "d:/a,b,ro" gives letter D and the rest "/a,b,ro"; "ro" is
// taken, then "b" is no flag and ends the loop, so the directory is "/a,b".
std::optional<DriveOption> ParseDrive(std::string_view text, std::string& error) {
  const auto bad = [&](std::string what) {
    error = "--drive=" + std::string(text) + ": " + what;
    return std::nullopt;
  };
  // The size test comes first because the next two read text[0] and text[1]. "D:,ro" passes here
  // and is refused below, once its flag is gone and nothing remains.
  if (text.size() < 3 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
    return bad("expected X:DIR[,ro][,label=NAME][,images=files], e.g. --drive=D:/home/me/c64");
  DriveOption drive;
  drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  std::string_view rest = text.substr(2);
  // Flags follow the last commas; a directory keeps any comma that is not one of them.
  for (;;) {
    const size_t comma = rest.rfind(',');
    if (comma == std::string_view::npos) break;
    const std::string_view flag = rest.substr(comma + 1);
    if (flag == "ro") {
      drive.readOnly = true;
    } else if (flag == "images=files") {
      drive.imagesAsFiles = true;
    } else if (flag.starts_with("label=")) {
      std::string label(flag.substr(6));
      // Upper case comes before the check, so the label is stored as it was checked.
      std::transform(label.begin(), label.end(), label.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (!ValidLabel(label))
        return bad("a label has 1 to 11 characters, letters, digits and spaces");
      drive.label = std::move(label);
    } else {
      // An unknown word stops the peeling, so flags to its left stay in the directory too:
      // "/a,ro,b" is kept whole and not read-only.
      break;
    }
    rest = rest.substr(0, comma);
  }
  if (rest.empty()) return bad("the directory is missing");
  drive.dir = std::string(rest);
  return drive;
}

// Writes to options only after the value has been accepted. A repeated option replaces the earlier
// value, except drives, which add up.
bool ParseNamed(std::string_view name, std::string_view value, HostingOptions& options,
                std::string& error) {
  if (name == "com1" || name == "com2") {
    std::optional<Endpoint> endpoint = ParseEndpoint(std::string(value), error);
    if (!endpoint) return false;
    (name == "com1" ? options.com1 : options.com2) = *endpoint;
    return true;
  }
  if (name == "drive") {
    std::optional<DriveOption> drive = ParseDrive(value, error);
    if (!drive) return false;
    // ParseDrive has already made the letters upper case, so d: and D: count as the same drive.
    const bool taken = std::any_of(options.drives.begin(), options.drives.end(),
                                   [&](const DriveOption& d) { return d.letter == drive->letter; });
    if (taken) {
      error = std::string("drive ") + drive->letter + ": is given twice; give each letter once";
      return false;
    }
    options.drives.push_back(std::move(*drive));
    return true;
  }
  if (name == "log") {
    if (value.empty()) {
      error = "--log needs a file: --log=FILE, or --log=- for standard error";
      return false;
    }
    options.log = std::string(value);
    return true;
  }
  if (name == "screen") {
    if (value != "on" && value != "off") {
      error = "--screen=" + std::string(value) + ": say --screen=on or --screen=off";
      return false;
    }
    options.screen = value == "on";
    return true;
  }
  error = "unknown option --" + std::string(name) +
          "; the options are --com1=, --com2=, --drive=, --log=, --screen=, --help and "
          "--version";
  return false;
}

}  // namespace

ParsedOptions ParseHostingOptions(const std::vector<std::string>& args) {
  HostingOptions options;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Tested before the prefix check, which "--" would pass too. The index moves past it, so the
    // program does not see this separator, though it does see a later one.
    if (arg == "--") {
      ++i;
      break;
    }
    if (!arg.starts_with("--")) break;
    if (arg == "--help") {
      options.help = true;
      // The walk goes on, so a bad option after --help is still reported as an error.
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    // The first equals sign splits, so a value may hold more of them: "--log=a=b" has it at 5,
    // giving the name "log" and the value "a=b".
    const size_t equals = arg.find('=');
    const std::string_view name =
        arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
    std::string error;
    // Catches "--log" without an equals sign; "--log=" goes on to ParseNamed with an empty value.
    // A new option that takes a value belongs in this list, in ParseNamed and its unknown-option
    // text, and in the help.
    if (equals == std::string_view::npos && (name == "com1" || name == "com2" || name == "drive" ||
                                             name == "log" || name == "screen")) {
      const std::string_view form = name == "drive"    ? "=X:DIR"
                                    : name == "log"    ? "=FILE"
                                    : name == "screen" ? "=off"
                                                       : "=ENDPOINT";
      return {std::nullopt, "--" + std::string(name) + " needs a value: --" + std::string(name) +
                                std::string(form)};
    }
    if (!ParseNamed(name, equals == std::string_view::npos ? "" : arg.substr(equals + 1), options,
                    error))
      return {std::nullopt, error};
  }
  // When every argument was an option, i equals args.size() and the program gets an empty list.
  options.programArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {std::move(options), ""};
}

std::string HostingHelp(const std::string& programName) {
  return "Usage: " + programName +
         " [--com1=ENDPOINT] [--com2=ENDPOINT]\n"
         "       [--drive=X:DIR[,ro][,label=NAME][,images=files]]... [--log=FILE] [--screen=off]\n"
         "       [--] [program arguments]\n"
         "Hosting options (before the program's own arguments; /? is the program's help):\n"
         "  --com1=ENDPOINT   where COM1's cable leads (default " +
         DefaultCom1Device + ")\n" + "  --com2=ENDPOINT   where COM2's cable leads (default " +
         DefaultCom2Device + ")\n" +
         "  --drive=X:DIR[,ro][,label=NAME][,images=files]\n"
         "                    serve DIR as drive X:, read-only with ,ro, with a volume label;\n"
         "                    disk and tape images (.d64 .d71 .d81 .t64) are folders and\n"
         "                    PC64 files (.p00 ...) load without their header, unless\n"
         "                    ,images=files shows them as the plain files they are;\n"
         "                    repeatable; without it C: is the working directory\n"
         "  --log=FILE        a line for each command the C64 gives and each file operation\n"
         "                    made for it, with the time, appended to FILE (- for standard\n"
         "                    error)\n"
         "  --screen=off      keep the program's screen off the terminal (the keyboard still\n"
         "                    works); --screen=on is the default\n"
         "  --help            this text\n"
         "  --version         the version of dskhub and the program's edition\n"
         "  --                ends the hosting options\n"
         "ENDPOINT:\n"
#ifdef _WIN32
         "  COM3, \\\\.\\COM10         a serial port\n"
         "  pty                     not on Windows: use TCP or a virtual null-modem pair\n"
#else
         "  /dev/ttyUSB0            a serial device\n"
         "  pty[:LINK]              a new pseudo-terminal; its path is printed, LINK a symlink\n"
#endif
         "  tcp-listen:[HOST:]PORT  wait for a peer (HOST defaults to 127.0.0.1); a new\n"
         "                          connection takes over from the old one\n"
         "  tcp:HOST:PORT           connect to a peer\n"
         "  a TCP endpoint may end in ,ip232 for the emulators' framing of modem lines\n";
}

}  // namespace dskhub::host
