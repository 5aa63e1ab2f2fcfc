// The BASIC program image of the disk-style listing, parsed and shown as LIST would.
#include "peer/listing.h"

#include <gtest/gtest.h>

#include "tests/peer/scripted_server.h"

namespace dskhub::peer {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Text;

// Load address 0401h, a reverse title line 0, an entry line 3, the end link.
const Bytes Image = Concat({{0x01, 0x04},
                            {0x01, 0x01, 0x00, 0x00, 0x12},
                            Text("\"DISK\" ID"),
                            {0x00, 0x01, 0x01, 0x03, 0x00},
                            Text("   \"HELLO.PRG\" PRG"),
                            {0x00, 0x00, 0x00}});

TEST(Listing, ParsesLoadAddressLinksAndLines) {
  auto program = ParseBasicProgram(Image);
  ASSERT_TRUE(program) << program.error().Describe();
  EXPECT_EQ(program.value().loadAddress, 0x0401);
  ASSERT_EQ(program.value().lines.size(), 2u);
  EXPECT_EQ(program.value().lines[1].link, 0x0101);
  EXPECT_EQ(program.value().lines[1].number, 3);
}

TEST(Listing, RendersAsList) {
  auto program = ParseBasicProgram(Image);
  ASSERT_TRUE(program);
  EXPECT_EQ(ListProgram(program.value()),
            "0 {rvs on}\"DISK\" ID\n"
            "3    \"HELLO.PRG\" PRG\n");
  EXPECT_EQ(ListProgram(program.value(), ControlStyle::Ansi),
            "0 \x1b[7m\"DISK\" ID\x1b[0m\n"
            "3    \"HELLO.PRG\" PRG\n");
}

TEST(Listing, OtherBytesShowAsCodes) {
  auto program =
      ParseBasicProgram(Bytes{0x01, 0x04, 0x01, 0x01, 0x0A, 0x00, 0x41, 0x99, 0x00, 0x00, 0x00});
  ASSERT_TRUE(program);
  EXPECT_EQ(ListProgram(program.value()), "10 A{$99}\n");
}

TEST(Listing, MalformedImagesAreRefused) {
  const std::vector<Bytes> bad = {
      {},                                          // no load address
      {0x01, 0x04},                                // no end link
      {0x01, 0x04, 0x01, 0x01, 0x00},              // line number cut
      {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x41},  // line without its end byte
      {0x01, 0x04, 0x00, 0x00, 0x00},              // a byte after the end link
  };
  for (const Bytes& image : bad) {
    auto program = ParseBasicProgram(image);
    ASSERT_FALSE(program) << ::testing::PrintToString(image);
    EXPECT_EQ(program.error().kind, ErrorKind::BadProgram);
  }
}

}  // namespace
}  // namespace dskhub::peer
