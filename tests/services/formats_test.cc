// The listing images, PC records and name turns, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "services/disk_image.h"
#include "services/names.h"
#include "services/pc_record.h"

namespace dskhub::services {
namespace {

std::string Sp(size_t n) {
  return std::string(n, ' ');
}

// Copies the whole packet by its length, so zero bytes inside it take part in the comparison.
std::string Bytes(const disk_image::Packet& packet) {
  return std::string(packet.begin(), packet.end());
}

// A started block counts as a whole one: 255 bytes are 254 + 1 and take 2 blocks. The last row
// guards the arithmetic, since adding 253 to 0xFFFFFFFF before dividing would wrap in 32 bits; the
// right answer is 16909320 full blocks and 15 bytes more.
TEST(DiskImage, BlocksRoundUpTo254ByteBlocks) {
  const struct {
    uint32_t size, blocks;
  } cases[] = {{0, 0},
               {1, 1},
               {254, 1},
               {255, 2},
               {508, 2},
               {65535u * 254, 65535},
               {65535u * 254 + 1, 65536},
               {0x80000000u, 8454661},
               {0xFFFFFFFFu, 16909321}};
  for (const auto& c : cases) EXPECT_EQ(disk_image::BlocksOf(c.size), c.blocks) << c.size;
}

// Each text is 27 characters long. The leading spaces shrink as the block number grows, from three
// for one digit to none for four, so that the names line up once LIST has printed the number. From
// 65536 blocks on, the printed number starts again at 0 and a "!" before the type marks it.
TEST(DiskImage, EntryTextsAlignForList) {
  const struct {
    uint32_t blocks;
    const char* name;
    uint8_t attributes;
    std::string text;
  } cases[] = {
      {3, "HELLO.PRG", 0x20, Sp(3) + "\"HELLO.PRG\"" + Sp(8) + "PRG" + Sp(2)},
      {10, "A", 0x00, Sp(2) + "\"A\"" + Sp(16) + "PRG" + Sp(3)},
      {100, "A", 0x11, Sp(1) + "\"A\"" + Sp(16) + "DIR<" + Sp(3)},
      {1000, "A", 0x08, "\"A\"" + Sp(16) + "LAB" + Sp(5)},
      {10000, "A", 0x21, "\"A\"" + Sp(15) + "PRG<" + Sp(5)},
      {65535, "BIG", 0x00, "\"BIG\"" + Sp(13) + "PRG" + Sp(6)},
      {65536, "BIG", 0x00, Sp(3) + "\"BIG\"" + Sp(13) + "!PRG" + Sp(2)},
      {0, "ABCDEFGHIJKLMNOP", 0x00, Sp(3) + "\"ABCDEFGHIJKLMNOP\"" + Sp(1) + "PRG" + Sp(2)},
      {0, "..", 0x10, Sp(3) + "\"..\"" + Sp(15) + "DIR" + Sp(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk_image::EntryText(c.blocks, c.name, c.attributes).str(), c.text) << c.blocks;
    const disk_image::Packet packet = disk_image::EntryPacket(c.blocks, c.name, c.attributes);
    const std::string line{'\x01', '\x01', static_cast<char>(c.blocks & 0xFF),
                           static_cast<char>((c.blocks >> 8) & 0xFF)};
    // The closing zero ends the BASIC line: 4 bytes + 27 characters + 1 make the 32-byte packet.
    EXPECT_EQ(Bytes(packet), line + c.text + '\0') << c.blocks;
  }
}

TEST(DiskImage, HeaderAndFooter) {
  // The length 32 is given because the literal contains zero bytes, at the first of which a plain
  // string would stop. The packet opens with the load address 0x0401, low byte first.
  EXPECT_EQ(Bytes(disk_image::HeaderPacket()),
            std::string("\x01\x04\x01\x01\x00\x00\x12\"C64 FILE STATION\" NODE7\x00", 32));
  const std::string footerText = "BLOCKS FULL. HOST-PC    ";
  EXPECT_EQ(Bytes(disk_image::FooterPacket(0)),
            std::string("\x01\x01\x00\x00 ", 5) + footerText + std::string(3, '\0'));
  // 0x1FFFE blocks keep their low 16 bits, FE FF, and the "!" in place of the space tells that the
  // total passed 65535.
  EXPECT_EQ(Bytes(disk_image::FooterPacket(0x1FFFE)),
            std::string("\x01\x01\xFE\xFF!", 5) + footerText + std::string(3, '\0'));
}

// The size is right-aligned, and lines are 26 characters long until a ten-digit size pushes them
// to 27. Directories and labels show spaces where a file has its size.
TEST(PcRecord, LinesAndRecords) {
  const struct {
    const char* name;
    uint8_t attributes;
    uint32_t size;
    std::string line;
  } cases[] = {
      {"README.TXT", 0x20, 1234, "F \"README.TXT\"" + Sp(8) + "1234"},
      {"E", 0x01, 0, "F \"E\"" + Sp(20) + "0"},
      {"ABCDEFGHIJKLMNOP", 0x20, 5, "F \"ABCDEFGHIJKLMNOP\"" + Sp(5) + "5"},
      {"ABCDEFGH.TXT", 0x20, 1234567890, "F \"ABCDEFGH.TXT\" 1234567890"},
      {"HUGE.BIN", 0x20, 4000000000u, "F \"HUGE.BIN\"" + Sp(5) + "4000000000"},
      {"GAMES", 0x10, 0, "D \"GAMES\"" + Sp(17)},
      {"..", 0x10, 0, "D \"..\"" + Sp(20)},
      {"MYDISK", 0x08, 0, "L \"MYDISK\"" + Sp(16)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc_record::LineText(c.name, c.attributes, c.size), c.line + '\r') << c.name;
  }
  // A record is the attribute byte, the size in four bytes with the low byte first, then the line
  // and its return: 1234 is 0x04D2, sent as D2 04 00 00.
  EXPECT_EQ(pc_record::Record("README.TXT", 0x20, 1234),
            std::string("\x20\xD2\x04\x00\x00", 5) + cases[0].line + '\r');
}

TEST(Names, Turns) {
  EXPECT_EQ(names::TurnSlashes("games/old,games/new").str(), "games\\old,games\\new");
  const struct {
    const char* name;
    const char* directory;
  } parts[] = {{"", ""},
               {"file", ""},
               {"games/file", "games/"},
               {"a\\b/c", "a\\b/"},
               {"c:file", "c:"},
               {"c:\\x\\f", "c:\\x\\"},
               {"/", "/"}};
  // The part keeps its closing slash, backslash or colon, so a file name can be appended directly,
  // and mixed separators stay as they were typed.
  for (const auto& p : parts) EXPECT_EQ(names::DirectoryPart(p.name), p.directory) << p.name;
  EXPECT_TRUE(names::HasWildcard("a*"));
  EXPECT_TRUE(names::HasWildcard("?.prg"));
  EXPECT_FALSE(names::HasWildcard("a.prg"));
  // The root is an empty path on the DOS side, so the leading slash is added here and is all that
  // remains for it.
  EXPECT_EQ(names::PathForC64("").str(), "/");
  EXPECT_EQ(names::PathForC64("GAMES\\OLD").str(), "/GAMES/OLD");
}

// Lower-case letters lose 0x20 ('a', 0x61, becomes 0x41) and capitals gain 0x80 ('A', 0x41,
// becomes 0xC1). The codes just outside both ranges, 0x40, 0x5B, 0x60 and 0x7B, must pass
// unchanged, which catches a range check that is off by one.
TEST(Names, C64Codes) {
  const struct {
    uint8_t ascii, c64;
  } cases[] = {{'a', 0x41},  {'z', 0x5A},  {'A', 0xC1},  {'Z', 0xDA},  {'G', 0xC7},
               {'/', '/'},   {'0', '0'},   {0x5F, 0x5F}, {0x60, 0x60}, {0x7B, 0x7B},
               {0x40, 0x40}, {0x5B, 0x5B}, {0xC1, 0xC1}};
  // The cast makes a failure print the code as a number instead of a character.
  for (const auto& c : cases) EXPECT_EQ(names::C64CodeOf(c.ascii), c.c64) << int{c.ascii};
}

}  // namespace
}  // namespace dskhub::services
