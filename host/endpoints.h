// OpenEndpoint: the host line for a COM port's ENDPOINT, opened at start-up. Reports through
// the context's notice what a user must know (a pty's path, where a socket listens, that a
// socket reachable from other machines exposes the served folders). Throws HostError.
#pragma once

#include <memory>
#include <string>

#include "host/host_line.h"
#include "host/hosting_options.h"

namespace dskhub::host {

std::unique_ptr<HostLine> OpenEndpoint(const Endpoint& endpoint, const std::string& comName,
                                       const LineContext& context);

}  // namespace dskhub::host
