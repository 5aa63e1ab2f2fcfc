// The image reader against images that cc1541 made, T64 and PC64 containers built here, and
// damaged images.
#include "pc/dos/images/cbm_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "tests/support/cbm_tools.h"
#include "tests/support/temp_folder.h"

namespace dskhub::pc::dos::images {
namespace {

using dskhub::testing::HaveTool;
using dskhub::testing::MissingToolText;
using dskhub::testing::SomeBytes;
using dskhub::testing::ToolFile;

// The unit in which the offsets below are computed. An image with error bytes takes 257 bytes a
// sector instead, since one byte for each sector follows the sector data.
constexpr size_t SectorSize = 256;

// Gives a test a temporary folder and images that cc1541 writes into it. Where the tool is missing
// the test is skipped, not failed.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the folder is only made when there is a tool to fill
    // it. That is why `folder_` is optional.
    if (!HaveTool("cc1541")) GTEST_SKIP() << MissingToolText("cc1541");
    folder_.emplace("imagetest");
    dir_ = folder_->path();
  }

  // An image made by cc1541 from `files`, as bytes.
  std::vector<uint8_t> Made(const std::string& name, const std::vector<ToolFile>& files,
                            const std::vector<std::string>& options = {}) {
    const auto path = dir_ / name;
    std::string output;
    // A function that returns a value cannot use ASSERT, so a failed tool run is recorded here and
    // the call goes on. The bytes may then be empty, and the caller's own check of Image::Parse
    // stops the test.
    EXPECT_TRUE(dskhub::testing::MakeImage(path, files, &output, options)) << output;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::optional<dskhub::testing::TempFolder> folder_;
  std::filesystem::path dir_;
};

// The sizes sit around the 254 data bytes that a sector holds after its two link bytes: 254 and
// 508 fill one and two sectors exactly, 1 barely starts one, 300 spills into a second, and 5000
// needs 20.
const std::vector<ToolFile>& SampleFiles() {
  static const std::vector<ToolFile> files{
      {"hello", SomeBytes(300, 1)},        {"big one", SomeBytes(5000, 2), "SEQ"},
      {"exact", SomeBytes(254, 3), "USR"}, {"two sectors", SomeBytes(508, 4)},
      {"tiny", SomeBytes(1, 5)},
  };
  return files;
}

struct FormatCase {
  const char* file;
  Format format;
  std::vector<std::string> options;
  // The counts are the sectors of the disk: 683 for a D64 of 35 tracks, 768 for one of 40, 1366
  // for a D71 and 3200 for a D81.
  size_t errorBytes;  // appended, one a sector
};

TEST_F(ImageTest, FilesThatCc1541PutInComeOutWhole) {
  const std::vector<std::string> longNames{"hello", "big one", "exact", "two sectors", "tiny"};
  const std::vector<FormatCase> cases{
      {"plain.d64", Format::D64, {}, 0},     {"errors.d64", Format::D64, {}, 683},
      {"forty.d64", Format::D64, {"-4"}, 0}, {"forty-errors.d64", Format::D64, {"-4"}, 768},
      {"side.d71", Format::D71, {}, 0},      {"side-errors.d71", Format::D71, {}, 1366},
      {"big.d81", Format::D81, {}, 0},       {"big-errors.d81", Format::D81, {}, 3200},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes = Made(c.file, SampleFiles(), c.options);
    std::string output;
    // The tool lists the file on disk, which has no error bytes. They are added below to the copy
    // in memory only, so both forms are held against the same listing.
    const auto listed = dskhub::testing::ListImage(dir_ / c.file, &output);
    ASSERT_TRUE(listed) << output;
    bytes.resize(bytes.size() + c.errorBytes);
    // The size must already include the error bytes, as it selects the format together with the
    // name: 174848 + 683 = 175531 is still a D64.
    ASSERT_EQ(ImageFormat(c.file, bytes.size()), c.format);
    const auto image = Image::Parse(c.format, bytes);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->Damaged());
    ASSERT_EQ(image->Files().size(), SampleFiles().size());
    ASSERT_EQ(listed->entries.size(), SampleFiles().size());
    for (size_t i = 0; i < SampleFiles().size(); ++i) {
      const ImageFile& f = image->Files()[i];
      // Starts as true so that the check below fails if LongNameOf leaves it unset for a name that
      // converts without loss.
      bool lost = true;
      EXPECT_EQ(LongNameOf(f.cbmName, &lost), longNames[i]);
      EXPECT_FALSE(lost);
      EXPECT_EQ(f.blocks, listed->entries[i].blocks);
      EXPECT_EQ(f.size, SampleFiles()[i].data.size());
      EXPECT_EQ(image->Read(i), SampleFiles()[i].data);
    }
    // cc1541 leaves the 18 sectors of a D71's track 53 free in its BAM and counts them; the
    // 1571 keeps the track for the BAM and does not. Tracks 36-40 of a D64 are counted by
    // neither the 1541 nor this reader, but by cc1541's SPEED DOS form.
    if (c.format == Format::D71) {
      EXPECT_EQ(image->BlocksFree(), listed->blocksFree - 18);
    } else if (c.options.empty()) {
      EXPECT_EQ(image->BlocksFree(), listed->blocksFree);
    }
  }
}

// What the tools see in an image this reader changed: cc1541's names, blocks and free count,
// and cbmconvert's bytes of every file.
class ImageWriteTest : public ImageTest {
 protected:
  void SetUp() override {
    // A skip in the base returns from the base's SetUp only, and this function carries on. That
    // does no harm, as the framework does not run the body of a test that was skipped during
    // SetUp.
    ImageTest::SetUp();
    if (!HaveTool("cbmconvert")) GTEST_SKIP() << MissingToolText("cbmconvert");
  }

  // The files `image` should hold, in its directory's order, by their long names.
  void ExpectTools(const std::string& name, const Image& image,
                   const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    const auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()),
               static_cast<std::streamsize>(image.bytes().size()));
    std::string output;
    const auto listed = dskhub::testing::ListImage(path, &output);
    ASSERT_TRUE(listed) << output;
    ASSERT_EQ(listed->entries.size(), files.size()) << output;
    unsigned used = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(listed->entries[i].name, files[i].first);
      EXPECT_EQ(listed->entries[i].type, "prg");
      // Rounds up to whole sectors of 254 bytes: 3000 bytes give 3253 / 254 = 12 blocks, and 254
      // give 507 / 254 = 1. An empty file still occupies one sector, hence the minimum of 1.
      EXPECT_EQ(listed->entries[i].blocks,
                std::max<size_t>(1, (files[i].second.size() + 253) / 254));
      used += listed->entries[i].blocks;
    }
    // cc1541 counts a D71's track 53, which its images leave free.
    const unsigned extra = image.format() == Format::D71 ? 18 : 0;
    EXPECT_EQ(listed->blocksFree, image.BlocksFree() + extra);
    // No block may leak or be counted twice: what the files use and what is free must add up to an
    // empty disk. Directory sectors stay out of the sum because their track is not part of the
    // free count.
    EXPECT_EQ(image.BlocksFree() + used, Empty(image.format()));
    // cbmconvert takes images without error bytes (one a sector after the sectors).
    const size_t size = image.bytes().size();
    const auto sectors = dir_ / ("sectors-" + name);
    // A size divisible by 257 means that error bytes are present: 822400 / 257 = 3200 sectors, of
    // which 3200 * 256 = 819200 bytes are written. The plain sizes used here are not divisible by
    // 257, so they are written whole.
    std::ofstream(sectors, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()),
               static_cast<std::streamsize>(
                   size % (SectorSize + 1) == 0 ? size / (SectorSize + 1) * SectorSize : size));
    const auto extracted = dskhub::testing::ExtractImage(sectors, &output);
    ASSERT_TRUE(extracted) << output;
    ASSERT_EQ(extracted->size(), files.size()) << output;
    for (const auto& [longName, data] : files) {
      const auto found = extracted->find(longName + ".prg");
      ASSERT_NE(found, extracted->end()) << longName;
      EXPECT_EQ(found->second, data) << longName;
    }
  }

  // Free blocks of a disk without files, which is its sectors less the reserved tracks: 683 - 19
  // for a D64, 1366 - 2 * 19 for a D71 (tracks 18 and 53), 3200 - 40 for a D81.
  static unsigned Empty(Format format) {
    return format == Format::D64 ? 664 : format == Format::D71 ? 1328 : 3160;
  }
};

// Indexes passed to Rename and Delete are positions in the current list of files, so they shift
// after a delete. The order of the steps below therefore decides which file each index means.
TEST_F(ImageWriteTest, SavesDeletesAndRenamesAreWhatTheToolsRead) {
  const std::vector<FormatCase> cases{
      {"plain.d64", Format::D64, {}, 0},
      {"errors.d64", Format::D64, {}, 683},
      {"side.d71", Format::D71, {}, 0},
      {"big-errors.d81", Format::D81, {}, 3200},
  };
  const std::vector<uint8_t> first = SomeBytes(3000, 11), second = SomeBytes(254, 12),
                             third = SomeBytes(0, 13), newer = SomeBytes(700, 14),
                             big = SomeBytes(60000, 15);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes = Made(c.file, {{"first", first}, {"second", second}});
    // The filler is not zero, so the comparison of the tail further down would notice error bytes
    // that a save cleared or moved.
    bytes.resize(bytes.size() + c.errorBytes, 0x01);
    auto image = Image::Parse(c.format, bytes);
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->Writable());
    // A new name, an empty file, one across many tracks.
    ASSERT_TRUE(image->Save("THIRD", third));
    ASSERT_TRUE(image->Save("BIG", big));
    // Replaced as the staged save does: received, the old one aside, the new one in its place.
    ASSERT_TRUE(image->Save("DSKHUB00.$$$", newer));
    // The list is now first, second, THIRD, BIG, DSKHUB00.$$$, so 0 is the old file and 4 the one
    // just received. The old name has to be moved away before the new file can take it.
    ASSERT_TRUE(image->Rename(0, "DSKOLD00.$$$"));
    ASSERT_TRUE(image->Rename(4, "FIRST"));
    ASSERT_TRUE(image->Delete(0));
    // With the old file deleted, index 0 is what was "second". The order left is renamed, third,
    // big, first, as the tools are asked to confirm.
    ASSERT_TRUE(image->Rename(0, "RENAMED"));
    ASSERT_EQ(image->bytes().size(), bytes.size());
    // Changes must leave the error bytes alone. For the cases without any, both ranges are empty
    // and this holds by itself.
    EXPECT_TRUE(std::equal(bytes.end() - static_cast<std::ptrdiff_t>(c.errorBytes), bytes.end(),
                           image->bytes().end() - static_cast<std::ptrdiff_t>(c.errorBytes)));
    EXPECT_TRUE(image->Writable());
    ExpectTools(c.file, *image,
                {{"renamed", second}, {"third", third}, {"big", big}, {"first", newer}});
    // The entry freed by the delete takes the next save.
    ASSERT_TRUE(image->Save("AGAIN", first));
    // Being first in the list shows that the save filled the gap at the front of the directory
    // instead of adding an entry at its end.
    EXPECT_EQ(image->Files()[0].cbmName, "AGAIN");
  }
}

TEST_F(ImageWriteTest, AFullDiskOrDirectoryRefusesTheNextSaveAndStaysAsItWas) {
  for (const FormatCase& c : std::vector<FormatCase>{{"full.d64", Format::D64, {}, 0},
                                                     {"full.d71", Format::D71, {}, 0},
                                                     {"full.d81", Format::D81, {}, 0}}) {
    SCOPED_TRACE(c.file);
    auto image = Image::Parse(c.format, Made(c.file, {{"first", SomeBytes(100, 21)}}));
    ASSERT_TRUE(image);
    // Room is counted in bytes of file data. The 100 bytes of "first" take one whole block, so a
    // D64 has 663 left, and 663 * 254 = 168402 bytes fit. Saving exactly that much must succeed
    // and leave nothing.
    const std::vector<uint8_t> rest = SomeBytes(image->Room(), 22);
    ASSERT_EQ(rest.size(), (Empty(c.format) - 1) * 254u);
    ASSERT_TRUE(image->Save("REST", rest));
    EXPECT_EQ(image->BlocksFree(), 0u);
    EXPECT_EQ(image->Room(), 0u);
    // Kept to show that a refused save changes no byte, neither in the BAM nor in the directory.
    const std::vector<uint8_t> before = image->bytes();
    EXPECT_FALSE(image->Save("MORE", SomeBytes(1, 23)));
    EXPECT_EQ(image->bytes(), before);
    ExpectTools(c.file, *image, {{"first", SomeBytes(100, 21)}, {"rest", rest}});
  }
  // A D81's directory holds 296 entries: its sectors chain on track 40 as they are needed.
  auto image = Image::Parse(Format::D81, Made("many.d81", {}));
  ASSERT_TRUE(image);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  // A directory sector holds 8 entries of 32 bytes, so 296 entries fill 37 sectors. The contents
  // are 0 to 295 bytes long and need only 337 of the 3160 blocks, so it is the directory that runs
  // out and not the disk.
  for (unsigned i = 0; i < 296; ++i) {
    const std::string name = "f" + std::to_string(i);
    files.emplace_back(name, SomeBytes(i, i));
    ASSERT_TRUE(image->Save("F" + std::to_string(i), files.back().second)) << i;
  }
  // Room is zero although blocks are still free, since a file without a directory entry cannot be
  // saved. Even an empty file is refused next.
  EXPECT_EQ(image->Room(), 0u);
  EXPECT_FALSE(image->Save("ONE MORE", {}));
  ExpectTools("many.d81", *image, files);
}

TEST_F(ImageTest, ADamagedImageRefusesChanges) {
  std::vector<uint8_t> bytes = Made("bad.d64", {{"loop", SomeBytes(1000, 41)}});
  // Shows that the image accepts changes before the damage, so the refusals below come from the
  // one bit that is set.
  const auto sound = Image::Parse(Format::D64, bytes);
  ASSERT_TRUE(sound && sound->Writable());
  // The file's first sector marked free in the BAM.
  const size_t bam = 357 * SectorSize;
  const size_t entry = bam + SectorSize;
  const unsigned track = bytes[entry + 3], sector = bytes[entry + 4];
  // Each track has four bytes in the BAM, from offset 4 on: a free count, then one bit a sector,
  // set when free. Track 17, sector 10 would be bit 2 of the byte at 4 + 64 + 1 + 1 = 70. A save
  // that believed this bit could overwrite the file.
  bytes[bam + 4 + 4 * (track - 1) + 1 + sector / 8] |= static_cast<uint8_t>(1 << (sector % 8));
  auto image = Image::Parse(Format::D64, bytes);
  // The image still parses, so its files can be listed. Only changes are refused, and the bytes
  // stay as they were.
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->Writable());
  EXPECT_FALSE(image->Save("NEW", SomeBytes(10, 1)));
  EXPECT_FALSE(image->Delete(0));
  EXPECT_FALSE(image->Rename(0, "OTHER"));
  EXPECT_EQ(image->bytes(), bytes);
}

TEST(ImageNames, LongNamesBecomeCbmNames) {
  // A name converts only if it has 1 to 16 characters and each one has a counterpart. Otherwise
  // the result is empty, never a shortened or altered name. Letters are folded to upper case, so
  // case is not kept.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"hello", "HELLO"},
      {"Game V1.2 (c)", "GAME V1.2 (C)"},
      {"dskhub00.$$$", "DSKHUB00.$$$"},
      {"a_b[c]^", "A_B[C]^"},
      {"exactly 16 chars", "EXACTLY 16 CHARS"},
      {"seventeen chars!!", std::nullopt},
      {"", std::nullopt},
      {"tilde~1", std::nullopt},
      {"brace{", std::nullopt},
      {"grave`", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const auto& [longName, cbm] : cases) EXPECT_EQ(CbmNameOf(longName), cbm) << longName;
}

TEST(ImageNames, CbmNamesBecomeLongNames) {
  struct Case {
    std::string cbm;
    std::string longName;
    bool lost;
  };
  // `lost` reports that the long name does not stand for the CBM name exactly, even where the text
  // looks unchanged, as with the trailing space. Plain and shifted letters give the same long name
  // and do not count as a loss. The literal with the pound sign is split because the B after it
  // would otherwise be read as another hex digit of the escape.
  const std::vector<Case> cases{
      {"HELLO", "hello", false},
      {"\xC8\xC5LLO", "hello", false},  // shifted letters
      {"GAME V1.2 (C)", "game v1.2 (c)", false},
      {"A[B]C", "a[b]c", false},
      {"A\x5C"
       "B",
       "a_b", true},  // the pound sign
      {"A/B:C*D?E", "a_b_c_d_e", true},
      {"\"X\"<>|", "_x____", true},
      {"\x12RVS\x92", "_rvs_", true},
      {"\xA0MID", "_mid", true},  // padding only counts at the end
      {"TRAILING ", "trailing ", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cbm);
    bool lost = false;
    EXPECT_EQ(LongNameOf(c.cbm, &lost), c.longName);
    EXPECT_EQ(lost, c.lost);
  }
}

TEST(ImageNames, ImagesAndContainersAreKnownByNameAndSize) {
  struct Case {
    const char* name;
    uint64_t size;
    std::optional<Format> format;
  };
  // The disk sizes are sectors times 256, with or without one more byte a sector: 683 * 256 =
  // 174848, and 768 * 257 = 197376. A T64 has no fixed size and needs only its 64 byte header. The
  // extension counts in either case, but it must come last and have a name before it.
  const std::vector<Case> cases{
      {"a.d64", 174848, Format::D64},  {"A.D64", 175531, Format::D64},
      {"a.d64", 196608, Format::D64},  {"a.d64", 197376, Format::D64},
      {"a.d64", 174847, std::nullopt}, {"a.d64", 0, std::nullopt},
      {"a.d71", 349696, Format::D71},  {"a.d71", 351062, Format::D71},
      {"a.d71", 174848, std::nullopt}, {"a.d81", 819200, Format::D81},
      {"a.D81", 822400, Format::D81},  {"a.d81", 819201, std::nullopt},
      {"a.t64", 64, Format::T64},      {"a.t64", 63, std::nullopt},
      {".d64", 174848, std::nullopt},  {"a.d64.txt", 174848, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    EXPECT_EQ(ImageFormat(c.name, c.size), c.format);
  }
  // Parse checks the size for itself and does not rely on ImageFormat having been asked first. A
  // D64's size is refused for a D81.
  EXPECT_FALSE(Image::Parse(Format::D64, std::vector<uint8_t>(1000)));
  EXPECT_FALSE(Image::Parse(Format::D81, std::vector<uint8_t>(174848)));
  EXPECT_FALSE(Image::Parse(Format::T64, std::vector<uint8_t>(10)));
  for (const char* name : {"x.p00", "X.P01", "x.s17", "x.u99", "x.r00"}) {
    EXPECT_TRUE(IsPc64Name(name)) << name;
  }
  for (const char* name : {".p0", "x.p0", "x.q00", "x.p0a", "x.prg", "p00"}) {
    EXPECT_FALSE(IsPc64Name(name)) << name;
  }
  // The eight bytes copied include the zero that ends the string. Replacing it with a space
  // further down shows that it belongs to the signature, and a header one byte short is refused.
  std::vector<uint8_t> header(Pc64HeaderSize);
  std::copy_n("C64File", 8, header.begin());
  EXPECT_TRUE(IsPc64Header(header));
  EXPECT_FALSE(IsPc64Header({header.data(), Pc64HeaderSize - 1}));
  header[7] = ' ';
  EXPECT_FALSE(IsPc64Header(header));
}

// A T64 container: its header, `slots` directory entries and the files' data.
struct TapeFile {
  std::string name;
  uint16_t start = 0;
  uint16_t end = 0;  // as the entry tells it, possibly wrong
  std::vector<uint8_t> data;
  uint8_t entryType = 1;
};
// Builds the 0x40 byte header, then 0x20 bytes for each slot, then the data in the order of
// `files`. There must be at least as many slots as files, and names of at most 16 characters, or
// entries would overwrite what follows them. Only the low bytes of both counts are stored.
std::vector<uint8_t> Tape(const std::vector<TapeFile>& files, uint16_t slots, uint16_t used) {
  std::vector<uint8_t> t(0x40 + 0x20 * slots);
  std::copy_n("C64S tape image file", 20, t.begin());
  t[0x22] = static_cast<uint8_t>(slots);
  t[0x24] = static_cast<uint8_t>(used);
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t e = 0x40 + 0x20 * i;
    // Taken before the data is appended, so it is where this file's data will start. With three
    // slots the first file starts at 0x40 + 0x60 = 0xA0, and after its 100 bytes the second starts
    // at 0x104.
    const auto offset = static_cast<uint32_t>(t.size());
    t[e] = files[i].entryType;
    t[e + 1] = 0x82;
    t[e + 2] = static_cast<uint8_t>(files[i].start);
    t[e + 3] = static_cast<uint8_t>(files[i].start >> 8);
    t[e + 4] = static_cast<uint8_t>(files[i].end);
    t[e + 5] = static_cast<uint8_t>(files[i].end >> 8);
    for (int b = 0; b < 4; ++b) t[e + 8 + b] = static_cast<uint8_t>(offset >> (8 * b));
    std::fill_n(t.begin() + e + 0x10, 16, ' ');
    std::copy(files[i].name.begin(), files[i].name.end(), t.begin() + e + 0x10);
    t.insert(t.end(), files[i].data.begin(), files[i].data.end());
  }
  return t;
}

TEST(TapeImage, FilesLoadWithTheirStartAddressWhateverTheCountsSay) {
  const std::vector<uint8_t> first = SomeBytes(100, 7);
  const std::vector<uint8_t> second = SomeBytes(40, 8);
  // The first end address is too far (it would run into the second file), the second right;
  // the header says no entry is used.
  const auto bytes =
      Tape({{"FIRST", 0x0801, 0x0801 + 500, first}, {"SECOND", 0xC000, 0xC000 + 40, second}}, 3, 0);
  const auto image = Image::Parse(Format::T64, bytes);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Files().size(), 2u);
  // A file read from a tape begins with its start address, low byte first, as a program file on
  // disk does. The size counts these two bytes: 102 for the first file, although its entry claims
  // 500 bytes of data.
  std::vector<uint8_t> wanted{0x01, 0x08};
  wanted.insert(wanted.end(), first.begin(), first.end());
  EXPECT_EQ(image->Files()[0].cbmName, "FIRST");
  EXPECT_EQ(image->Files()[0].size, wanted.size());
  EXPECT_EQ(image->Read(0), wanted);
  wanted = {0x00, 0xC0};
  wanted.insert(wanted.end(), second.begin(), second.end());
  EXPECT_EQ(image->Files()[1].cbmName, "SECOND");
  EXPECT_EQ(image->Read(1), wanted);
}

TEST(TapeImage, DamageGivesAReadErrorOrAnEmptyTape) {
  auto bytes = Tape({{"GONE", 0x0801, 0x0900, SomeBytes(10, 9)}}, 1, 1);
  // This is the low byte of the entry's data offset, which was 0x60. It becomes 255, while the
  // container ends at 96 + 10 = 106 bytes. The file stays in the list and only reading it fails.
  bytes[0x48] = 0xFF;  // data offset far beyond the end
  auto image = Image::Parse(Format::T64, bytes);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Files().size(), 1u);
  EXPECT_FALSE(image->Read(0));
  bytes[0] = 'X';  // no signature
  image = Image::Parse(Format::T64, bytes);
  // A missing signature does not make Parse fail. It gives an image that is marked damaged and has
  // no files.
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Damaged());
  EXPECT_TRUE(image->Files().empty());
  // More slots than the container holds: only those it holds are read.
  bytes = Tape({}, 0, 0);
  // The header now claims 65535 slots, while the container ends right after its 64 bytes.
  bytes[0x22] = 0xFF;
  bytes[0x23] = 0xFF;
  image = Image::Parse(Format::T64, bytes);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Files().empty());
}

// The offset of a track and sector of a 35-track D64.
size_t D64Offset(unsigned track, unsigned sector) {
  size_t index = 0;
  // Tracks get shorter towards the middle of the disk: 21 sectors up to track 17, 19 up to 24, 18
  // up to 30, then 17. Track 18, sector 1 is index 357 + 1, at byte 91648.
  for (unsigned t = 1; t < track; ++t) index += t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
  return (index + sector) * SectorSize;
}

TEST_F(ImageTest, DamagedDisksNeverHangAndGiveReadErrors) {
  const std::vector<ToolFile> files{{"one", SomeBytes(600, 10)}, {"two", SomeBytes(100, 11)}};
  const std::vector<uint8_t> sound = Made("base.d64", files);
  const auto base = Image::Parse(Format::D64, sound);
  ASSERT_TRUE(base);
  // The start packs the track in the high byte and the sector in the low one, so 0x1100 is track
  // 17, sector 0. The first two bytes of that sector link to the next one, and these are what most
  // of the chain cases damage.
  const uint32_t start = base->Files()[0].start;
  const size_t first = D64Offset(start >> 8, start & 0xFF);
  const size_t dir = D64Offset(18, 1);
  const size_t bam = D64Offset(18, 0);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t shown;      // files listed
    bool oneReadable;  // the first file reads
    bool dirDamaged;
  };
  // File "one" takes three sectors (254 + 254 + 92 bytes), so its first link is really followed.
  // Damage to a file's chain shows only when that file is read, while damage to the directory's
  // chain or the header marks the image. Entries found before a broken directory link are kept,
  // and a loop does not list them twice.
  const std::vector<Case> cases{
      {"a chain that loops", [&](auto& b) { b[first] = start >> 8, b[first + 1] = start & 0xFF; },
       2, false, false},
      {"a chain that leaves the disk", [&](auto& b) { b[first] = 99; }, 2, false, false},
      {"a chain to a sector past its track", [&](auto& b) { b[first + 1] = 30; }, 2, false, false},
      {"a chain through a sector the BAM calls free",
       [&](auto& b) {
         const unsigned t = b[first], s = b[first + 1];
         b[bam + 4 + 4 * (t - 1) + 1 + s / 8] |= static_cast<uint8_t>(1 << (s % 8));
       },
       2, false, false},
      {"a directory chain that loops", [&](auto& b) { b[dir] = 18, b[dir + 1] = 1; }, 2, true,
       true},
      {"a directory chain that leaves the disk", [&](auto& b) { b[dir] = 36, b[dir + 1] = 0; }, 2,
       true, true},
      {"a header that points off the disk", [&](auto& b) { b[bam] = 0xFF; }, 0, false, true},
      {"a wrong block count", [&](auto& b) { b[dir + 0x1E] = 0xFF; }, 2, true, false},
      {"a scratched first entry", [&](auto& b) { b[dir + 2] = 0; }, 1, false, false},
      {"an unclosed file", [&](auto& b) { b[dir + 2] = 0x02; }, 2, true, false},
      {"a file that starts at track 0", [&](auto& b) { b[dir + 3] = 0; }, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that damage does not add up.
    std::vector<uint8_t> bytes = sound;
    c.damage(bytes);
    const auto image = Image::Parse(Format::D64, bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Damaged(), c.dirDamaged);
    ASSERT_EQ(image->Files().size(), c.shown);
    // `oneReadable` is looked at only when both files are listed. The second file must read in
    // these cases, since damage to one file may not spread to another.
    if (c.shown == 2) {
      EXPECT_EQ(image->Read(0).has_value(), c.oneReadable);
      if (c.oneReadable) {
        EXPECT_EQ(image->Read(0), files[0].data);
      }
      EXPECT_EQ(image->Read(1), files[1].data);
    }
    // With the first entry scratched, the second file moves up to index 0.
    if (c.shown == 1) {
      EXPECT_EQ(image->Read(0), files[1].data);
    }
  }
}

}  // namespace
}  // namespace dskhub::pc::dos::images
