// Open/create, read, write, close, delete and rename against host files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#ifndef _WIN32
#include "host/posix_files.h"
#endif
#include "pc/dos/dos_codes.h"
#include "tests/dos/dos_fixture.h"

namespace dskhub::pc::dos::testing {
namespace {

using FilesTest = DosFixture;

#ifdef _WIN32
constexpr int CloseOnExec = 0;  // Windows' handles are not inherited unless asked
#else
constexpr int CloseOnExec = O_CLOEXEC;
#endif

TEST_F(FilesTest, OpenCreateCases) {
  struct Case {
    std::string name;
    uint16_t bx, dx, cx;
    uint16_t error;
    uint16_t action;      // CX on success
    std::string content;  // of data.bin afterwards
  };
  const Case cases[] = {
      {"data.bin", OpenRead, ActionOpen, 0, 0, 1, "0123456789"},
      {"DATA.BIN", OpenRead, ActionOpen, 0, 0, 1, "0123456789"},
      {"data.bin", OpenWrite, ActionReplace, 0, 0, 3, ""},
      {"new.txt", OpenWrite, ActionReplace, 0, 0, 2, "0123456789"},
      {"data.bin", OpenReadWrite, 0x0010, 0, error::FileExists, 0, "0123456789"},
      {"missing", OpenRead, ActionOpen, 0, error::FileNotFound, 0, "0123456789"},
      {"nodir\\x", OpenRead, ActionOpen, 0, error::PathNotFound, 0, "0123456789"},
      {"sub", OpenRead, ActionOpen, 0, error::AccessDenied, 0, "0123456789"},
      {"locked", OpenWrite, ActionReplace, 0, error::AccessDenied, 0, "0123456789"},
      {"locked", OpenRead, 0x0002, 0, error::AccessDenied, 0, "0123456789"},
      {"locked", OpenRead, ActionOpen, 0, 0, 1, "0123456789"},
      {"a*b", OpenWrite, ActionReplace, 0, error::PathNotFound, 0, "0123456789"},
      {"bad\x01name", OpenWrite, ActionReplace, 0, error::PathNotFound, 0, "0123456789"},
      {"data.bin", 0x0003, ActionOpen, 0, error::InvalidAccess, 0, "0123456789"},
      {"data.bin", OpenRead, 0x0000, 0, error::InvalidFunction, 0, "0123456789"},
      {"sub\\", OpenRead, ActionOpen, 0, error::PathNotFound, 0, "0123456789"},
      {"", OpenRead, ActionOpen, 0, error::PathNotFound, 0, "0123456789"},
  };
  for (const Case& c : cases) {
    MakeFile("data.bin", "0123456789");
    MakeFile("locked", "x");
    MakeReadOnly("locked");
    MakeDir("sub");
    const Outcome o = Open(c.name, c.bx, c.dx, c.cx);
    EXPECT_EQ(o.error, c.error) << c.name;
    if (o.error == 0) {
      EXPECT_EQ(o.regs.ax, 5) << c.name;
      EXPECT_EQ(o.regs.cx, c.action) << c.name;
      EXPECT_EQ(CloseFile(o.regs.ax).error, 0);
    }
    EXPECT_EQ(Content("data.bin"), c.content) << c.name;
    EXPECT_EQ(Dos().OpenHandleCount(), 0u);
  }
  EXPECT_TRUE(Exists("new.txt"));
}

TEST_F(FilesTest, CreateWithReadOnlyAttributeMakesReadOnlyFile) {
  const Outcome o = Open("frozen", OpenWrite, ActionReplace, attr::ReadOnly);
  ASSERT_EQ(o.error, 0);
  EXPECT_EQ(WriteFile(o.regs.ax, "ice").regs.ax, 3);
  CloseFile(o.regs.ax);
  EXPECT_EQ(Content("frozen"), "ice");
  EXPECT_EQ(Open("frozen", OpenWrite, ActionReplace).error, error::AccessDenied);
}

TEST_F(FilesTest, ReadWriteAndZeroLengthWriteTruncatesAtPosition) {
  MakeFile("f", "abcdefgh");
  const uint16_t h = Open("f", 0x0002, ActionOpen).regs.ax;
  Outcome o = ReadFile(h, 3);
  EXPECT_EQ(o.regs.ax, 3);
  EXPECT_EQ(memory_.ReadCString(DataArea, 3), "abc");
  EXPECT_EQ(WriteFile(h, "XY").regs.ax, 2);
  EXPECT_EQ(WriteFile(h, "").error, 0);  // length becomes the position, 5
  EXPECT_EQ(ReadFile(h, 100).regs.ax, 0);
  CloseFile(h);
  EXPECT_EQ(Content("f"), "abcXY");
  const uint16_t r = Open("f", OpenRead, ActionOpen).regs.ax;
  EXPECT_EQ(ReadFile(r, 100).regs.ax, 5);
  EXPECT_EQ(ReadFile(r, 100).regs.ax, 0);
  EXPECT_EQ(WriteFile(r, "no").error, error::AccessDenied);
  CloseFile(r);
  const uint16_t w = Open("f", OpenWrite, ActionOpen).regs.ax;
  EXPECT_EQ(ReadFile(w, 1).error, error::AccessDenied);
  CloseFile(w);
}

TEST_F(FilesTest, BadHandles) {
  for (uint16_t h :
       {uint16_t{0}, uint16_t{4}, uint16_t{5}, uint16_t{19}, uint16_t{20}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(ReadFile(h, 1).error, error::InvalidHandle) << h;
    EXPECT_EQ(WriteFile(h, "x").error, error::InvalidHandle) << h;
    EXPECT_EQ(CloseFile(h).error, error::InvalidHandle) << h;
  }
}

TEST_F(FilesTest, HandlesFromFiveUntilTheTableIsFull) {
  MakeFile("f");
  for (uint16_t expected = 5; expected < limit::HandleTableSize; ++expected) {
    ASSERT_EQ(Open("f", OpenRead, ActionOpen).regs.ax, expected);
  }
  EXPECT_EQ(Open("f", OpenRead, ActionOpen).error, error::TooManyOpenFiles);
  EXPECT_EQ(Open("g", OpenWrite, ActionReplace).error, error::TooManyOpenFiles);
  EXPECT_FALSE(Exists("g"));  // refused before anything was created
  EXPECT_EQ(Dos().OpenHandleCount(), limit::HandleTableSize - limit::FirstFileHandle);
  EXPECT_EQ(CloseFile(7).error, 0);
  EXPECT_EQ(Open("f", OpenRead, ActionOpen).regs.ax, 7);  // the lowest free handle
}

// Win32 opens a device for CON, NUL.TXT and their kin in every folder, so no other program
// could reach a file of such a name: on Windows none is made, elsewhere they are plain names.
TEST_F(FilesTest, NamesWindowsKeepsForDevicesAreMadeOnlyWhereTheyAreNoDevices) {
  const uint16_t refusal = HostIsWindows ? error::AccessDenied : 0;
  MakeFile("data.bin", "0123456789");
  for (const std::string name : {"con", "NUL.TXT", "com1.prg", "lpt9", "aux .prg", "conout$"}) {
    const Outcome o = Open(name, OpenWrite, ActionReplace);
    EXPECT_EQ(o.error, refusal) << name;
    if (o.error == 0) {
      EXPECT_EQ(CloseFile(o.regs.ax).error, 0);
      EXPECT_EQ(NameCall(fn::LfnDelete, name).error, 0) << name;
    }
    EXPECT_EQ(NameCall(fn::LfnMakeDir, name).error, refusal) << name;
    if (!HostIsWindows) {
      EXPECT_EQ(NameCall(fn::LfnRemoveDir, name).error, 0) << name;
    }
    EXPECT_EQ(Rename(fn::LfnRename, "data.bin", name).error, refusal) << name;
    if (!HostIsWindows) {
      EXPECT_EQ(Rename(fn::LfnRename, name, "data.bin").error, 0) << name;
    }
    EXPECT_EQ(Find("*").LongNames(), (std::vector<std::string>{"data.bin"})) << name;
  }
  EXPECT_EQ(Content("data.bin"), "0123456789");
}

TEST_F(FilesTest, DeleteCases) {
  struct Case {
    std::string name;
    uint16_t error;
    std::string gone;  // host entry removed by the call
  };
  const Case cases[] = {
      {"doomed.txt", 0, "doomed.txt"},         {"DOOMED.TXT", 0, "doomed.txt"},
      {"longfi~1.txt", 0, "longfilename.txt"}, {"sub\\inner", 0, "sub/inner"},
      {"sub", error::AccessDenied, ""},        {"locked", error::AccessDenied, ""},
      {"*.txt", error::FileNotFound, ""},      {"missing", error::FileNotFound, ""},
      {"nodir\\x", error::PathNotFound, ""},
  };
  for (const Case& c : cases) {
    MakeDir("sub");
    MakeFile("sub/inner");
    MakeFile("doomed.txt");
    MakeFile("longfilename.txt");
    MakeFile("locked");
    MakeReadOnly("locked");
    EXPECT_EQ(NameCall(fn::LfnDelete, c.name).error, c.error) << c.name;
    if (!c.gone.empty()) {
      EXPECT_FALSE(Exists(c.gone)) << c.name;
    }
    EXPECT_TRUE(Exists("sub") && Exists("locked"));
  }
  Registers wildcards;
  wildcards.si = 1;
  EXPECT_EQ(NameCall(fn::LfnDelete, "*.*", wildcards).error, error::InvalidFunction);
}

TEST_F(FilesTest, RenameCases) {
  struct Case {
    uint16_t ax;
    std::string from, to;
    uint16_t error;
    std::string created;  // host entry that holds the file afterwards
  };
  const Case cases[] = {
      {0x5600, "a.txt", "b.txt", 0, "B.TXT"},  // 8.3 names are stored in capitals
      {0x5600, "A.TXT", "sub\\moved.txt", 0, "sub/MOVED.TXT"},
      {0x5600, "longfi~1.txt", "short.txt", 0, "SHORT.TXT"},
      {0x5600, "longfilename.txt", "short.txt", error::FileNotFound, ""},
      {0x5600, "a.txt", "long name.txt", error::AccessDenied, ""},
      {0x5600, "a.txt", "b,c", error::AccessDenied, ""},
      {0x5600, "a.txt", "existing", error::AccessDenied, ""},
      {0x5600, "", "b", error::PathNotFound, ""},
      {0x5600, "a.txt", "", error::PathNotFound, ""},
      {0x5600, "missing", "b", error::FileNotFound, ""},
      {0x5600, "a.txt", "nodir\\b", error::PathNotFound, ""},
      {0x5600, "sub", "newsub", 0, "NEWSUB"},
      {0x5600, "sub", "sub\\inside", error::AccessDenied, ""},
      {0x7156, "a.txt", "A Long Name.txt", 0, "A Long Name.txt"},
      {0x7156, "a.txt", "A.TXT", 0, "A.TXT"},  // a change of case only
      {0x7156, "a.txt", "a.txt", 0, "a.txt"},  // no change at all
      {0x7156, "longfilename.txt", "sub\\Kept Case.Txt", 0, "sub/Kept Case.Txt"},
      {0x7156, "a.txt", "EXISTING", error::AccessDenied, ""},
      {0x7156, "a.txt", "bad|name", error::AccessDenied, ""},
      {0x7156, "a.txt", "..", error::AccessDenied, ""},
  };
  for (const Case& c : cases) {
    dos_.reset();  // first: Windows removes a folder only once no handle holds it
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    MakeFile("a.txt", "payload");
    MakeFile("longfilename.txt", "payload");
    MakeFile("existing", "keep");
    MakeDir("sub");
    const Outcome o = Rename(c.ax, c.from, c.to);
    EXPECT_EQ(o.error, c.error) << c.from << " -> " << c.to;
    if (!c.created.empty()) {
      EXPECT_TRUE(Exists(c.created)) << c.created;
    }
    EXPECT_EQ(Content("existing"), "keep");
  }
}

// A host process creates the target name while the rename runs: whichever comes first keeps
// the name, and the host's file is never replaced.
TEST_F(FilesTest, RenameNeverReplacesAHostFileMadeMeanwhile) {
  constexpr int Rounds = 2000;
  const std::string target = Host("b.txt").string();
  for (int round = 0; round < Rounds && !HasFailure(); ++round) {
    MakeFile("a.txt", "dos");
    std::filesystem::remove(Host("b.txt"));
    bool hostMadeIt = false;
    std::thread host([&] {
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | CloseOnExec, 0644);
      if (fd < 0) return;
      hostMadeIt = write(fd, "host", 4) == 4;
      close(fd);
    });
    const uint16_t renamed = Rename(fn::LfnRename, "a.txt", "b.txt").error;
    host.join();
    if (hostMadeIt) {
      EXPECT_EQ(Content("b.txt"), "host") << "round " << round;
      EXPECT_NE(renamed, 0) << "round " << round;
      EXPECT_EQ(Content("a.txt"), "dos") << "round " << round;
    } else {
      EXPECT_EQ(renamed, 0) << "round " << round;
      EXPECT_EQ(Content("b.txt"), "dos") << "round " << round;
    }
  }
}

// Where the file system has no RENAME_NOREPLACE: the fallback moves files and directories to
// free names and refuses taken ones, whatever holds them.
// The POSIX fallback for file systems without RENAME_NOREPLACE.
#ifndef _WIN32
TEST_F(FilesTest, RenameWithoutNoReplaceNeverReplaces) {
  struct Case {
    std::string from, to;
    int result;
    std::string kept;  // what holds the name `to` afterwards
  };
  const Case cases[] = {
      {"file", "free", 0, "file"},
      {"file", "taken", EEXIST, "taken"},
      {"file", "emptydir", EEXIST, "emptydir"},
      {"file", "sub/deeper", 0, "file"},
      {"dir", "free", 0, "dir"},
      {"dir", "taken", EEXIST, "taken"},
      {"dir", "emptydir", EEXIST, "emptydir"},
      {"missing", "free", ENOENT, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root_);
    MakeDir("sub");
    MakeDir("emptydir");
    MakeDir("dir");
    MakeFile("dir/mark", "dir");
    MakeFile("file", "file");
    MakeFile("taken", "taken");
    const int rootFd = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string to = std::filesystem::path(c.to).filename().string();
    const int toFd = openat(rootFd, c.to == to ? "." : "sub", O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(host::RenameByLink(rootFd, c.from, toFd, to), c.result) << c.from << " " << c.to;
    close(toFd);
    close(rootFd);
    if (c.kept == "dir") {
      EXPECT_EQ(Content(c.to + "/mark"), "dir") << c.to;
    } else if (c.kept == "emptydir") {
      EXPECT_TRUE(std::filesystem::is_empty(Host(c.to))) << c.to;
    } else if (!c.kept.empty()) {
      EXPECT_EQ(Content(c.to), c.kept) << c.from << " " << c.to;
    }
    EXPECT_EQ(Exists(c.from), c.result != 0 && c.from != "missing") << c.from << " " << c.to;
  }
}
#endif

// A safe save over FOO~1.PRG, the alias of host file foo.prg: the old entry is renamed
// aside, the new one renamed to the target's name, the old one deleted. The new entry takes
// the old one's host name when that rename follows directly and the name is still free.
TEST_F(FilesTest, AnEntryRenamedIntoThePlaceOfOneMovedAsideTakesItsHostName) {
  enum class Between : uint8_t { Nothing, AnotherRename, HostFile, HostLink };
  struct Case {
    Between between;     // what happens between the two renames
    uint16_t error;      // of the second rename
    std::string stored;  // the host entry that holds the new content afterwards
  };
  if (HostIsWindows) GTEST_SKIP() << "case twins, which a Windows folder cannot hold";
  const Case cases[] = {
      {Between::Nothing, 0, "foo.prg"},
      {Between::AnotherRename, 0, "FOO~1.PRG"},
      // The host's new foo.prg answers to FOO~1.PRG again: nothing may replace it.
      {Between::HostFile, error::AccessDenied, "NEW.$$$"},
      // A link that DOS does not show holds the host name, but not the DOS name.
      {Between::HostLink, 0, "FOO~1.PRG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.between));
    dos_.reset();  // first: Windows removes a folder only once no handle holds it
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    MakeFile("Foo.prg", "other");
    MakeFile("foo.prg", "old");
    MakeFile("NEW.$$$", "new");
    MakeFile("x", "x");
    ASSERT_EQ(Find("*.*").entries.size(), 4u);  // FOO.PRG and FOO~1.PRG named
    ASSERT_EQ(Rename(fn::LfnRename, "FOO~1.PRG", "ASIDE.$$$").error, 0);
    switch (c.between) {
      case Between::Nothing:
        break;
      case Between::AnotherRename:
        ASSERT_EQ(Rename(fn::LfnRename, "x", "y").error, 0);
        break;
      case Between::HostFile:
        MakeFile("foo.prg", "host");
        break;
      case Between::HostLink:
#ifdef _WIN32
        continue;  // the C++ library makes no links on Windows
#else
        std::filesystem::create_symlink(base_ / "nowhere", Host("foo.prg"));
        break;
#endif
    }
    EXPECT_EQ(Rename(fn::LfnRename, "NEW.$$$", "FOO~1.PRG").error, c.error);
    EXPECT_EQ(Content(c.stored), "new");
    if (c.stored == "foo.prg") {
      const Outcome o = Open("FOO~1.PRG", OpenRead, ActionOpen);
      ASSERT_EQ(o.error, 0);
      ASSERT_EQ(ReadFile(o.regs.ax, 10).regs.ax, 3);
      EXPECT_EQ(memory_.ReadCString(DataArea, 3), "new");
      CloseFile(o.regs.ax);
    }
    EXPECT_EQ(Content("Foo.prg"), "other");
    EXPECT_EQ(Content("ASIDE.$$$"), "old");
    if (c.between == Between::HostFile) {
      EXPECT_EQ(Content("foo.prg"), "host");
    }
    if (c.between == Between::HostLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(Host("foo.prg")));
    }
  }
}

// A save over a file the program still reads, beside another it reads: the old file is
// renamed aside and removed while its handle stays open and reads on. The host must open
// files shared for renames and removals, or the save fails.
TEST_F(FilesTest, ASafeSaveWorksWhileTheOldFileIsOpen) {
  constexpr uint16_t ActionCreate = 0x0010;
  MakeFile("game.prg", "old data");
  MakeFile("other.prg", "other");
  const Outcome old = Open("game.prg", OpenRead, ActionOpen);
  const Outcome other = Open("other.prg", OpenRead, ActionOpen);
  ASSERT_EQ(old.error, 0);
  ASSERT_EQ(other.error, 0);
  ASSERT_EQ(Rename(fn::LfnRename, "game.prg", "GAME.$$$").error, 0);
  const Outcome created = Open("NEW.$$$", OpenWrite, ActionCreate);
  ASSERT_EQ(created.error, 0);
  ASSERT_EQ(WriteFile(created.regs.ax, "new data").error, 0);
  ASSERT_EQ(CloseFile(created.regs.ax).error, 0);
  ASSERT_EQ(Rename(fn::LfnRename, "NEW.$$$", "game.prg").error, 0);
  ASSERT_EQ(NameCall(fn::LfnDelete, "GAME.$$$").error, 0);
  EXPECT_EQ(Content("game.prg"), "new data");
  // The handles opened before read what they opened.
  for (const auto& [handle, content] : {std::pair{old.regs.ax, std::string("old data")},
                                        std::pair{other.regs.ax, std::string("other")}}) {
    const Outcome read = ReadFile(handle, 64);
    ASSERT_EQ(read.error, 0);
    EXPECT_EQ(memory_.ReadCString(DataArea, read.regs.ax), content);
    EXPECT_EQ(CloseFile(handle).error, 0);
  }
  // Gone once nothing holds it (Windows keeps a removed name while a handle is open).
  EXPECT_FALSE(Exists("GAME.$$$"));
  EXPECT_EQ(Find("*.*").LongNames(), (std::vector<std::string>{"game.prg", "other.prg"}));
}

// A PC64 container is read and listed from its data on; a file that only bears such a name
// is read whole from its start, though its first bytes were looked at.
TEST_F(FilesTest, Pc64ContainersReadFromTheirData) {
  const std::string header = std::string("C64File\0", 8) + std::string(18, '\0');
  struct Case {
    std::string name, content, read;
  };
  const Case cases[] = {
      {"game.p00", header + "data", "data"},
      {"game.s01", "plain text without a header, longer than one", ""},
      {"short.p00", "short", ""},
      {"other.prg", header + "data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(c.name, c.content);
    const std::string expected = c.read.empty() ? c.content : c.read;
    const Outcome o = Open(c.name, OpenRead, ActionOpen);
    ASSERT_EQ(o.error, 0);
    const Outcome read = ReadFile(o.regs.ax, 128);
    ASSERT_EQ(read.error, 0);
    std::string got(read.regs.ax, '\0');
    memory_.ReadBlock(DataArea, {reinterpret_cast<uint8_t*>(got.data()), got.size()});
    EXPECT_EQ(got, expected);
    CloseFile(o.regs.ax);
    const Listing listed = Find(c.name);
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].size, expected.size());
  }
}

TEST_F(FilesTest, RenameAcrossDrivesAndOfTheCurrentDirectory) {
  const auto other = base_ / "other";
  std::filesystem::create_directory(other);
  MapDrives({DriveMapping{'C', root_, false, ""}, DriveMapping{'D', other, false, ""}});
  MakeFile("a.txt");
  MakeDir("work/deeper");
  EXPECT_EQ(Rename(0x5600, "a.txt", "D:\\a.txt").error, error::NotSameDevice);
  EXPECT_EQ(Rename(0x7156, "a.txt", "D:b.txt").error, error::NotSameDevice);
  ASSERT_EQ(NameCall(fn::LfnChangeDir, "work\\deeper").error, 0);
  EXPECT_EQ(Rename(0x7156, "\\work", "\\elsewhere").error, error::AccessDenied);
  EXPECT_EQ(Rename(0x7156, "\\a.txt", "\\z.txt").error, 0);
}

}  // namespace
}  // namespace dskhub::pc::dos::testing
