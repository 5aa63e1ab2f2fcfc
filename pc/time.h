// Machine time: integer nanoseconds since the virtual PC was switched on.
// Every clock, device and scheduler in the project counts in these units; nothing uses
// floating-point time.
#pragma once

#include <chrono>
#include <cstdint>

namespace dskhub::pc {

using Duration = std::chrono::nanoseconds;
// A point in machine time, measured from power-on.
using Time = std::chrono::nanoseconds;

using namespace std::chrono_literals;

// One ISA bus cycle: what every port access costs.
inline constexpr Duration PortAccessCost = 1us;

}  // namespace dskhub::pc
