#include "host/endpoints.h"

#include "host/device_lines.h"
#include "host/tcp_line.h"

namespace dskhub::host {
namespace {

void Tell(const LineContext& context, const std::string& text) {
  if (context.notice) context.notice(text);
}

std::string Ip232(const Endpoint& endpoint) {
  return endpoint.ip232 ? "ip232 on" : "ip232 off";
}

}  // namespace

std::unique_ptr<HostLine> OpenEndpoint(const Endpoint& endpoint, const std::string& comName,
                                       const LineContext& context) {
  switch (endpoint.kind) {
    case Endpoint::Kind::Device: {
      std::string settings;
      auto line = OpenSerialDevice(comName, context, endpoint.path, settings);
      Tell(context, comName + " is the serial device " + endpoint.path + ", " + settings);
      return line;
    }
    case Endpoint::Kind::Pty: {
      std::string where;
      auto line = OpenPseudoTerminal(comName, context, endpoint.path, where);
      Tell(context, comName + " is the pseudo-terminal " + where +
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
