// The long-filename services: the registers each one loads, its result rules, the name copies
// and ReadFindEntry, against a recording INT 21h; then a round trip over the virtual DOS.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "host/native_files.h"
#include "lfn/lfn.h"
#include "pc/dos/virtual_dos.h"
#include "pc/machine.h"
#include "tests/support/temp_folder.h"

namespace dskhub::lfn {
namespace {

using pc::FarPtr;
using pc::Registers;

// Time stands still here: Now() and Spend() return the same zero time and WaitUntil() returns at
// once, so no test depends on real time. Code that loops until this clock advances would not end.
class StillClock : public pc::Clock {
 public:
  pc::Time Now() const override { return pc::Time{}; }
  pc::Time Spend(pc::Duration) override { return Now(); }
  void WaitUntil(pc::Time) override {}
  void Wake() override {}
};

// Records each call with the names its pointers lead to, and answers as scripted.
class RecordingDos : public pc::DosServices {
 public:
  // One call as DOS saw it. The strings are copies, taken because a later call may reuse the
  // memory behind the pointers. All three are read whatever the service, so a string means
  // something only where that service passes a name in that register pair.
  struct Seen {
    Registers regs;
    std::string atDsDx, atDsSi, atEsDi;
  };
  // Records before it answers: the registers and names must be those the service loaded, not the
  // scripted AX, carry or text written at DS:SI afterwards.
  bool Int21(Registers& r, pc::Memory& m) override {
    // Above the 254 characters of the longest name these tests send, so a name that arrives whole
    // is also recorded whole.
    constexpr size_t Limit = 300;
    calls.push_back({r, m.ReadCString({r.ds, r.dx}, Limit), m.ReadCString({r.ds, r.si}, Limit),
                     m.ReadCString({r.es, r.di}, Limit)});
    if (writeAtDsSi) m.WriteCString({r.ds, r.si}, *writeAtDsSi);
    // One optional drives both registers: a set value means carry with that value in AX, even if
    // it is 0; unset means no carry and answerAx.
    r.cf = failWith.has_value();
    r.ax = failWith.value_or(answerAx);
    return true;
  }
  std::vector<Seen> calls;
  std::optional<uint16_t> failWith;
  uint16_t answerAx = 0;
  std::optional<std::string> writeAtDsSi;
};

class LfnTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so dos_ exists by now although it is declared after
  // machine_.
  LfnTest() { machine_.InstallDos(&dos_); }
  // Needs at least one recorded call. The reference points into a vector, so it holds only until
  // the next call into DOS.
  const RecordingDos::Seen& Last() { return dos_.calls.back(); }

  // An offset other than zero, so that the DX column of DosRead and DosWrite tells a loaded offset
  // from a register left at zero.
  static constexpr FarPtr Buffer{0x3000, 0x0010};
  static constexpr FarPtr Record{0x3100, 0x0000};
  // The order of declaration matters: machine_ is built on clock_, and lfn_ on machine_.
  StillClock clock_;
  pc::Machine machine_{clock_};
  RecordingDos dos_;
  LfnServices lfn_{machine_};
};

TEST_F(LfnTest, EachServiceLoadsItsRegisters) {
  struct Case {
    std::string service;
    std::function<void(LfnServices&)> call;
    uint16_t ax, bx, cx, dx, si;
    std::string atDsDx, atDsSi, atEsDi;  // a name there; empty: the register is compared
  };
  // A zero in a compared column is a check too: the service must leave that register at zero.
  // Where a name is given for DS:DX or DS:SI, the number beside it is only a filler. The empty
  // LfnChangeDir expects a backslash, as an empty name must reach DOS as the root.
  const Case cases[] = {
      {"LfnCreate", [](LfnServices& s) { s.LfnCreate("out.prg"); }, 0x716C, 0x0011, 0, 0x0012, 0,
       "", "out.prg", ""},
      {"LfnOpen", [](LfnServices& s) { s.LfnOpen("in.prg"); }, 0x716C, 0x0024, 0, 0x0001, 0, "",
       "in.prg", ""},
      {"LfnFindFirst", [](LfnServices& s) { s.LfnFindFirst("*.*", 0x3F, Record); }, 0x714E, 0,
       0x003F, 0, 0x0001, "*.*", "", ""},
      {"LfnFindNext", [](LfnServices& s) { s.LfnFindNext(7, Record); }, 0x714F, 7, 0, 0, 0x0001, "",
       "", ""},
      {"LfnFindClose", [](LfnServices& s) { s.LfnFindClose(7); }, 0x71A1, 7, 0, 0, 0, "", "", ""},
      {"DosRead", [](LfnServices& s) { s.DosRead(5, Buffer, 61440); }, 0x3F00, 5, 61440,
       Buffer.offset, 0, "", "", ""},
      {"DosWrite", [](LfnServices& s) { s.DosWrite(5, Buffer, 252); }, 0x4000, 5, 252,
       Buffer.offset, 0, "", "", ""},
      {"DosClose", [](LfnServices& s) { s.DosClose(5); }, 0x3E00, 5, 0, 0, 0, "", "", ""},
      {"LfnDelete", [](LfnServices& s) { s.LfnDelete("old.prg"); }, 0x7141, 0, 0, 0, 0, "old.prg",
       "", ""},
      {"DosRename", [](LfnServices& s) { s.DosRename("games\\old", "games\\new"); }, 0x5600, 0, 0,
       0, 0, "games\\old", "", "games\\new"},
      {"LfnRename", [](LfnServices& s) { s.LfnRename("a.tmp", "A Long Name"); }, 0x7156, 0, 0, 0, 0,
       "a.tmp", "", "A Long Name"},
      {"LfnChangeDir", [](LfnServices& s) { s.LfnChangeDir("games"); }, 0x713B, 0, 0, 0, 0, "games",
       "", ""},
      {"LfnChangeDir empty", [](LfnServices& s) { s.LfnChangeDir(""); }, 0x713B, 0, 0, 0, 0, "\\",
       "", ""},
      {"LfnMakeDir", [](LfnServices& s) { s.LfnMakeDir("new"); }, 0x7139, 0, 0, 0, 0, "new", "",
       ""},
      {"LfnRemoveDir", [](LfnServices& s) { s.LfnRemoveDir("new"); }, 0x713A, 0, 0, 0, 0, "new", "",
       ""},
      {"DosSelectDrive", [](LfnServices& s) { s.DosSelectDrive(2); }, 0x0E00, 0, 0, 0x0002, 0, "",
       "", ""},
      {"DosGetCurrentDrive", [](LfnServices& s) { s.DosGetCurrentDrive(); }, 0x1900, 0, 0, 0, 0, "",
       "", ""},
  };
  for (const Case& c : cases) {
    c.call(lfn_);
    // This is the case's own call only because each service in the table goes to DOS; one that
    // refused early would be compared with the call before it.
    const RecordingDos::Seen& seen = Last();
    const Registers& r = seen.regs;
    EXPECT_EQ(r.ax, c.ax) << c.service;
    EXPECT_EQ(r.bx, c.bx) << c.service;
    EXPECT_EQ(r.cx, c.cx) << c.service;
    if (c.atDsDx.empty()) {
      EXPECT_EQ(r.dx, c.dx) << c.service;
    } else {
      EXPECT_EQ(seen.atDsDx, c.atDsDx) << c.service;
    }
    if (c.atDsSi.empty()) {
      EXPECT_EQ(r.si, c.si) << c.service;
    } else {
      EXPECT_EQ(seen.atDsSi, c.atDsSi) << c.service;
    }
    if (!c.atEsDi.empty()) {
      EXPECT_EQ(seen.atEsDi, c.atEsDi) << c.service;
    }
  }
  // The table compares offsets at most, so the segments of the buffer and the find record are
  // checked here, as whole far pointers.
  lfn_.DosRead(5, Buffer, 1);
  EXPECT_EQ((FarPtr{Last().regs.ds, Last().regs.dx}), Buffer);
  lfn_.LfnFindNext(1, Record);
  EXPECT_EQ((FarPtr{Last().regs.es, Last().regs.di}), Record);
  ShortString ignored;
  lfn_.DosGetCurrentDir(3, ignored);
  EXPECT_EQ(Last().regs.ax, 0x4700);
  EXPECT_EQ(Last().regs.dl(), 3);
}

TEST_F(LfnTest, ResultRules) {
  struct Case {
    std::string service;
    std::function<uint16_t(LfnServices&)> call;
    uint16_t onSuccess;  // with AX = 0x0207
    uint16_t onFailure;  // with carry and AX = 5
  };
  // The two bytes of 0x0207 differ and neither is zero, which shows who narrows the result:
  // DosSelectDrive keeps only AL, 0x07, while the others return all of AX. On failure LfnFindFirst
  // returns the error code itself, the others 0.
  const Case cases[] = {
      {"LfnCreate", [](LfnServices& s) { return s.LfnCreate("f"); }, 0x0207, 0},
      {"LfnOpen", [](LfnServices& s) { return s.LfnOpen("f"); }, 0x0207, 0},
      {"LfnFindFirst", [](LfnServices& s) { return s.LfnFindFirst("f", 7, Record); }, 0x0207, 5},
      {"DosRead", [](LfnServices& s) { return s.DosRead(5, Buffer, 9); }, 0x0207, 0},
      {"DosWrite", [](LfnServices& s) { return s.DosWrite(5, Buffer, 9); }, 0x0207, 0},
      {"DosSelectDrive", [](LfnServices& s) { return s.DosSelectDrive(2); }, 0x07, 0},
  };
  for (const Case& c : cases) {
    // The case before left a failure scripted. Running the success first also shows that a good
    // call clears dosFailed().
    dos_.failWith.reset();
    dos_.answerAx = 0x0207;
    EXPECT_EQ(c.call(lfn_), c.onSuccess) << c.service;
    EXPECT_FALSE(lfn_.dosFailed()) << c.service;
    dos_.failWith = 5;
    EXPECT_EQ(c.call(lfn_), c.onFailure) << c.service;
    EXPECT_TRUE(lfn_.dosFailed()) << c.service;
    EXPECT_EQ(lfn_.dosError(), 5) << c.service;
  }
  dos_.failWith.reset();
  lfn_.DosClose(5);
  EXPECT_FALSE(lfn_.dosFailed());
  // The code says something about the last call only while dosFailed() is true.
  EXPECT_EQ(lfn_.dosError(), 5);  // kept from the last failure
}

// A name of 255 characters fills a ShortString and leaves no byte for the closing zero; 254 is the
// longest that passes. The refusal looks like a DOS failure to the caller: LfnOpen returns 0,
// LfnFindFirst the code. DosRename checks its second name as well, before any call is made.
TEST_F(LfnTest, NameWithoutRoomForItsTerminatorNeverReachesDos) {
  const ShortString full(std::string(255, 'n'));
  EXPECT_EQ(lfn_.LfnOpen(full), 0);
  EXPECT_EQ(lfn_.LfnFindFirst(full, 7, Record), LfnServices::ErrorNameTooLong);
  lfn_.DosRename("a", full);
  EXPECT_TRUE(lfn_.dosFailed());
  EXPECT_EQ(lfn_.dosError(), LfnServices::ErrorNameTooLong);
  EXPECT_TRUE(dos_.calls.empty());
  lfn_.LfnOpen(ShortString(std::string(254, 'n')));
  ASSERT_EQ(dos_.calls.size(), 1u);
  EXPECT_EQ(Last().atDsSi, std::string(254, 'n'));
}

TEST_F(LfnTest, CurrentDirLengthStopsAtZeroOrSixtyFour) {
  struct Case {
    std::string written;
    std::optional<uint16_t> failure;
    std::string path;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"GAMES\\OLD", std::nullopt, "GAMES\\OLD"},
      {std::string(63, 'D'), std::nullopt, std::string(63, 'D')},
      {std::string(70, 'D'), std::nullopt, std::string(64, 'D')},
  };
  for (const Case& c : cases) {
    dos_.writeAtDsSi = c.written;
    // Starts with text in it, so the empty answer proves that the old path is replaced.
    ShortString path("previous");
    lfn_.DosGetCurrentDir(0, path);
    EXPECT_EQ(path.str(), c.path);
    EXPECT_FALSE(lfn_.dosFailed());
  }
  dos_.writeAtDsSi.reset();
  dos_.failWith = 0x0F;
  ShortString path;
  lfn_.DosGetCurrentDir(9, path);
  EXPECT_TRUE(lfn_.dosFailed());
  EXPECT_EQ(lfn_.dosError(), 0x0F);
}

// A long name of up to 16 characters is taken; from 17 on the short name is, even when it is
// empty. Only ASCII letters are raised, so 0xE9 stays. Attributes keep their low byte (0x110 gives
// 0x10), and the size is the low half read as signed: 0xFFFFFFFF gives -1, the high half ignored.
TEST_F(LfnTest, ReadFindEntryChoosesAndUpperCasesTheName) {
  struct Case {
    std::string longName, shortName;
    uint32_t attributes, sizeLow, sizeHigh;
    std::string name;
    uint8_t attributeByte;
    int32_t size;
  };
  const Case cases[] = {
      {"sixteen_chars_ok", "SIXTEE~1", 0x20, 1234, 0, "SIXTEEN_CHARS_OK", 0x20, 1234},
      {"seventeen_chars_x", "sevent~1", 0x21, 5, 0, "SEVENT~1", 0x21, 5},
      {"seventeen_chars_x", "", 0x20, 5, 0, "", 0x20, 5},
      {"caf\xe9-1,[z].prg", "", 0x110, 0xFFFFFFFF, 3, "CAF\xe9-1,[Z].PRG", 0x10, -1},
      {"", "", 0, 0, 0, "", 0, 0},
  };
  pc::Memory& m = machine_.memory();
  for (const Case& c : cases) {
    // All cases share one record, so it is cleared first, lest bytes of the case before remain.
    m.Fill(Record, FindData::Size, 0);
    m.Write32(Record + FindData::Attributes, c.attributes);
    m.Write32(Record + FindData::SizeLow, c.sizeLow);
    m.Write32(Record + FindData::SizeHigh, c.sizeHigh);
    m.WriteCString(Record + FindData::LongName, c.longName);
    m.WriteCString(Record + FindData::ShortName, c.shortName);
    const FindEntry e = lfn_.ReadFindEntry(Record);
    EXPECT_EQ(e.name.str(), c.name) << c.longName;
    EXPECT_EQ(e.attributes, c.attributeByte) << c.longName;
    EXPECT_EQ(e.size, c.size) << c.longName;
  }
  EXPECT_TRUE(dos_.calls.empty());
}

// The services over the virtual DOS and a host folder.
class LfnOverDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made here and not in an initializer list, with C: mapped to the temporary folder. The
    // machine gets a plain pointer; the fixture keeps ownership.
    dos_ = std::make_unique<pc::dos::VirtualDos>(
        host::NativeFiles(), std::vector<pc::dos::DriveMapping>{{'C', root_, false, ""}});
    machine_.InstallDos(dos_.get());
  }

  static constexpr FarPtr Buffer{0x3000, 0x0000};
  const testing::TempFolder folder_{"lfn"};
  // Refers into folder_, which must therefore be declared first.
  const std::filesystem::path& root_ = folder_.path();
  StillClock clock_;
  pc::Machine machine_{clock_};
  std::unique_ptr<pc::dos::VirtualDos> dos_;
  LfnServices lfn_{machine_};
};

TEST_F(LfnOverDosTest, SaveListLoadAndManage) {
  pc::Memory& m = machine_.memory();
  m.WriteCString(Buffer, "hello");
  const uint16_t out = lfn_.LfnCreate("a much longer name.prg");
  ASSERT_FALSE(lfn_.dosFailed());
  // DOS keeps handles 0 to 4 for the standard devices, so the first file opened gets 5.
  EXPECT_EQ(out, 5);
  EXPECT_EQ(lfn_.DosWrite(out, Buffer, 5), 5);
  lfn_.DosClose(out);

  const uint16_t search = lfn_.LfnFindFirst("*.*", 0x3F, lfn_.findArea());
  ASSERT_FALSE(lfn_.dosFailed());
  const FindEntry e = lfn_.ReadFindEntry(lfn_.findArea());
  // The long name has 22 characters, over the limit of 16, so the entry shows the short one:
  // spaces dropped, six characters, then ~1.
  EXPECT_EQ(e.name.str(), "AMUCHL~1.PRG");
  EXPECT_EQ(e.size, 5);
  lfn_.LfnFindNext(search, lfn_.findArea());
  EXPECT_TRUE(lfn_.dosFailed());
  // 18 is the DOS code for no more files: the folder holds just the one.
  EXPECT_EQ(lfn_.dosError(), 18);
  lfn_.LfnFindClose(search);

  // Opens by the short name the listing gave, as a caller that only saw the listing would.
  const uint16_t in = lfn_.LfnOpen(e.name);
  EXPECT_EQ(lfn_.DosRead(in, Buffer + 0x100, 100), 5);
  // At the end of the file a read returns 0, the same value as a failed one; dosFailed() tells
  // them apart.
  EXPECT_EQ(lfn_.DosRead(in, Buffer + 0x100, 100), 0);
  lfn_.DosClose(in);

  lfn_.LfnMakeDir("games");
  lfn_.LfnRename("a much longer name.prg", "games\\kept.prg");
  EXPECT_FALSE(lfn_.dosFailed());
  lfn_.LfnChangeDir("games");
  ShortString path;
  lfn_.DosGetCurrentDir(0, path);
  // DOS reports the path without drive or leading backslash, so the root is the empty string.
  EXPECT_EQ(path.str(), "GAMES");
  lfn_.LfnChangeDir("");
  lfn_.DosGetCurrentDir(0, path);
  EXPECT_EQ(path.str(), "");
  EXPECT_TRUE(std::filesystem::exists(root_ / "games" / "kept.prg"));

  lfn_.DosSelectDrive(3);  // D: is not mapped
  // Drives count from 0 for A:, so 2 is C:, still current after the refused change.
  EXPECT_EQ(lfn_.DosGetCurrentDrive(), 2);
  EXPECT_EQ(dos_->OpenHandleCount(), 0u);
  EXPECT_EQ(dos_->OpenSearchCount(), 0u);
}

}  // namespace
}  // namespace dskhub::lfn
