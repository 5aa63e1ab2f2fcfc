// Path resolution, the directory and drive calls, read-only drives, and names from a hostile
// C64 that must stay inside the served folder.
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>

#include "host/native_files.h"
#include "pc/dos/dos_codes.h"
#include "pc/dos/name_rules.h"
#include "tests/dos/dos_fixture.h"

namespace dskhub::pc::dos::testing {
namespace {

using PathsTest = DosFixture;

// Symbolic links, FIFOs and devices, made with the POSIX calls (the C++ library makes no links
// on Windows, and Wine keeps no reparse points).
#ifndef _WIN32
TEST_F(PathsTest, HostileNamesStayInsideTheRoot) {
  std::filesystem::create_directory(base_ / "outside");
  std::ofstream(base_ / "outside" / "secret") << "secret";
  std::filesystem::create_directory_symlink(base_ / "outside", Host("outdir"));
  std::filesystem::create_symlink(base_ / "outside" / "secret", Host("outfile"));
  std::filesystem::create_symlink(base_ / "outside" / "new", Host("dangling"));
  std::filesystem::create_symlink("/dev/null", Host("device"));
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  MakeDir("games");
  MakeFile("games/inside.prg", "ok");
  std::filesystem::create_symlink(Host("games/inside.prg"), Host("alias.prg"));
  std::filesystem::create_directory_symlink(Host("games"), Host("linkdir"));

  struct Case {
    std::string name;
    uint16_t openError;  // open existing for reading
    uint16_t createError;
  };
  const std::string tooLong(300, 'x');
  const Case cases[] = {
      {"..\\..\\outside\\secret", error::PathNotFound, error::PathNotFound},
      {"../outside/secret", error::PathNotFound, error::PathNotFound},
      {"games\\..\\..\\x", error::PathNotFound, error::PathNotFound},
      {base_.string() + "/outside/secret", error::PathNotFound, error::PathNotFound},
      {"\\etc\\passwd", error::PathNotFound, error::PathNotFound},
      {"outdir\\secret", error::PathNotFound, error::PathNotFound},
      {"outfile", error::FileNotFound, error::AccessDenied},
      {"dangling", error::FileNotFound, error::AccessDenied},
      {"device", error::FileNotFound, error::AccessDenied},
      {"pipe", error::FileNotFound, error::AccessDenied},
      {"games\\\\inside.prg", error::PathNotFound, error::PathNotFound},
      {"bad\x1b"
       "name",
       error::FileNotFound, error::PathNotFound},
      {std::string(255, 'n'), error::FileNotFound, 0},
      {std::string(256, 'n'), error::FileNotFound, error::PathNotFound},
      {tooLong, error::PathNotFound, error::PathNotFound},  // no terminator within 260 bytes
      {"alias.prg", 0, 0},                                  // a link inside the root
      {"linkdir\\INSIDE.PRG", 0, 0},
      {"games\\.\\..\\games\\inside.prg", 0, 0},
  };
  for (const Case& c : cases) {
    Outcome o = Open(c.name, OpenRead, ActionOpen);
    EXPECT_EQ(o.error, c.openError) << c.name;
    if (o.error == 0) CloseFile(o.regs.ax);
    o = Open(c.name, OpenWrite, ActionReplace);
    EXPECT_EQ(o.error, c.createError) << c.name;
    if (o.error == 0) CloseFile(o.regs.ax);
    EXPECT_NE(NameCall(fn::LfnChangeDir, c.name).error, 0) << c.name;
  }
  EXPECT_EQ(std::filesystem::directory_iterator(base_ / "outside")->path().filename(), "secret");
  EXPECT_FALSE(Exists("../outside/new"));
  std::ifstream secret(base_ / "outside" / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
  EXPECT_EQ(Content("games/inside.prg"), "");  // replaced through the inside link
  EXPECT_EQ(Find("*.*").LongNames(),
            (std::vector<std::string>{"games", "linkdir", "alias.prg", std::string(255, 'n')}));
  EXPECT_EQ(NameCall(fn::LfnDelete, "outfile").error, error::FileNotFound);
  EXPECT_EQ(NameCall(fn::LfnRemoveDir, "outdir").error, error::PathNotFound);
  EXPECT_EQ(Rename(0x7156, "alias.prg", "..\\escaped").error, error::PathNotFound);
}

TEST_F(PathsTest, LinksAreFollowedOnlyBelowTheRoot) {
  MakeDir("games");
  MakeFile("games/inside.prg", "inside");
  std::filesystem::create_directory(base_ / "outside");
  std::filesystem::create_directory_symlink("games", Host("linkdir"));
  const struct {
    const char* name;
    std::string target;
    uint8_t attributes;  // 0: not shown
  } cases[] = {
      {"file", "games/inside.prg", attr::Archive},
      {"chain", "file", attr::Archive},
      {"via-link", "linkdir/inside.prg", attr::Archive},
      {"dot", ".", attr::Directory},
      {"slash", "games/", attr::Directory},
      {"absolute", (root_ / "games" / "." / "inside.prg").string(), attr::Archive},
      {"absolute-up", (root_ / "games" / ".." / ".." / "root" / "file").string(), 0},
      {"up-and-back", "../root/games/inside.prg", 0},
      {"file-slash", "games/inside.prg/", 0},
      {"outside", (base_ / "outside").string(), 0},
      {"self", "self", 0},
      {"nowhere", "games/missing", 0},
  };
  for (const auto& c : cases) std::filesystem::create_symlink(c.target, Host(c.name));
  const Listing listing = Find("*.*");
  for (const auto& c : cases) {
    const auto shown = std::find_if(listing.entries.begin(), listing.entries.end(),
                                    [&](const Found& f) { return f.longName == c.name; });
    EXPECT_EQ(shown == listing.entries.end() ? 0 : shown->attributes, c.attributes) << c.name;
    if (c.attributes == attr::Archive) {
      const Outcome o = Open(c.name, OpenRead, ActionOpen);
      ASSERT_EQ(o.error, 0) << c.name;
      EXPECT_EQ(ReadFile(o.regs.ax, 100).regs.ax, 6) << c.name;
      CloseFile(o.regs.ax);
    }
  }
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "dot\\slash\\..\\linkdir").error, 0);
  EXPECT_EQ(CurrentDir(), "DOT\\LINKDIR");
  EXPECT_EQ(Find("*.prg").LongNames(), (std::vector<std::string>{"inside.prg"}));
}
#endif

#ifdef _WIN32
// Makes `link` a junction to the folder `target` (any user may); false where the host keeps
// no reparse points (Wine).
bool MakeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::filesystem::create_directory(link);
  const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const auto substituteBytes = static_cast<USHORT>(substitute.size() * 2);
  const auto printBytes = static_cast<USHORT>(print.size() * 2);
  // The mount point's reparse data: tag, length, then the names' offsets and lengths.
  std::vector<BYTE> data(16 + substituteBytes + 2 + printBytes + 2);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const USHORT fields[6] = {static_cast<USHORT>(data.size() - 8),     0,         0, substituteBytes,
                            static_cast<USHORT>(substituteBytes + 2), printBytes};
  std::memcpy(data.data(), &tag, sizeof tag);
  std::memcpy(data.data() + 4, fields, sizeof fields);
  std::memcpy(data.data() + 16, substitute.c_str(), substituteBytes + 2);
  std::memcpy(data.data() + 16 + substituteBytes + 2, print.c_str(), printBytes + 2);
  DWORD got = 0;
  const bool made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                                    static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  if (!made) std::filesystem::remove(link);
  return made;
}

// Junctions and symbolic links lead only inside the served folder.
TEST_F(PathsTest, JunctionsAndSymbolicLinksLeadOnlyInsideTheRoot) {
  std::filesystem::create_directory(base_ / "outside");
  std::ofstream(base_ / "outside" / "secret") << "secret";
  MakeDir("games");
  MakeFile("games/inside.prg", "ok");
  if (!MakeJunction(Host("outdir"), base_ / "outside") ||
      !MakeJunction(Host("indir"), Host("games"))) {
    GTEST_SKIP() << "the host keeps no junctions (Wine)";
  }
  using ::dskhub::testing::LinkKind;
  using ::dskhub::testing::MakeSymlink;
  const bool symlinks =
      MakeSymlink(base_ / "outside" / "secret", Host("outfile"), LinkKind::File) &&
      MakeSymlink("games\\inside.prg", Host("alias.prg"), LinkKind::File) &&
      MakeSymlink("..\\outside\\secret", Host("up.prg"), LinkKind::File);
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "outdir").error, error::PathNotFound);
  EXPECT_EQ(Open("outdir\\secret", OpenRead, ActionOpen).error, error::PathNotFound);
  EXPECT_EQ(Open("outdir\\new.prg", OpenWrite, ActionReplace).error, error::PathNotFound);
  EXPECT_EQ(NameCall(fn::LfnRemoveDir, "outdir").error, error::PathNotFound);
  const Outcome inside = Open("indir\\INSIDE.PRG", OpenRead, ActionOpen);
  ASSERT_EQ(inside.error, 0);
  EXPECT_EQ(ReadFile(inside.regs.ax, 10).regs.ax, 2);
  CloseFile(inside.regs.ax);
  std::vector<std::string> listed = {"games", "indir"};
  if (symlinks) {
    EXPECT_EQ(Open("outfile", OpenRead, ActionOpen).error, error::FileNotFound);
    EXPECT_EQ(Open("up.prg", OpenRead, ActionOpen).error, error::FileNotFound);
    const Outcome alias = Open("alias.prg", OpenRead, ActionOpen);
    ASSERT_EQ(alias.error, 0);
    EXPECT_EQ(ReadFile(alias.regs.ax, 10).regs.ax, 2);
    CloseFile(alias.regs.ax);
    listed.push_back("alias.prg");
  }
  EXPECT_EQ(Find("*.*").LongNames(), listed);
  std::ifstream secret(base_ / "outside" / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
  EXPECT_FALSE(std::filesystem::exists(base_ / "outside" / "new.prg"));
}
#endif

TEST_F(PathsTest, UnterminatedNamesAreRefusedByEveryNameCall) {
  memory_.Fill(NameArea, 600, 'a');
  for (uint16_t ax : {fn::LfnOpenCreate, fn::LfnFindFirst, fn::LfnDelete, fn::LfnMakeDir,
                      fn::LfnRemoveDir, fn::LfnChangeDir, fn::LfnRename, uint16_t{0x5600}}) {
    Registers r;
    r.ax = ax;
    r.dx = ax == fn::LfnOpenCreate ? ActionReplace : NameArea.offset;
    r.ds = r.es = NameArea.segment;
    r.si = r.di = NameArea.offset;
    r.bx = OpenWrite;
    r.set_cl(0x3F);
    EXPECT_EQ(Call(r).error, error::PathNotFound) << std::hex << ax;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

TEST_F(PathsTest, DirectoryCalls) {
  MakeDir("games/old");
  MakeFile("games/old/f");
  MakeFile("file");
  struct Case {
    uint16_t ax;
    std::string name;
    uint16_t error;
    std::string cwd;  // 47h afterwards
  };
  const Case cases[] = {
      {fn::LfnChangeDir, "games", 0, "GAMES"},
      {fn::LfnChangeDir, "old", 0, "GAMES\\OLD"},
      {fn::LfnChangeDir, "..", 0, "GAMES"},
      {fn::LfnChangeDir, "..", 0, ""},
      {fn::LfnChangeDir, "..", error::PathNotFound, ""},
      {fn::LfnChangeDir, "GAMES/OLD/", 0, "GAMES\\OLD"},
      {fn::LfnChangeDir, "\\", 0, ""},
      {fn::LfnChangeDir, "file", error::PathNotFound, ""},
      {fn::LfnChangeDir, "", error::PathNotFound, ""},
      {fn::LfnMakeDir, "New Folder", 0, ""},
      {fn::LfnMakeDir, "new folder", error::AccessDenied, ""},
      {fn::LfnMakeDir, "file", error::AccessDenied, ""},
      {fn::LfnMakeDir, "nodir\\x", error::PathNotFound, ""},
      {fn::LfnMakeDir, "a?b", error::PathNotFound, ""},
      {fn::LfnChangeDir, "new folder", 0, "NEWFOL~1"},
      {fn::LfnRemoveDir, ".", error::CurrentDirectory, "NEWFOL~1"},
      {fn::LfnRemoveDir, "\\new folder", error::CurrentDirectory, "NEWFOL~1"},
      {fn::LfnChangeDir, "C:\\", 0, ""},
      {fn::LfnRemoveDir, "games", error::AccessDenied, ""},  // not empty
      {fn::LfnRemoveDir, "\\", error::AccessDenied, ""},
      {fn::LfnRemoveDir, "file", error::PathNotFound, ""},
      {fn::LfnRemoveDir, "missing", error::PathNotFound, ""},
      {fn::LfnRemoveDir, "newfol~1", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameCall(c.ax, c.name).error, c.error) << std::hex << c.ax << " " << c.name;
    EXPECT_EQ(CurrentDir(), c.cwd) << std::hex << c.ax << " " << c.name;
  }
  EXPECT_FALSE(Exists("New Folder"));
}

TEST_F(PathsTest, DotDotLeavesACurrentDirectoryRemovedOnTheHost) {
  struct Case {
    std::string removed;  // on the host, while C: is in GONE\DEEPER
    std::string path;     // then changed to
    uint16_t error;
    std::string cwd;
  };
  const Case cases[] = {
      {"gone/deeper", "..", 0, "GONE"},
      {"gone/deeper", "..\\..\\kept", 0, "KEPT"},
      {"gone/deeper", "kept", error::PathNotFound, "GONE\\DEEPER"},
      {"gone", "..", error::PathNotFound, "GONE\\DEEPER"},  // the parent went too
      {"gone", "..\\..", 0, ""},
      {"gone", "..\\.\\..\\kept\\", 0, "KEPT"},
      {"gone", "..\\..\\..", error::PathNotFound, "GONE\\DEEPER"},
  };
  for (const Case& c : cases) {
    MakeDir("gone/deeper");
    MakeDir("kept");
    ASSERT_EQ(NameCall(fn::LfnChangeDir, "\\gone\\deeper").error, 0);
    std::filesystem::remove_all(Host(c.removed));
    EXPECT_EQ(NameCall(fn::LfnChangeDir, c.path).error, c.error) << c.removed << " " << c.path;
    EXPECT_EQ(CurrentDir(), c.cwd) << c.removed << " " << c.path;
    ASSERT_EQ(NameCall(fn::LfnChangeDir, "\\").error, 0);
  }
}

// POSIX permission bits of folders, which Windows has no counterpart of.
#ifndef _WIN32
TEST_F(PathsTest, FoldersTheServerMayNotReadCannotBeUsed) {
  struct Case {
    std::string folder;
    mode_t mode;
    uint16_t error;        // of a change into it, a search in it and an open in it
    uint16_t createError;  // of a new file in it
  };
  const Case cases[] = {
      {"noread", 0300, error::PathNotFound, error::PathNotFound},
      {"nosearch", 0600, error::PathNotFound, error::PathNotFound},
      {"nothing", 0000, error::PathNotFound, error::PathNotFound},
      {"readonly", 0500, 0, error::AccessDenied},
  };
  for (const Case& c : cases) {
    MakeDir(c.folder);
    MakeFile(c.folder + "/inside.prg", "x");
    ASSERT_EQ(chmod(Host(c.folder).c_str(), c.mode), 0);
  }
  const PermissionBitsApply plainUser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(NameCall(fn::LfnChangeDir, c.folder).error, c.error);
    EXPECT_EQ(CurrentDir(), c.error != 0 ? "" : names::Upper(c.folder));
    ASSERT_EQ(NameCall(fn::LfnChangeDir, "\\").error, 0);
    const Listing listing = Find(c.folder + "\\*.*");
    EXPECT_EQ(listing.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(listing.LongNames(), (std::vector<std::string>{".", "..", "inside.prg"}));
    }
    const Outcome o = Open(c.folder + "\\inside.prg", OpenRead, ActionOpen);
    EXPECT_EQ(o.error, c.error);
    if (o.error == 0) CloseFile(o.regs.ax);
    EXPECT_EQ(Open(c.folder + "\\new.prg", OpenWrite, ActionReplace).error, c.createError);
  }
}
#endif

TEST_F(PathsTest, CurrentDirectoryMustFitSixtyFourBytes) {
  // Six levels of 8 characters and one of 9: 63 characters, the most 47h can report.
  std::string path;
  for (int i = 0; i < 6; ++i) path += "DIRNAME" + std::to_string(i) + "/";
  MakeDir(path + "ABCDEFG.I/X");
  ASSERT_EQ(NameCall(fn::LfnChangeDir, path + "ABCDEFG.I").error, 0);
  EXPECT_EQ(CurrentDir().size(), 63u);
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "X").error, error::PathNotFound);
  EXPECT_EQ(CurrentDir().size(), 63u);
}

TEST_F(PathsTest, DrivesSelectAndKeepTheirOwnCurrentDirectory) {
  const auto other = base_ / "other";
  std::filesystem::create_directories(other / "sub");
  MapDrives({DriveMapping{'C', root_, false, ""}, DriveMapping{'E', other, false, ""}});
  const auto selectDisk = [this](uint8_t drive) {
    Registers r;
    r.ax = 0x0E00;
    r.set_dl(drive);
    return Call(r).regs.al();
  };
  const auto currentDrive = [this] {
    Registers r;
    r.ax = 0x1900;
    return Call(r).regs.al();
  };
  EXPECT_EQ(currentDrive(), 2);
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "E:sub").error, 0);  // E's directory, C stays current
  EXPECT_EQ(currentDrive(), 2);
  EXPECT_EQ(CurrentDir(5), "SUB");
  EXPECT_EQ(CurrentDir(0), "");
  EXPECT_EQ(selectDisk(3), limit::LastDrive);  // D: is not mapped: nothing changes
  EXPECT_EQ(currentDrive(), 2);
  EXPECT_EQ(selectDisk(4), limit::LastDrive);
  EXPECT_EQ(currentDrive(), 4);
  EXPECT_EQ(CurrentDir(0), "SUB");
  EXPECT_EQ(CurrentDir(4), "error 15");
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "D:\\").error, error::InvalidDrive);
  EXPECT_EQ(Open("Q:x", OpenRead, ActionOpen).error, error::InvalidDrive);
}

TEST_F(PathsTest, ReadOnlyDriveRefusesEveryChange) {
  MapDrives({DriveMapping{'C', root_, true, ""}});
  MakeFile("f", "data");
  MakeDir("d");
  EXPECT_EQ(Open("f", OpenWrite, ActionReplace).error, error::AccessDenied);
  EXPECT_EQ(Open("f", OpenReadWrite, ActionOpen).error, error::AccessDenied);
  EXPECT_EQ(Open("new", OpenWrite, ActionReplace).error, error::AccessDenied);
  EXPECT_EQ(NameCall(fn::LfnDelete, "f").error, error::AccessDenied);
  EXPECT_EQ(NameCall(fn::LfnMakeDir, "x").error, error::AccessDenied);
  EXPECT_EQ(NameCall(fn::LfnRemoveDir, "d").error, error::AccessDenied);
  EXPECT_EQ(Rename(0x5600, "f", "g").error, error::AccessDenied);
  EXPECT_EQ(Rename(0x7156, "f", "g").error, error::AccessDenied);
  const Outcome o = Open("f", OpenRead, ActionOpen);
  ASSERT_EQ(o.error, 0);
  EXPECT_EQ(ReadFile(o.regs.ax, 10).regs.ax, 4);
  EXPECT_EQ(NameCall(fn::LfnChangeDir, "d").error, 0);
  EXPECT_EQ(Content("f"), "data");
  EXPECT_TRUE(Exists("d"));
}

TEST_F(PathsTest, UnknownFunctions) {
  Registers lfn;
  lfn.ax = 0x71A0;
  EXPECT_EQ(Call(lfn).error, error::LfnUnsupported);
  Registers other;
  other.ax = 0x3D00;
  EXPECT_FALSE(Dos().Int21(other, memory_));
}

TEST_F(PathsTest, DefaultDriveIsTheWorkingDirectory) {
  VirtualDos dos(host::NativeFiles());
  Registers r;
  r.ax = 0x1900;
  ASSERT_TRUE(dos.Int21(r, memory_));
  EXPECT_EQ(r.al(), 2);
  EXPECT_THROW(VirtualDos(host::NativeFiles(), {DriveMapping{'C', base_ / "missing", false, ""}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace dskhub::pc::dos::testing
