#include <cstdlib>

#include "host/device_lines.h"
#include "host/line_rate_device.h"
#include "host/pty_line.h"
#include "host/serial_line.h"

namespace dskhub::host {
namespace {

// The benchmarks measure a serial device's output queue over a pty's slave, which has none:
// DSKHUB_BENCH_LINE_RATE_QUEUE=BYTES puts a LineRateDevice of that capacity (0: a driver's
// usual one) under every serial device. Not for users; bench/README.md tells its use.
std::unique_ptr<SerialControl> DeviceLayer() {
  const char* queue = std::getenv("DSKHUB_BENCH_LINE_RATE_QUEUE");
  if (!queue || !*queue) return nullptr;
  char* end = nullptr;
  const unsigned long long capacity = std::strtoull(queue, &end, 10);
  if (*end != '\0') throw HostError("DSKHUB_BENCH_LINE_RATE_QUEUE takes a number of bytes");
  return std::make_unique<LineRateDevice>(capacity == 0 ? LineRateDevice::DefaultCapacity
                                                        : static_cast<size_t>(capacity));
}

}  // namespace

std::unique_ptr<HostLine> OpenSerialDevice(const std::string& comName, const LineContext& context,
                                           const std::string& path, std::string& settings) {
  std::unique_ptr<SerialControl> layer = DeviceLayer();
  auto line = layer ? std::make_unique<SerialLine>(comName, context, path, std::move(layer))
                    : std::make_unique<SerialLine>(comName, context, path);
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
