// On Windows a serial port is reached through the communications API, and there are no
// pseudo-terminals.
#include "host/device_lines.h"

#include <algorithm>
#include <cctype>

#include "host/win32_serial_device.h"

namespace dskhub::host {

std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext&,
                                           const std::string& path, std::string&) {
  throw HostError(comName + ": the serial port " + path +
                  " cannot be served yet: this Windows build has no serial ports so far; use "
                  "tcp-listen:PORT or tcp:HOST:PORT");
}

std::unique_ptr<HostLine> OpenPseudoTerminal(const std::string& comName, const LineContext&,
                                             const std::string&, std::string&) {
  std::string option = "--" + comName;  // --com1, --com2
  std::transform(option.begin(), option.end(), option.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  throw HostError(comName + ": " + NoPtyText(option));
}

}  // namespace dskhub::host
