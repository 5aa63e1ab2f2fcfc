// Both directory listings over the simulated cable: the disk-style listing as LIST shows it
// and packet by packet, the PC-style records, and the faults that end a listing.
#include <gtest/gtest.h>

#include <functional>

#include "peer/listing.h"
#include "tests/services/services_fixture.h"

namespace dskhub::services {
namespace {

using peer::C64Link;
using testing::ProgramRig;

std::string Sp(size_t n) {
  return std::string(n, ' ');
}

// The read-only attribute of a directory means nothing to Windows (Explorer marks folders with
// it), so there the locked directory lists as an ordinary, writable one.
const bool LockedDirIsReadOnly = !testing::HostIsWindows;
// 0x10 marks a directory and 0x01 read-only, the bit that is missing on Windows.
const uint8_t LockedDirAttributes = LockedDirIsReadOnly ? 0x11 : 0x10;
const std::string LockedDir = LockedDirIsReadOnly ? "DIR< \n" : "DIR  \n";

// Adds a shared set of entries to the services fixture, chosen so that each special form of a
// listing line turns up once, and undoes the folder permissions that the set changes.
class ListingTest : public ServicesTest {
 protected:
  // A root with a label, a read-only directory, a long name, a file past 65535 blocks and a
  // read-only file.
  void PutFixture() {
    UseDrives("MyDisk");
    // One byte more than a 254-byte block, so it must list as 2 blocks.
    Put("games/old.prg", Pattern(255));
    std::filesystem::create_directories(Root() / "locked");
    MakeReadOnly("locked");
    // Seventeen characters do not fit the listing's name field, so the entry appears under its
    // short name ABCDEF~1. Its 700 bytes take 3 blocks.
    Put("abcdefghijklmnopq", Pattern(700));
    // Exactly 65536 blocks, the first count that no longer fits a 16-bit line number. The size is
    // set without writing the 16 MB.
    PutSparse("big.bin", 65536 * 254);
    Put("hello.prg", Pattern(254));
    Put("ro.prg", {});
    MakeReadOnly("ro.prg");
  }
  // Runs before the fixture is destroyed and gives the owner back the permissions on "locked", so
  // no read-only folder remains when the root goes. Tests that did not make the folder come
  // through here too, hence the ignored error.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(Root() / "locked", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
};

// Turns a received image into the text LIST would print, checking the load address and links on
// the way. An image that does not parse gives an empty text, so the caller's comparison fails as
// well.
std::string Listed(const std::vector<uint8_t>& image) {
  auto program = peer::ParseBasicProgram(image);
  EXPECT_TRUE(program) << program.error().Describe();
  if (!program) return {};
  EXPECT_EQ(program.value().loadAddress, 0x0401);
  // The links are fixed bytes, not addresses. That is enough, because the C64 works out the real
  // links after loading a BASIC program.
  for (const peer::BasicLine& line : program.value().lines) EXPECT_EQ(line.link, 0x0101);
  return peer::ListProgram(program.value());
}

const std::string Title = "0 {rvs on}\"C64 FILE STATION\" NODE7\n";

// The images are stored outside the script and compared after the server has ended. A failed
// ASSERT inside the script leaves the script, not the test, so the comparisons then run on empty
// images.
TEST_F(ListingTest, DiskListingIsAProgramThatListsAsADiskDirectory) {
  PutFixture();
  std::vector<uint8_t> root, games;
  Serve([&](ProgramRig& rig) {
    peer::C64Client client = rig.Client();
    auto listed = client.DiskDirectory();
    ASSERT_TRUE(listed) << listed.error().Describe();
    root = listed.value();
    ASSERT_TRUE(client.ChangeDir("games"));
    listed = client.DiskDirectory();
    ASSERT_TRUE(listed) << listed.error().Describe();
    games = listed.value();
  });
  // The total is 3 + 65536 + 1 = 65540 blocks, which the footer shows as 4 with a "!", since 65540
  // - 65536 = 4.
  EXPECT_EQ(Listed(root), Title +                                         //
                              "0    \"MYDISK\"" + Sp(11) + "LAB  \n" +    // label
                              "0    \"GAMES\"" + Sp(12) + "DIR  \n" +     //
                              "0    \"LOCKED\"" + Sp(11) + LockedDir +    //
                              "3    \"ABCDEF~1\"" + Sp(9) + "PRG  \n" +   // short name
                              "0    \"BIG.BIN\"" + Sp(9) + "!PRG  \n" +   // 65536
                              "1    \"HELLO.PRG\"" + Sp(8) + "PRG  \n" +  //
                              "0    \"RO.PRG\"" + Sp(11) + "PRG< \n" +    //
                              "4 !BLOCKS FULL. HOST-PC    \n");           // 65540
  // A subfolder lists "..", but not ".", which the PC-style listing does show.
  EXPECT_EQ(Listed(games), Title +                                        //
                               "0    \"..\"" + Sp(15) + "DIR  \n" +       //
                               "2    \"OLD.PRG\"" + Sp(10) + "PRG  \n" +
                               "2  BLOCKS FULL. HOST-PC    \n");
  // Header, seven entries and footer make 9 packets. The load address is part of the first packet,
  // so the image is 288 bytes in all.
  EXPECT_EQ(root.size(), 2 + 9 * 32 - 2u);  // 32-byte packets less the load address's room
}

// Reads the exchange packet by packet, because the client joins the packets and would hide their
// sizes and types. One file gives three: header, entry, footer.
TEST_F(ListingTest, DiskListingPackets) {
  Put("hello.prg", Pattern(700));
  const std::string entry =
      std::string("\x01\x01\x03\x00", 4) + Sp(3) + "\"HELLO.PRG\"" + Sp(8) + "PRG" + Sp(2) + '\0';
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdDiskDirectory, "$");
    ExpectStatus(link, peer::StatusOk);
    const std::vector<peer::Packet> packets = ReceiveAll(link);
    ASSERT_EQ(packets.size(), 3u);
    for (const peer::Packet& packet : packets) {
      EXPECT_EQ(packet.type, 0);
      EXPECT_EQ(packet.data.size(), 32u);
    }
    EXPECT_EQ(std::string(packets[1].data.begin(), packets[1].data.end()), entry);
  });
}

// Two server runs over one root: first empty, where the disk listing is just title and footer and
// the PC listing has no records, then with a thousand files.
TEST_F(ListingTest, EmptyAndLargeDirectories) {
  Serve([&](ProgramRig& rig) {
    auto listed = rig.Client().DiskDirectory();
    ASSERT_TRUE(listed);
    EXPECT_EQ(Listed(listed.value()), Title + "0  BLOCKS FULL. HOST-PC    \n");
    auto records = rig.Client().PcDirectory();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records.value().empty());
  });
  // Names run from f1000 to f1999, equally long so that they sort in number order. Each 300-byte
  // file takes 2 blocks, which makes the total 2000.
  for (int i = 0; i < 1000; ++i) Put("f" + std::to_string(1000 + i), Pattern(300));
  Serve([&](ProgramRig& rig) {
    auto listed = rig.Client().DiskDirectory();
    ASSERT_TRUE(listed);
    const std::string text = Listed(listed.value());
    // The title, 1000 entries and the footer. The checks below then make sure that no entry is
    // lost and that the last one stands directly before the footer.
    EXPECT_EQ(testing::CountOf(text, "\n"), 1002u);
    EXPECT_EQ(testing::CountOf(text, "\n2    \"F"), 1000u);
    EXPECT_NE(text.find("\n2    \"F1999\"" + Sp(12) + "PRG  \n2000  BLOCKS"), std::string::npos);
    auto records = rig.Client().PcDirectory();
    ASSERT_TRUE(records);
    EXPECT_EQ(records.value().size(), 1000u);
  });
}

// Same entries as the disk listing, but sizes come in bytes and attributes as raw DOS bits: 0x20
// for the files, with 0x01 added for the read-only one.
TEST_F(ListingTest, PcListingRecords) {
  PutFixture();
  std::vector<peer::PcRecord> root, games;
  Serve([&](ProgramRig& rig) {
    peer::C64Client client = rig.Client();
    auto listed = client.PcDirectory();
    ASSERT_TRUE(listed) << listed.error().Describe();
    root = listed.value();
    ASSERT_TRUE(client.ChangeDir("games"));
    listed = client.PcDirectory();
    ASSERT_TRUE(listed) << listed.error().Describe();
    games = listed.value();
  });
  const struct {
    uint8_t attributes;
    int32_t size;
    std::string line;
  } expected[] = {
      {0x08, 0, "L \"MYDISK\"" + Sp(16)},
      {0x10, 0, "D \"GAMES\"" + Sp(17)},
      {LockedDirAttributes, 0, "D \"LOCKED\"" + Sp(16)},
      {0x20, 700, "F \"ABCDEF~1\"" + Sp(11) + "700"},
      {0x20, 65536 * 254, "F \"BIG.BIN\"" + Sp(7) + "16646144"},
      {0x20, 254, "F \"HELLO.PRG\"" + Sp(10) + "254"},
      {0x21, 0, "F \"RO.PRG\"" + Sp(15) + "0"},
  };
  ASSERT_EQ(root.size(), std::size(expected));
  for (size_t i = 0; i < root.size(); ++i) {
    EXPECT_EQ(root[i].attributes, expected[i].attributes) << i;
    EXPECT_EQ(root[i].size, expected[i].size) << i;
    EXPECT_EQ(root[i].line, expected[i].line) << i;
    // The raw record holds five bytes of attribute and size before the line and a return after it;
    // the parsed line has neither.
    EXPECT_EQ(root[i].raw.size(), 5 + expected[i].line.size() + 1) << i;
    EXPECT_EQ(root[i].raw.back(), '\r') << i;
  }
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].line, "D \".\"" + Sp(21));
  EXPECT_EQ(games[1].line, "D \"..\"" + Sp(20));
  EXPECT_EQ(games[2].line, "F \"OLD.PRG\"" + Sp(12) + "255");
}

// A listing command whose C64 misbehaves after the opening StatusOk.
struct ListingFault {
  const char* what;
  std::function<void(C64Link&, size_t packets)> run;  // `packets`: the listing's length
  const char* report;
  bool dirLine;  // "Any error while sending DIR..." comes before the report
};

TEST_F(ListingTest, FaultsEndTheListing) {
  // Builds a fault that acknowledges the packets before the given one and answers that one with
  // raw bytes. With 2, the first packet gets StatusOk and the second gets the bytes. Both values
  // are captured by copy, because the function runs long after this call has returned.
  const auto answerWith = [](size_t packet, Bytes answer) {
    return [packet, answer](C64Link& link, size_t) {
      for (size_t n = 1; n < packet; ++n) {
        Next(link);
        EXPECT_TRUE(link.SendStatus(peer::StatusOk));
      }
      Next(link);
      link.port().Write(answer);
      ExpectSilence(link);
    };
  };
  const ListingFault faults[] = {
      {"StatusEnd for the first packet", answerWith(1, {0x81, 0x81, 0}),
       "There was external error number: 129", true},
      {"an error status for the second", answerWith(2, {0x84, 0x84, 0}),
       "There was external error number: 132", true},
      {"a damaged answer", answerWith(2, DamagedStatus), "There was internal error number: 133",
       true},
      {"no answer",
       [](C64Link& link, size_t) {
         Next(link);
         ExpectSilence(link);
       },
       "There was detected TIME-OUT error!", false},
      {"CTS off for StatusEnd",
       [](C64Link& link, size_t packets) {
         for (size_t n = 1; n <= packets; ++n) {
           EXPECT_FALSE(Next(link).IsStatus());
           // CTS must drop before the last acknowledgement goes out. Afterwards the server would
           // be free to send StatusEnd at once, and the fault would not occur.
           if (n == packets) link.port().SetCts(false);
           EXPECT_TRUE(link.SendStatus(peer::StatusOk));
         }
         ExpectSilence(link);
         link.port().SetCts(true);
       },
       "There was detected TIME-OUT error!", false},
  };
  Put("a.prg", Pattern(10));
  Put("b.prg", Pattern(10));
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    const struct {
      uint8_t command;
      // Two files make four packets in the disk listing, which adds header and footer, but two in
      // the PC listing, which sends records alone.
      size_t packets;
    } listings[] = {{peer::CmdDiskDirectory, 4}, {peer::CmdPcDirectory, 2}};
    for (const auto& [command, packets] : listings) {
      for (const ListingFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // Earlier faults left the same reports on the console, so the old text is kept to wait for
        // one report more and to examine just what this fault added.
        const std::string before = rig.Console();
        Command(link, command, "$");
        ExpectStatus(link, peer::StatusOk);
        fault.run(link, packets);
        rig.WaitForConsole(fault.report, testing::CountOf(before, fault.report) + 1);
        const std::string after = rig.Console().substr(before.size());
        // The line announces a listing broken off by a bad answer. A time-out ends the listing
        // without it, so its absence is checked too.
        EXPECT_EQ(testing::CountOf(after, "Any error while sending DIR...\r\n"),
                  fault.dirLine ? 1u : 0u);
      }
    }
  });
}

}  // namespace
}  // namespace dskhub::services
