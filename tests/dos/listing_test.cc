// Names, aliases, listing order, wildcards and attribute masks, as find first/next show them.
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "pc/dos/dos_codes.h"
#include "pc/dos/dos_time.h"
#include "pc/dos/search_table.h"
#include "tests/dos/dos_fixture.h"

namespace dskhub::pc::dos::testing {
namespace {

using Listing = testing::Listing;

constexpr uint8_t File = attr::Archive;
constexpr uint8_t Dir = attr::Directory;

// Each host name with the entry it shows as, in listing order; names a Windows folder cannot
// hold are left out there.
struct Shown {
  std::string host;
  Found found;
  uint16_t conversion = 0;  // CX of the call that returned it
  bool windowsHolds = true;
};

class ListingTest : public DosFixture {
 protected:
  // Makes the files of `cases` that the host can hold; their entries, in listing order.
  std::vector<Shown> MakeShown(const std::vector<Shown>& cases) {
    std::vector<Shown> made;
    for (const Shown& c : cases) {
      if (HostIsWindows && !c.windowsHolds) continue;
      MakeFile(c.host);
      made.push_back(c);
    }
    return made;
  }
};

TEST_F(ListingTest, AliasesByWindows95Rules) {
  const std::vector<Shown> made = MakeShown({
      {".profile", {".profile", "PROFIL~1", File | attr::Hidden, 0}},
      {"a+b.txt", {"a+b.txt", "A_B~1.TXT", File, 0}},
      // Not a 7-bit name: seen under its alias only.
      {"caf\xe9.prg", {"CAF_~1.PRG", "", File, 0}, 0, false},
      // Already an upper-case 8.3 name.
      {"HELLO.PRG", {"HELLO.PRG", "", File, 0}},
      // Its long name is taken: alias only.
      {"hello.prg", {"HELLO~1.PRG", "", File, 0}, 0, false},
      {"my file.txt", {"my file.txt", "MYFILE~1.TXT", File, 0}},
      {"README.TXT", {"README.TXT", "", File, 0}},
      {"Readme.txt", {"README~1.TXT", "", File, 0}, 0, false},  // a case-only twin
      {"x\x01y", {"X_Y~1", "", File, 0}, 0, false},
  });
  std::vector<Found> expected;
  for (const Shown& m : made) expected.push_back(m.found);
  EXPECT_EQ(Find("*.*").entries, expected);
}

// A character beyond ASCII is one '_', and CX of 714Eh/714Fh tells which returned name
// holds such a '_': the long name, for a host name seen under its alias only.
TEST_F(ListingTest, NonAsciiNamesReplacePerCharacterAndSetConversionFlags) {
  const std::vector<Shown> made = MakeShown({
      {"a+b.txt", {"a+b.txt", "A_B~1.TXT", File, 0}},
      {"abcdefg\xc3\xa9.txt", {"ABCDEF~1.TXT", "", File, 0}},
      {"caf\xc3\xa9.prg", {"CAF_~1.PRG", "", File, 0}, findrecord::LongNameUnconverted},
      {"plain.txt", {"plain.txt", "PLAIN.TXT", File, 0}},
      {"x\x01y", {"X_Y~1", "", File, 0}, 0, false},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",
       {"___~1.TXT", "", File, 0},
       findrecord::LongNameUnconverted},
  });
  std::vector<Found> expected;
  std::vector<uint16_t> conversion;
  for (const Shown& m : made) {
    expected.push_back(m.found);
    conversion.push_back(m.conversion);
  }
  const Listing l = Find("*.*");
  EXPECT_EQ(l.entries, expected);
  EXPECT_EQ(l.conversion, conversion);
  // The first entry's flags come from find first as well.
  EXPECT_EQ(Find("caf*").conversion, (std::vector<uint16_t>{findrecord::LongNameUnconverted}));
}

TEST_F(ListingTest, LowerCaseShortNameGetsItsCapitalsAsShortField) {
  MakeFile("hello.prg", "12345");
  EXPECT_EQ(Find("*").entries, (std::vector<Found>{{"hello.prg", "HELLO.PRG", File, 5}}));
}

TEST_F(ListingTest, CollisionTailsStableAndNextFreeForNewEntries) {
  for (int i = 1; i <= 11; ++i) MakeFile("longfilename" + std::to_string(i) + ".txt");
  const auto aliasOf = [this](const std::string& longName) {
    for (const Found& f : Find("*.*").entries) {
      if (f.longName == longName) return f.shortName;
    }
    return std::string("missing");
  };
  // Assigned in listing order: 1, 10, 11, 2, ... 9.
  EXPECT_EQ(aliasOf("longfilename1.txt"), "LONGFI~1.TXT");
  EXPECT_EQ(aliasOf("longfilename10.txt"), "LONGFI~2.TXT");
  EXPECT_EQ(aliasOf("longfilename7.txt"), "LONGFI~9.TXT");
  EXPECT_EQ(aliasOf("longfilename8.txt"), "LONGF~10.TXT");

  // A freed alias goes to the next entry that needs one, at either tail length; the others
  // keep theirs.
  std::filesystem::remove(Host("longfilename1.txt"));
  MakeFile("longfilename0.txt");
  EXPECT_EQ(aliasOf("longfilename0.txt"), "LONGFI~1.TXT");
  EXPECT_EQ(aliasOf("longfilename10.txt"), "LONGFI~2.TXT");
  std::filesystem::remove(Host("longfilename8.txt"));
  MakeFile("longfilename99.txt");
  EXPECT_EQ(aliasOf("longfilename99.txt"), "LONGF~10.TXT");
  MakeFile("longfilename98.txt");
  EXPECT_EQ(aliasOf("longfilename98.txt"), "LONGF~12.TXT");
  // A host name equal to an alias given before it appeared is seen under an alias of its own:
  // the entry that holds the name keeps it.
  MakeFile("LONGFI~2.TXT");
  EXPECT_EQ(aliasOf("LONGF~13.TXT"), "");
  EXPECT_EQ(aliasOf("longfilename10.txt"), "LONGFI~2.TXT");
}

// A host name that is a valid 8.3 name keeps it, however the names sort: it is reserved before
// any alias is made for the long names of its folder.
TEST_F(ListingTest, ValidShortHostNamesAreNeverAnotherEntrysAlias) {
  struct Named {
    std::string host;
    std::string longName, shortName;
  };
  // Each folder's entries in listing order.
  const std::vector<Named> cases[] = {
      {{"x .txt", "x .txt", "X~2.TXT"}, {"x~1.txt", "x~1.txt", "X~1.TXT"}},
      {{"longfilename.txt", "longfilename.txt", "LONGFI~2.TXT"},
       {"LONGFI~1.TXT", "LONGFI~1.TXT", ""}},
      {{"ga me.prg", "ga me.prg", "GAME~3.PRG"},
       {"gam e.prg", "gam e.prg", "GAME~4.PRG"},
       {"GAME~1.PRG", "GAME~1.PRG", ""},
       {"game~2.prg", "game~2.prg", "GAME~2.PRG"}},
      // Case twins: the first keeps the name, the other is seen under an alias of its own.
      // A Windows folder holds no twins.
      {{"Foo.prg", "Foo.prg", "FOO.PRG"},
       {"FOO~1.PRG", "FOO~1.PRG", ""},
       {"foo.prg", "FOO~2.PRG", ""}},
  };
  int folder = 0;
  for (const std::vector<Named>& entries : cases) {
    if (HostIsWindows && &entries == &cases[std::size(cases) - 1]) break;
    const std::string dir = "case" + std::to_string(++folder);
    MakeDir(dir);
    std::vector<Found> expected;
    for (const Named& n : entries) {
      MakeFile(dir + "/" + n.host, n.host);
      expected.push_back({n.longName, n.shortName, File, n.host.size()});
    }
    std::vector<Found> listed = Find(dir + "\\*.*").entries;
    ASSERT_GE(listed.size(), 2u);
    listed.erase(listed.begin(), listed.begin() + 2);  // "." and ".."
    EXPECT_EQ(listed, expected) << dir;
    // Every name shown opens its own host file, which holds its host name.
    for (const Named& n : entries) {
      for (const std::string& dosName : {n.longName, n.shortName}) {
        if (dosName.empty()) continue;
        const Outcome opened = Open(dir + "\\" + dosName, OpenRead, ActionOpen);
        ASSERT_EQ(opened.error, 0) << dosName;
        const Outcome read = ReadFile(opened.regs.ax, 64);
        std::string content(read.regs.ax, '\0');
        memory_.ReadBlock(DataArea, {reinterpret_cast<uint8_t*>(content.data()), content.size()});
        EXPECT_EQ(content, n.host) << dosName;
        CloseFile(opened.regs.ax);
      }
    }
  }
}

// Bases whose ~1 aliases differ can still meet once a longer tail cuts them shorter.
TEST_F(ListingTest, BasesThatMeetAtLongerTailsNeverShareAnAlias) {
  for (int i = 1; i <= 10; ++i) {
    MakeFile("abcdefgh" + std::to_string(i) + ".txt");
    MakeFile("abcdexyz" + std::to_string(i) + ".txt");
  }
  std::map<std::string, std::string> aliases;
  for (const Found& f : Find("*.*").entries) aliases[f.longName] = f.shortName;
  // Named in listing order (1, 10, 2, ... 9): the ninth of each basis is the first with ~10.
  EXPECT_EQ(aliases["abcdefgh8.txt"], "ABCDEF~9.TXT");
  EXPECT_EQ(aliases["abcdefgh9.txt"], "ABCDE~10.TXT");
  EXPECT_EQ(aliases["abcdexyz8.txt"], "ABCDEX~9.TXT");
  EXPECT_EQ(aliases["abcdexyz9.txt"], "ABCDE~11.TXT");
}

TEST_F(ListingTest, OrderLabelDirectoriesThenFilesCaseInsensitive) {
  MapDrives({DriveMapping{'C', root_, false, "MYDISK"}});
  for (const char* f : {"b.txt", "A.txt", "c.TXT"}) MakeFile(f);
  for (const char* d : {"zeta", "Alpha", "beta"}) MakeDir(d);
  MakeFile("beta/x.prg");
  EXPECT_EQ(Find("*.*").LongNames(), (std::vector<std::string>{"MYDISK", "Alpha", "beta", "zeta",
                                                               "A.txt", "b.txt", "c.TXT"}));
  const Listing sub = Find("beta\\*.*");
  EXPECT_EQ(sub.entries, (std::vector<Found>{
                             {".", "", Dir, 0}, {"..", "", Dir, 0}, {"x.prg", "X.PRG", File, 0}}));
  EXPECT_EQ(Find("*.*").entries.front(), (Found{"MYDISK", "", attr::Label, 0}));
}

TEST_F(ListingTest, PatternsAndErrors) {
  MakeFile("longfilename.txt");
  MakeFile("a.prg");
  MakeFile("ab.prg");
  MakeFile("noext");
  MakeDir("games");
  struct Case {
    std::string pattern;
    uint16_t error;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.*", 0, {"games", "a.prg", "ab.prg", "longfilename.txt", "noext"}},
      {"*", 0, {"games", "a.prg", "ab.prg", "longfilename.txt", "noext"}},
      {"*1.txt", 0, {"longfilename.txt"}},  // through its alias LONGFI~1.TXT
      {"?.prg", 0, {"a.prg"}},
      {"A.PRG", 0, {"a.prg"}},
      {"longfi~1.txt", 0, {"longfilename.txt"}},
      {"*.", 0, {"games", "noext"}},
      {"nothing*", error::NoMoreFiles, {}},
      {"games\\*.*", 0, {".", ".."}},
      {"games/", error::NoMoreFiles, {}},
      {"missing\\*.*", error::PathNotFound, {}},
      {"C:\\*.prg", 0, {"a.prg", "ab.prg"}},
      {"Q:*.*", error::InvalidDrive, {}},
  };
  for (const Case& c : cases) {
    const Listing l = Find(c.pattern);
    EXPECT_EQ(l.error, c.error) << c.pattern;
    EXPECT_EQ(l.LongNames(), c.names) << c.pattern;
  }
  EXPECT_EQ(Dos().OpenSearchCount(), 0u);
}

TEST_F(ListingTest, AttributeMasks) {
  MapDrives({DriveMapping{'C', root_, false, "LABEL"}});
  MakeFile("plain");
  MakeFile(".hidden");
  MakeFile("locked");
  MakeReadOnly("locked");
  MakeDir("dir");
  struct Case {
    uint8_t allowed, required;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0x3F, 0x00, {"LABEL", "dir", ".hidden", "locked", "plain"}},
      {0x07, 0x00, {".hidden", "locked", "plain"}},  // the file sender's mask
      {0x00, 0x00, {"locked", "plain"}},             // read-only always matches
      {0x10, 0x00, {"dir", "locked", "plain"}},
      {0x3F, 0x10, {"dir"}},
      {0x3F, 0x01, {"locked"}},
      {0x08, 0x08, {"LABEL"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find("*.*", c.allowed, c.required).LongNames(), c.names)
        << int{c.allowed} << "/" << int{c.required};
  }
  EXPECT_EQ(Find("locked").entries.front().attributes, attr::Archive | attr::ReadOnly);
}

TEST_F(ListingTest, RecordHoldsSizeAndDosTimes) {
  MakeFile("big.bin");
  std::filesystem::resize_file(Host("big.bin"), 0x100000005ULL);  // sparse, > 4 GiB
  // A time after 2038 as well, which a 32-bit time_t cannot hold: DOS dates reach 2107.
  for (const int year : {2001, 2099}) {
    SCOPED_TRACE(year);
    const std::time_t stamp = LocalTime(year, 2, 3, 4, 5, 6);
    SetWriteTime(Host("big.bin"), stamp);
    const Listing l = Find("big.bin");
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].size, 0x100000005ULL);
    const DosDateTime dt = ToDosDateTime(stamp);
    EXPECT_EQ(dt.date >> 9, year - 1980);
    EXPECT_EQ(memory_.Read32(RecordArea + findrecord::WriteTime),
              (uint32_t{dt.date} << 16) | dt.time);
    EXPECT_EQ(memory_.Read32(RecordArea + findrecord::WriteTime + 4), 0u);
  }
}

TEST_F(ListingTest, SearchHandlesRunOutAndBadHandlesFail) {
  MakeFile("a");
  Registers r;
  memory_.WriteCString(NameArea, "*");
  r.ax = fn::LfnFindFirst;
  r.set_cl(0x3F);
  r.ds = NameArea.segment;
  r.dx = NameArea.offset;
  r.es = RecordArea.segment;
  r.di = RecordArea.offset;
  for (size_t i = 0; i < limit::OpenSearches; ++i) ASSERT_EQ(Call(r).error, 0);
  EXPECT_EQ(Call(r).error, error::TooManyOpenFiles);
  EXPECT_EQ(Dos().OpenSearchCount(), limit::OpenSearches);
  for (uint16_t h : {uint16_t{0}, uint16_t{99}}) {
    Registers next;
    next.ax = fn::LfnFindNext;
    next.bx = h;
    EXPECT_EQ(Call(next).error, error::InvalidHandle);
    next.ax = fn::LfnFindClose;
    EXPECT_EQ(Call(next).error, error::InvalidHandle);
  }
}

}  // namespace
}  // namespace dskhub::pc::dos::testing
