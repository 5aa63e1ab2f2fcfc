// The catalog kept between calls: what a lookup reads from the host, when a directory is read
// again, that entries' own data stays current, and that names live only as long as entries.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>

#include "host/native_files.h"
#include "pc/dos/catalog.h"
#include "pc/dos/dos_codes.h"
#include "tests/dos/dos_fixture.h"

namespace dskhub::pc::dos::testing {
namespace {

using namespace std::chrono_literals;
using CatalogOverDosTest = DosFixture;

// A catalog over the root of a folder, asked about the root through one handle.
class RootCatalog {
 public:
  RootCatalog(const std::string& dir, std::chrono::nanoseconds settle)
      : catalog_(HostTree(host::NativeFiles(), dir), settle), root_(catalog_.tree().OpenDir("")) {}
  std::vector<DirEntry> List() { return catalog_.List("", *root_); }
  std::optional<DirEntry> Find(std::string_view dosName, NameForm form) {
    return catalog_.Find("", *root_, dosName, form);
  }
  std::optional<DirEntry> FindHost(std::string_view hostName) {
    return catalog_.FindHost("", *root_, hostName);
  }
  void Changed() { catalog_.Changed(""); }
  size_t Reads() const { return catalog_.Reads(); }

 private:
  Catalog catalog_;
  DirHandle root_;
};

// A catalog over the fixture's folder that trusts a directory's time stamps at once, so that
// whether a call read the directory depends on the calls alone.
class CatalogTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    dir_ = std::filesystem::canonical(root_).string();
  }
  RootCatalog MakeCatalog(std::chrono::nanoseconds settle = 0ns) const {
    return RootCatalog(dir_, settle);
  }
  // Moves the folder's time stamps as any change of another process does.
  void TouchFolder(const std::string& relative = "") {
    static std::time_t stamp = 1000000000;
    SetWriteTime(Host(relative), stamp++);
  }
  std::string dir_;
};

TEST_F(CatalogTest, LookupsInAListedFolderDoNotReadItAgain) {
  for (int i = 0; i < 20; ++i) MakeFile("long file name " + std::to_string(i) + ".txt");
  MakeDir("sub");
#ifndef _WIN32
  ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0600), 0);  // never shown, looked at again
#endif
  RootCatalog catalog = MakeCatalog();
  ASSERT_EQ(catalog.List().size(), 21u);
  EXPECT_EQ(catalog.Reads(), 1u);
  struct Case {
    std::string name;
    NameForm form;
    std::string host;  // empty: not found
  };
  const Case cases[] = {
      {"long file name 3.txt", NameForm::LongOrShort, "long file name 3.txt"},
      {"LONG FILE NAME 3.TXT", NameForm::LongOrShort, "long file name 3.txt"},
      {"longfi~1.txt", NameForm::LongOrShort, "long file name 0.txt"},
      {"LONGFI~1.TXT", NameForm::ShortOnly, "long file name 0.txt"},
      {"long file name 3.txt", NameForm::ShortOnly, ""},
      {"SUB", NameForm::ShortOnly, "sub"},
      {"missing.txt", NameForm::LongOrShort, ""},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      const auto found = catalog.Find(c.name, c.form);
      EXPECT_EQ(found ? found->hostName : "", c.host) << c.name;
    }
    EXPECT_TRUE(catalog.FindHost("sub"));
    EXPECT_FALSE(catalog.FindHost("SUB"));
    EXPECT_EQ(catalog.List().size(), 21u);
  }
  EXPECT_EQ(catalog.Reads(), 1u);
}

TEST_F(CatalogTest, AFolderIsReadAgainWhenItsStampsMoveOrTheServerChangedIt) {
  MakeFile("old.txt");
  RootCatalog catalog = MakeCatalog();
  catalog.List();
  // Another process: seen once the folder's stamps moved.
  MakeFile("new.txt");
  TouchFolder();
  EXPECT_TRUE(catalog.Find("new.txt", NameForm::LongOrShort));
  std::filesystem::remove(Host("old.txt"));
  TouchFolder();
  EXPECT_FALSE(catalog.Find("old.txt", NameForm::LongOrShort));
  EXPECT_EQ(catalog.Reads(), 3u);
  // The server: its next call reads the folder, whatever the stamps say; the one after that
  // does not.
  catalog.Changed();
  EXPECT_TRUE(catalog.FindHost("new.txt"));
  EXPECT_EQ(catalog.Reads(), 4u);
  EXPECT_TRUE(catalog.FindHost("new.txt"));
  EXPECT_EQ(catalog.Reads(), 4u);
}

// Stamps as young as the settle time may not tell a change made in the same clock tick: such a
// folder is read at every call.
TEST_F(CatalogTest, AFolderChangedWithinTheSettleTimeIsReadAtEveryCall) {
  MakeFile("a.txt");
  RootCatalog catalog = MakeCatalog(std::chrono::hours(1));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(catalog.Find("A.TXT", NameForm::ShortOnly));
    EXPECT_EQ(catalog.Reads(), static_cast<size_t>(i));
  }
}

// The catalog keeps names and order; size, times, attributes and a link's target are read
// at every call. (The C++ library makes no links on Windows.)
#ifndef _WIN32
TEST_F(CatalogTest, EntriesOwnDataIsCurrentWithoutAReadOfTheFolder) {
  MakeFile("data.bin");
  MakeDir("sub");
  MakeFile("sub/target", "1");
  std::filesystem::create_symlink("sub/target", Host("link"));
  std::filesystem::create_symlink("sub/later", Host("waiting"));
  RootCatalog catalog = MakeCatalog();
  const auto names = [](const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const DirEntry& e : entries) out.push_back(e.hostName);
    return out;
  };
  EXPECT_EQ(names(catalog.List()), (std::vector<std::string>{"sub", "data.bin", "link"}));

  MakeFile("data.bin", "12345");
  MakeReadOnly("data.bin");
  const auto data = catalog.Find("DATA.BIN", NameForm::ShortOnly);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->info.size, 5u);
  EXPECT_NE(data->Attributes() & attr::ReadOnly, 0);
  EXPECT_EQ(catalog.List()[1].info.size, 5u);
  EXPECT_EQ(catalog.Reads(), 1u);
  // Targets in another folder come and go without a change in this one.
  std::filesystem::remove(Host("sub/target"));
  MakeFile("sub/later");
  EXPECT_FALSE(catalog.FindHost("link"));
  EXPECT_TRUE(catalog.Find("waiting", NameForm::LongOrShort));
  EXPECT_EQ(names(catalog.List()), (std::vector<std::string>{"sub", "data.bin", "waiting"}));
}
#endif

// A FAT disk gives a freed alias to the next entry that needs one: the names of entries that
// are gone are free again, and the tables hold only what the folders hold.
TEST_F(CatalogOverDosTest, SavesAndDeletesOfDistinctNamesHoldNoNamesOfVanishedEntries) {
  constexpr int Rounds = 3000;
  size_t heldAfterFirst = 0;
  for (int i = 0; i < Rounds; ++i) {
    const std::string name = "saved file " + std::to_string(i) + ".prg";
    const Outcome created = Open(name, OpenWrite, ActionReplace);
    ASSERT_EQ(created.error, 0) << name;
    ASSERT_EQ(WriteFile(created.regs.ax, "data").error, 0);
    ASSERT_EQ(CloseFile(created.regs.ax).error, 0);
    const Listing listed = Find("saved*");
    ASSERT_EQ(listed.entries.size(), 1u) << name;
    EXPECT_EQ(listed.entries[0].shortName, "SAVEDF~1.PRG") << name;
    const std::string folder = "folder " + std::to_string(i);
    ASSERT_EQ(NameCall(fn::LfnMakeDir, folder).error, 0);
    MakeFile(folder + "/inside " + std::to_string(i) + ".txt");
    ASSERT_EQ(Find(folder + "\\*.*").entries.size(), 3u);
    std::filesystem::remove(Host(folder + "/inside " + std::to_string(i) + ".txt"));
    ASSERT_EQ(NameCall(fn::LfnRemoveDir, folder).error, 0);
    ASSERT_EQ(NameCall(fn::LfnDelete, name).error, 0);
    if (i == 0) heldAfterFirst = Dos().NamesHeld();
  }
  EXPECT_EQ(Find("*.*").error, error::NoMoreFiles);
  EXPECT_LE(Dos().NamesHeld(), heldAfterFirst);
}

// The server's own changes show at once in the next call, however close together they come.
TEST_F(CatalogOverDosTest, TheServersOwnChangesShowInTheNextCall) {
  MakeFile("standing.txt");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "new file " + std::to_string(i) + ".txt";
    const std::string renamed = "renamed " + std::to_string(i) + ".txt";
    const std::string folder = "folder " + std::to_string(i);
    const Outcome created = Open(name, OpenWrite, ActionReplace);
    ASSERT_EQ(created.error, 0) << name;
    CloseFile(created.regs.ax);
    ASSERT_EQ(Open(name, OpenRead, 0x0010).error, error::FileExists) << name;
    ASSERT_EQ(Rename(fn::LfnRename, name, renamed).error, 0) << name;
    ASSERT_EQ(Find(name).error, error::NoMoreFiles) << name;
    ASSERT_EQ(NameCall(fn::LfnMakeDir, folder).error, 0) << folder;
    ASSERT_EQ(NameCall(fn::LfnChangeDir, folder).error, 0) << folder;
    ASSERT_EQ(NameCall(fn::LfnChangeDir, "..").error, 0) << folder;
    ASSERT_EQ(NameCall(fn::LfnRemoveDir, folder).error, 0) << folder;
    ASSERT_EQ(NameCall(fn::LfnChangeDir, folder).error, error::PathNotFound) << folder;
    ASSERT_EQ(NameCall(fn::LfnDelete, renamed).error, 0) << renamed;
    ASSERT_EQ(NameCall(fn::LfnDelete, renamed).error, error::FileNotFound) << renamed;
  }
  EXPECT_EQ(Find("*.*").LongNames(), (std::vector<std::string>{"standing.txt"}));
}

}  // namespace
}  // namespace dskhub::pc::dos::testing
