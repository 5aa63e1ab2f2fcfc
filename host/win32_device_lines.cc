// On Windows a serial port is reached through the communications API, and there are no
// pseudo-terminals.
#include "host/device_lines.h"
#include "host/win32_serial_line.h"

#include "host/win32_serial_device.h"

namespace dskhub::host {

std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext& context,
                                           const std::string& path, std::string& settings) {
  auto line = std::make_unique<Win32SerialLine>(comName, context, path);
  settings = line->Settings();
  return line;
}

std::unique_ptr<HostLine> OpenPseudoTerminal(const std::string& comName, const LineContext&,
                                             const std::string&, std::string&) {
  throw HostError(comName + ": " + NoPtyText(ComOption(comName)));
}

}  // namespace dskhub::host
