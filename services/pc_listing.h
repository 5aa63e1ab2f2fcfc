// PcListing: SendPcDirectory, every entry of the current directory sent as one record
// (attribute byte, size, ready screen line, see pc_record.h), each acknowledged by the C64,
// between StatusOk and StatusEnd.
#pragma once

#include "services/exchange.h"
#include "services/service_parts.h"

namespace dskhub::services {

class PcListing {
 public:
  explicit PcListing(const ServiceParts& parts) : parts_(parts), exchange_(parts) {}

  void SendPcDirectory();

 private:
  // Sends the entries from the one in findArea on; false when the listing ended.
  bool SendEntries(uint16_t searchHandle);

  const ServiceParts& parts_;
  Exchange exchange_;
};

}  // namespace dskhub::services
