// Loopback TCP for the host tests, the same on every platform: a listener on 127.0.0.1 (port 0:
// one the kernel picks), a connection to a port, and waits without a limit in the operating
// system's wait. Used only by the tests in this folder.
#pragma once

#include <cstdint>
#include <vector>

#include "host/fd.h"

namespace dskhub::host::loopback {

UniqueFd Listener(uint16_t port = 0);
uint16_t PortOf(int listener);
// A non-blocking socket connecting to 127.0.0.1:`port` (the connect may still be under way).
UniqueFd ConnectTo(uint16_t port);
// Waits until `fd` reports one of `events` (or its far end is gone); what it reported.
short AwaitReady(int fd, short events);
// Writes all of `bytes`, waiting for room.
void WriteAll(int fd, const std::vector<uint8_t>& bytes);

}  // namespace dskhub::host::loopback
