// Names, aliases, listing order, wildcards and attribute masks, as find first/next show them.
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <map>
#include <string>

#include "pc/dos/dos_codes.h"
#include "pc/dos/dos_time.h"
#include "pc/dos/search_table.h"
#include "tests/dos/dos_fixture.h"

namespace dskhub::pc::dos::testing {
namespace {

using Listing = testing::Listing;
using ListingTest = DosFixture;

constexpr uint8_t File = attr::Archive;
constexpr uint8_t Dir = attr::Directory;

TEST_F(ListingTest, AliasesByWindows95Rules) {
  for (const char* name : {"hello.prg", "HELLO.PRG", "README.TXT", "my file.txt", "a+b.txt",
                           ".profile", "caf\xe9.prg", "x\x01y", "Readme.txt"}) {
    MakeFile(name);
  }
  const std::vector<Found> expected = {
      {".profile", "PROFIL~1", File | attr::Hidden, 0},
      {"a+b.txt", "A_B~1.TXT", File, 0},
      {"CAF_~1.PRG", "", File, 0},   // not a 7-bit name: seen under its alias only
      {"HELLO.PRG", "", File, 0},    // already an upper-case 8.3 name
      {"HELLO~1.PRG", "", File, 0},  // hello.prg: its long name is taken, alias only
      {"my file.txt", "MYFILE~1.TXT", File, 0},
      {"README.TXT", "", File, 0},
      {"README~1.TXT", "", File, 0},  // Readme.txt, a case-only twin
      {"X_Y~1", "", File, 0},
  };
  EXPECT_EQ(Find("*.*").entries, expected);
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

  std::filesystem::remove(Host("longfilename1.txt"));
  MakeFile("longfilename0.txt");
  EXPECT_EQ(aliasOf("longfilename0.txt"), "LONGF~12.TXT");
  EXPECT_EQ(aliasOf("longfilename10.txt"), "LONGFI~2.TXT");
  // A host name equal to a given alias is seen under an alias of its own.
  MakeFile("LONGFI~2.TXT");
  EXPECT_EQ(aliasOf("LONGF~13.TXT"), "");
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
  ASSERT_EQ(truncate(Host("big.bin").c_str(), 0x100000005LL), 0);  // sparse, > 4 GiB
  const std::time_t stamp = LocalTime(2001, 2, 3, 4, 5, 6);
  const timeval times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimes(Host("big.bin").c_str(), times), 0);
  const Listing l = Find("big.bin");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].size, 0x100000005ULL);
  const DosDateTime dt = ToDosDateTime(stamp);
  EXPECT_EQ(memory_.Read32(RecordArea + findrecord::WriteTime),
            (uint32_t{dt.date} << 16) | dt.time);
  EXPECT_EQ(memory_.Read32(RecordArea + findrecord::WriteTime + 4), 0u);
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
