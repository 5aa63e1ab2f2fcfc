#include "host/endpoints.h"

#include <cstdlib>
#include <string>

#include "host/line_rate_device.h"
#include "host/pty_line.h"
#include "host/serial_line.h"
#include "host/tcp_line.h"

namespace dskhub::host {
namespace {

void Tell(const LineContext& context, const std::string& text) {
  if (context.notice) context.notice(text);
}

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

std::string Ip232(const Endpoint& endpoint) {
  return endpoint.ip232 ? "ip232 on" : "ip232 off";
}

}  // namespace

std::unique_ptr<HostLine> OpenEndpoint(const Endpoint& endpoint, const std::string& comName,
                                       const LineContext& context) {
  switch (endpoint.kind) {
    case Endpoint::Kind::Device: {
      std::unique_ptr<SerialControl> layer = DeviceLayer();
      auto line =
          layer ? std::make_unique<SerialLine>(comName, context, endpoint.path, std::move(layer))
                : std::make_unique<SerialLine>(comName, context, endpoint.path);
      Tell(context, comName + " is the serial device " + endpoint.path + ", " + line->Settings());
      return line;
    }
    case Endpoint::Kind::Pty: {
      auto line = std::make_unique<PtyLine>(comName, context, endpoint.path);
      Tell(context, comName + " is the pseudo-terminal " + line->slavePath() +
                        (endpoint.path.empty() ? "" : " (linked as " + endpoint.path + ")"));
      return line;
    }
    case Endpoint::Kind::TcpListen: {
      auto line = std::make_unique<TcpListenLine>(comName, context, endpoint.host, endpoint.port,
                                                  endpoint.ip232);
      const std::string where = endpoint.host + ":" + std::to_string(line->port());
      Tell(context, comName + " (TCP, " + Ip232(endpoint) + ") listens on " + where);
      if (!line->loopbackOnly())
        Tell(context, "warning: " + where +
                          " is reachable from other machines; anyone who can reach it can read "
                          "and write the served folders");
      return line;
    }
    case Endpoint::Kind::TcpConnect: {
      auto line = std::make_unique<TcpConnectLine>(comName, context, endpoint.host, endpoint.port,
                                                   endpoint.ip232);
      Tell(context, comName + " (TCP, " + Ip232(endpoint) + ") connects to " + endpoint.host + ":" +
                        std::to_string(endpoint.port));
      return line;
    }
  }
  throw HostError("unknown endpoint kind");
}

}  // namespace dskhub::host
