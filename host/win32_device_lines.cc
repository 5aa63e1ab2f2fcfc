// On Windows a serial port is reached through the communications API, and there are no
// pseudo-terminals.
#include "host/device_lines.h"

namespace dskhub::host {

std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext&,
                                           const std::string& path, std::string&) {
  throw HostError(comName + ": the serial port " + path +
                  " cannot be served yet: this Windows build has no serial ports so far; use "
                  "tcp-listen:PORT or tcp:HOST:PORT");
}

std::unique_ptr<HostLine> OpenPseudoTerminal(const std::string& comName, const LineContext&,
                                             const std::string&, std::string&) {
  throw HostError(comName +
                  ": pty does not exist on Windows; use tcp-listen:[HOST:]PORT or tcp:HOST:PORT "
                  "(an emulator's RS232 over TCP), or a virtual null-modem pair and the COM "
                  "port at its far end");
}

}  // namespace dskhub::host
