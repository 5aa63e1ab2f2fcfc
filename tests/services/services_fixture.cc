/*
 * Prepares files on the host, runs the server over them beside a scripted C64, and reads back what
 * is on the disk. A test first fills the root and may replace the drives, then serves a script,
 * then inspects content and names; the drives must be in place before the run. The script helpers
 * build on each other: a command opens an exchange, and reading one packet is the base for
 * checking a status or collecting data up to the end. After each run, the virtual DOS must hold no
 * open file or search, however the exchanges ended.
 */
#include "tests/services/services_fixture.h"

#include "host/native_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dskhub::services {
namespace {

namespace fs = std::filesystem;

// Gives the rig a DOS of its own, which serves the tests that do not set up drives themselves.
testing::RigOptions WithDos() {
  testing::RigOptions options;
  options.withDos = true;
  return options;
}

}  // namespace

Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  // i * 7 alone repeats every 256 bytes; i / 251 shifts it by one every 251 bytes. Byte 0 is the
  // seed and byte 256 is seed + 1, so a packet that is lost, doubled or swapped changes the
  // content.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
  return bytes;
}

ServicesTest::ServicesTest() : rig_(WithDos()) {}

// The body runs while the rig still exists, which OtherRoot() needs for its path. The errors are
// ignored because a test without UseDrives has no such folder.
ServicesTest::~ServicesTest() {
  std::error_code ignored;
  fs::permissions(OtherRoot(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(OtherRoot(), ignored);
}

// Must come before Serve. The machine receives a plain pointer, so drives_ keeps the DOS alive for
// the runs that follow.
void ServicesTest::UseDrives(std::string label, bool readOnly) {
  fs::create_directories(OtherRoot());
  drives_ = std::make_unique<pc::dos::VirtualDos>(
      host::NativeFiles(),
      std::vector<pc::dos::DriveMapping>{{'C', Root(), readOnly, std::move(label)},
                                         {'D', OtherRoot(), false, ""}});
  rig_.machine().InstallDos(drives_.get());
}

void ServicesTest::Serve(const testing::ProgramRig::Script& c64) {
  EXPECT_EQ(rig_.Serve({"/c1", "2"}, c64), 0);
  // The DOS that served the run is the one from UseDrives if there was one, otherwise the rig's
  // own.
  const pc::dos::VirtualDos& dos = drives_ ? *drives_ : *rig_.dos();
  EXPECT_EQ(dos.OpenHandleCount(), 0u);
  EXPECT_EQ(dos.OpenSearchCount(), 0u);
}

// Creates missing parent folders and replaces an existing file of the same name.
void ServicesTest::Put(std::string_view name, const Bytes& bytes) const {
  const fs::path path = Root() / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The file is created empty and then extended, so its content reads as zeros.
void ServicesTest::PutSparse(std::string_view name, uint64_t size) const {
  Put(name, {});
  fs::resize_file(Root() / name, size);
}

// Takes the write bits from owner, group and others and leaves the rest. The content must be
// written first.
void ServicesTest::MakeReadOnly(std::string_view name) const {
  fs::permissions(Root() / name,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// A missing file gives the same empty result as an empty one, so a test that must tell them apart
// also checks Names or Exists.
Bytes ServicesTest::Content(std::string_view name) const {
  std::ifstream in(Root() / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool ServicesTest::Exists(std::string_view name) const {
  return fs::exists(Root() / name);
}

// Gives the names as the host stores them, not their DOS forms. Capitals sort before lower-case
// letters, and subfolders are named but not entered.
std::vector<std::string> ServicesTest::Names(std::string_view directory) const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Root() / directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A failed ASSERT here returns from this helper alone; the calling script goes on to its next
// step.
void Command(peer::C64Link& link, uint8_t command, std::string_view argument) {
  ASSERT_TRUE(link.Attention());
  const Bytes codes = peer::ToPetscii(argument);
  ASSERT_TRUE(link.SendCommand(command, codes));
}

// On failure it records the error and returns an empty packet, so a script can continue to its
// end.
peer::Packet Next(peer::C64Link& link) {
  auto packet = link.ReceivePacket("packet");
  EXPECT_TRUE(packet) << packet.error().Describe();
  return packet ? packet.value() : peer::Packet{};
}

void ExpectStatus(peer::C64Link& link, uint8_t code) {
  const peer::Packet packet = Next(link);
  EXPECT_TRUE(packet.IsStatus());
  EXPECT_EQ(packet.type, code) << peer::StatusName(packet.type);
}

std::vector<peer::Packet> ReceiveAll(peer::C64Link& link, uint8_t end) {
  std::vector<peer::Packet> packets;
  for (;;) {
    peer::Packet packet = Next(link);
    if (packet.IsStatus()) {
      EXPECT_EQ(packet.type, end) << peer::StatusName(packet.type);
      return packets;
    }
    packets.push_back(std::move(packet));
    // The server waits for this answer before it sends the next packet.
    EXPECT_TRUE(link.SendStatus(peer::StatusOk));
  }
}

// The read ends early if a byte arrives, otherwise after three seconds. It therefore also serves
// scripts as the wait that lets the server's two-second time-out run out.
void ExpectSilence(peer::C64Link& link) {
  EXPECT_FALSE(link.port().Read(PastTimeout).has_value());
}

Bytes DamagedDataPacket(std::span<const uint8_t> data) {
  Bytes bytes = peer::EncodeDataPacket(0, data);
  // Flips one bit just past the three header bytes. The header stays valid, so the packet is taken
  // in and fails at its data check.
  bytes[3] ^= 0x01;
  return bytes;
}

}  // namespace dskhub::services
