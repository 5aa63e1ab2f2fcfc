// ServiceParts: what the file services work with, handed over by the program when it builds
// them: the machine (memory and console), the serial link, the DOS services, the shared
// CommandOutcome and the file buffer allocated at start-up.
#pragma once

#include "lfn/lfn.h"
#include "link/packet_link.h"
#include "link/uart_driver.h"
#include "pc/machine.h"
#include "services/command_outcome.h"

namespace dskhub::services {

struct ServiceParts {
  pc::Machine& machine;
  link::UartDriver& uart;
  link::PacketLink& link;
  lfn::LfnServices& dos;
  CommandOutcome& outcome;
  pc::FarPtr fileBuffer;  // FileBlockSize bytes
};

}  // namespace dskhub::services
