// The endpoints that are devices of the host: a serial port and a pseudo-terminal, opened for
// OpenEndpoint (which tells what it opened). device_lines_posix.cc and win32_device_lines.cc
// define them; each throws HostError with what to do when its device cannot be used.
#pragma once

#include <memory>
#include <string>

#include "host/host_line.h"

namespace dskhub::host {

// The serial device at `path`; `settings` gets its settings as the notice shows them.
std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext& context,
                                           const std::string& path, std::string& settings);
// A new pseudo-terminal, linked as `link` when not empty; `where` gets its path.
std::unique_ptr<HostLine> OpenPseudoTerminal(const std::string& comName, const LineContext& context,
                                             const std::string& link, std::string& where);

}  // namespace dskhub::host
