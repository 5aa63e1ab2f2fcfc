// Port: the byte pipe the C64's side of the protocol speaks over. Implemented over file
// descriptors (fd_port.h), in memory for tests (loopback_port.h) and over the simulated cable
// (sim_port.h). One thread uses a port at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/time.h"

namespace dskhub::peer {

using pc::Duration;
using pc::Time;

class Port {
 public:
  virtual ~Port() = default;

  // Sends the bytes in order. False when the endpoint is gone.
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
  // The next received byte, waiting at most `timeout` for it; nothing when none came.
  virtual std::optional<uint8_t> Read(Duration timeout) = 0;
  // Time on this port's own clock.
  virtual Time Now() const = 0;
  // Drives the line the far end reads as CTS; a no-op where the endpoint has no modem lines.
  virtual void SetCts(bool /*asserted*/) {}
  // True once the endpoint has gone away for good: reads can only time out.
  virtual bool Closed() const { return false; }

  // Up to n bytes, each waited for at most `perByte`; fewer than n when a wait ran out.
  // A port may override it to wait for the whole run at once.
  virtual std::vector<uint8_t> ReadExact(size_t n, Duration perByte) {
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    while (bytes.size() < n) {
      std::optional<uint8_t> byte = Read(perByte);
      if (!byte) break;
      bytes.push_back(*byte);
    }
    return bytes;
  }

  // How long a run is, decided by its first bytes: at least their count.
  using RunLength = size_t (*)(std::span<const uint8_t> head);
  // A run whose length its head tells (a packet): `head` bytes, then up to length(head) in
  // all, each waited for at most `perByte`; fewer when a wait ran out. A port may override it
  // to wait for the whole run at once.
  virtual std::vector<uint8_t> ReadRun(size_t head, RunLength length, Duration perByte) {
    std::vector<uint8_t> bytes = ReadExact(head, perByte);
    if (bytes.size() < head) return bytes;
    const size_t total = length(bytes);
    if (total > bytes.size()) {
      const std::vector<uint8_t> rest = ReadExact(total - bytes.size(), perByte);
      bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    return bytes;
  }
};

}  // namespace dskhub::peer
