#include "host/device_lines.h"
#include "host/pty_line.h"
#include "host/serial_line.h"

namespace dskhub::host {

std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext& context,
                                           const std::string& path, std::string& settings) {
  auto line = std::make_unique<SerialLine>(comName, context, path);
  settings = line->Settings();
  return line;
}

std::unique_ptr<HostLine> OpenPseudoTerminal(const std::string& comName, const LineContext& context,
                                             const std::string& link, std::string& where) {
  auto line = std::make_unique<PtyLine>(comName, context, link);
  where = line->slavePath();
  return line;
}

}  // namespace dskhub::host
