// ServicesTest: the whole server with the file services on a simulated cable, over a fresh
// C: folder, beside a C64 script; helpers for fixture files and for the C64's side of the
// exchanges that the client library does not take apart (packets one by one, faults).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/virtual_dos.h"
#include "peer/client.h"
#include "peer/protocol.h"
#include "tests/support/host_system.h"
#include "tests/support/program_rig.h"

namespace dskhub::services {

using Bytes = std::vector<uint8_t>;

// `count` bytes of a pattern that differs from packet to packet.
Bytes Pattern(size_t count, uint8_t seed = 0);

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest();
  ~ServicesTest() override;

  // Serves C: over Root() with `label` and `readOnly`, and D: over OtherRoot().
  void UseDrives(std::string label, bool readOnly = false);
  std::filesystem::path OtherRoot() const { return Root().string() + "-d"; }

  // Runs the server (per-byte time-out of 2 s) beside `c64`; the script's expectations are
  // checked where they are made.
  void Serve(const testing::ProgramRig::Script& c64);

  std::filesystem::path Root() const { return rig_.root(); }
  void Put(std::string_view name, const Bytes& bytes) const;
  void PutSparse(std::string_view name, uint64_t size) const;
  void MakeReadOnly(std::string_view name) const;
  Bytes Content(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // The names in `directory` (relative to the root), sorted.
  std::vector<std::string> Names(std::string_view directory = "") const;
  std::string Console() const { return rig_.Console(); }

  testing::ProgramRig rig_;
  std::unique_ptr<pc::dos::VirtualDos> drives_;
};

// --- The C64's side, for scripts ---

// The server's per-byte time-out, and a wait long enough for it to have passed.
inline constexpr pc::Duration ServerTimeout = std::chrono::seconds(2);
inline constexpr pc::Duration PastTimeout = std::chrono::seconds(3);

// Attention and a command packet carrying `argument` as the C64 types it.
void Command(peer::C64Link& link, uint8_t command, std::string_view argument);
// The next packet, which must come.
peer::Packet Next(peer::C64Link& link);
// The next packet, which must be the status `code`.
void ExpectStatus(peer::C64Link& link, uint8_t code);
// Data packets answered with StatusOk up to the server's `end` status; returns them.
std::vector<peer::Packet> ReceiveAll(peer::C64Link& link, uint8_t end = peer::StatusEnd);
// Nothing more comes from the server within its time-out.
void ExpectSilence(peer::C64Link& link);
// The bytes of a data packet whose data check is wrong.
Bytes DamagedDataPacket(std::span<const uint8_t> data);
// A status packet header that fails its check.
inline const Bytes DamagedStatus = {0x00, 0x80, 0x00};

}  // namespace dskhub::services
