// The server program's entry: RunProgram runs one whole program on a virtual PC, from the
// console set-up and the command line through the command loop to the shutdown, and returns
// its exit code. ProgramParts is what the command handlers are built from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/console.h"
#include "link/packet_link.h"
#include "link/uart_driver.h"
#include "pc/machine.h"
#include "services/command_handlers.h"
#include "services/command_outcome.h"

namespace dskhub::app {

// Sizes of the long-lived heap blocks.
inline constexpr uint32_t FileBufferBytes = 61440;

struct ProgramParts {
  pc::Machine& machine;
  link::Console& console;
  link::UartDriver& uart;  // timeoutTicks, the byte waits
  link::PacketLink& link;
  services::CommandOutcome& outcome;
  pc::FarPtr packetBuffer;  // 256 bytes
  pc::FarPtr fileBuffer;    // FileBufferBytes
};

// Builds the handlers once the buffers are allocated, before the UART is touched.
using HandlerFactory = std::function<std::unique_ptr<services::CommandHandlers>(ProgramParts&)>;

// Runs the program with `args` as its command line. Returns the exit code it ended with;
// any other exception leaves with the timer and serial vectors back as start-up found them.
int RunProgram(pc::Machine& machine, const std::vector<std::string>& args,
               HandlerFactory makeHandlers);

}  // namespace dskhub::app
