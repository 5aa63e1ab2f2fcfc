/*
 * Answers the INT 21h calls of the DOS program. A call's function number picks a handler, which
 * reads names from guest memory, resolves them through the shared drive table and reports back in
 * carry and AX. Changes made to a host directory are passed on to that drive's catalog, so a
 * handler does this after the host has accepted the change. Successes are told to the observer by
 * the handlers themselves, while failures are told in one place from a copy of the registers as
 * the program set them.
 */
#include "pc/dos/virtual_dos.h"

#include "pc/dos/name_rules.h"

namespace dskhub::pc::dos {
namespace {

constexpr uint16_t GetCurrentDirSuccess = 0x0100;  // AX as MS-DOS leaves it
constexpr uint8_t DefaultDrive = 0;

FarPtr DsDx(const Registers& r) {
  return {r.ds, r.dx};
}
FarPtr DsSi(const Registers& r) {
  return {r.ds, r.si};
}

// Counts one separator between neighbours: GAMES and ARCADE give 1 + 5 + 6 = 12. The empty case is
// split off because size() - 1 would wrap around.
size_t JoinedLength(const std::vector<std::string>& parts) {
  size_t n = parts.empty() ? 0 : parts.size() - 1;
  for (const auto& p : parts) n += p.size();
  return n;
}

}  // namespace

// A file shorter than the header gives a short read and so counts as plain data.
bool Pc64Data(HostFile& file) {
  uint8_t header[images::Pc64HeaderSize];
  return file.ReadAt(header, 0).bytes == sizeof header && images::IsPc64Header(header);
}

// The empty label is the root and holds everything. The added slash keeps GAMES from matching
// GAMES2, which merely starts with the same letters.
bool Contains(const std::string& dir, const std::string& path) {
  return dir.empty() || path == dir || path.starts_with(dir + '/');
}

Resolved<std::string> ReadDosName(const Memory& memory, FarPtr at, size_t limit) {
  bool terminated = false;
  std::string name = memory.ReadCString(at, limit, &terminated);
  if (!terminated) return Resolved<std::string>::Fail(error::PathNotFound);
  return {0, std::move(name)};
}

VirtualDos::VirtualDos(const HostFiles& files)
    : VirtualDos(files, {DriveMapping{'C', std::filesystem::current_path(), false, ""}}) {}

VirtualDos::VirtualDos(const HostFiles& files, std::vector<DriveMapping> drives, char currentDrive)
    : drives_(files, std::move(drives), currentDrive) {}

// Unmapped letters are skipped, so CatalogOf is asked only for drives that exist.
size_t VirtualDos::NamesHeld() const {
  size_t held = 0;
  for (int drive = 0; drive < limit::LastDrive; ++drive) {
    if (drives_.IsMapped(drive)) held += drives_.CatalogOf(drive).NamesHeld();
  }
  return held;
}

bool VirtualDos::Int21(Registers& r, Memory& m) {
  // The handlers overwrite AX with the error code, so the function number and the name pointers
  // must be saved before the call for TellFailure.
  const Registers asked = r;
  const bool known = Dispatch(r, m);
  // Carry means something here only for a function that was answered. For an unknown one it is
  // still the caller's.
  if (observer_ && known && r.cf) TellFailure(asked, m, r.ax);
  return known;
}

void VirtualDos::TellFailure(const Registers& asked, const Memory& m, uint16_t error) const {
  using Kind = DosOperation::Kind;
  // The parameter named limit does not hide the namespace: a name in front of :: is looked up
  // among namespaces and types only, so limit::LfnPath still works beside it.
  const auto name = [&](FarPtr at, size_t limit) { return ReadDosName(m, at, limit).value; };
  const FarPtr dsDx = DsDx(asked);
  DosOperation told{.error = error, .handle = asked.bx};
  // The long-filename group is told apart by all of AX, the classic calls by AH alone. Both kinds
  // of label fit in one switch because the group's values carry a nonzero high byte.
  switch (asked.ah() == fn::LfnGroup ? asked.ax : asked.ah()) {
    case fn::LfnOpenCreate:
      told.kind = Kind::Opened;
      told.path = name(DsSi(asked), limit::LfnPath);
      break;
    case fn::Read:
      told.kind = Kind::Read;
      break;
    case fn::Write:
      told.kind = Kind::Written;
      break;
    case fn::Close:
      told.kind = Kind::Closed;
      break;
    case fn::LfnDelete:
      told.kind = Kind::Deleted;
      told.path = name(dsDx, limit::LfnPath);
      break;
    case fn::Rename:
    case fn::LfnRename: {
      const size_t limit = asked.ah() == fn::Rename ? limit::ClassicPath : limit::LfnPath;
      told.kind = Kind::Renamed;
      told.path = name(dsDx, limit);
      told.newPath = name({asked.es, asked.di}, limit);
      break;
    }
    case fn::LfnMakeDir:
      told.kind = Kind::MadeDir;
      told.path = name(dsDx, limit::LfnPath);
      break;
    case fn::LfnRemoveDir:
      told.kind = Kind::RemovedDir;
      told.path = name(dsDx, limit::LfnPath);
      break;
    case fn::LfnChangeDir:
      told.kind = Kind::ChangedDir;
      told.path = name(dsDx, limit::LfnPath);
      break;
    case fn::GetCurrentDir:
      told.kind = Kind::ToldDir;
      break;
    case fn::LfnFindFirst:
      if (error == error::NoMoreFiles) return;  // told by the search, with its directory
      told.kind = Kind::Searched;
      told.path = name(dsDx, limit::LfnPath);
      break;
    default:
      return;  // searches going on, the current drive: no file operation
  }
  Tell(std::move(told));
}

// When the current directory no longer resolves, the path is put together from the stored short
// form instead, with its backslashes turned to slashes. Drive 3 then starts with D:/.
std::string VirtualDos::CurrentDosPath(int drive) {
  const auto dir = drives_.CurrentDir(drive);
  if (dir.ok()) return DosPath(dir.value);
  std::string path =
      std::string{static_cast<char>('A' + drive), ':', '/'} + drives_.ShortCurrentDir(drive);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// True means the call was answered, even if it failed. False leaves the registers untouched for
// whoever handles the function next.
bool VirtualDos::Dispatch(Registers& r, Memory& m) {
  switch (r.ah()) {
    case fn::LfnGroup:
      LongFilenameCall(r, m);
      return true;
    case fn::SelectDisk:
      SelectDisk(r);
      return true;
    case fn::GetCurrentDrive:
      r.set_al(static_cast<uint8_t>(drives_.current()));
      return true;
    case fn::Close:
      Close(r);
      return true;
    case fn::Read:
      Read(r, m);
      return true;
    case fn::Write:
      Write(r, m);
      return true;
    case fn::GetCurrentDir:
      GetCurrentDir(r, m);
      return true;
    case fn::Rename:
      Rename(r, m, NameForm::ShortOnly);
      return true;
    default:
      return false;
  }
}

void VirtualDos::LongFilenameCall(Registers& r, Memory& m) {
  switch (r.ax) {
    case fn::LfnOpenCreate:
      return OpenCreate(r, m);
    case fn::LfnFindFirst:
      return FindFirst(r, m);
    case fn::LfnFindNext:
      return FindNext(r, m);
    case fn::LfnFindClose:
      return FindClose(r);
    case fn::LfnDelete:
      return Delete(r, m);
    case fn::LfnRename:
      return Rename(r, m, NameForm::LongOrShort);
    case fn::LfnMakeDir:
      return MakeDir(r, m);
    case fn::LfnRemoveDir:
      return RemoveDir(r, m);
    case fn::LfnChangeDir:
      return ChangeDir(r, m);
    default:
      // An unknown subfunction of the group is answered with this error, so it does not count as
      // unhandled in Dispatch.
      return r.Fail(error::LfnUnsupported);
  }
}

// Looks at the drive alone, not at whether the path exists. Callers ask before resolving, so on a
// read-only drive a missing name gives AccessDenied too.
uint16_t VirtualDos::RefuseWrites(std::string_view path) const {
  const int drive = drives_.DriveOf(path);
  if (drive < 0) return error::InvalidDrive;
  return drives_.ReadOnly(drive) ? error::AccessDenied : 0;
}

bool VirtualDos::HoldsCurrentDir(int drive, const std::string& target) {
  const auto current = drives_.CurrentDir(drive);
  // A current directory that cannot be resolved blocks nothing.
  if (!current.ok()) return false;
  return Contains(target, current.value.path);
}

// Reports a bad drive to the observer itself, because it leaves carry alone and Int21 recognises
// failures by carry. The drive in use stays selected when DL names an unmapped one, and AL gets
// the same value either way.
void VirtualDos::SelectDisk(Registers& r) {
  const bool mapped = drives_.IsMapped(r.dl());
  if (mapped) drives_.Select(r.dl());
  r.set_al(limit::LastDrive);
  if (!observer_) return;
  Tell({.kind = DosOperation::Kind::SelectedDrive,
        .error = mapped ? uint16_t{0} : error::InvalidDrive,
        .path =
            mapped ? CurrentDosPath(r.dl()) : std::string{static_cast<char>('A' + r.dl()), ':'}});
}

void VirtualDos::GetCurrentDir(Registers& r, Memory& m) {
  // DL counts from 1 here, with 0 for the current drive: 3 becomes index 2, which is C. SelectDisk
  // takes the zero-based index instead.
  const int drive = r.dl() == DefaultDrive ? drives_.current() : r.dl() - 1;
  if (!drives_.IsMapped(drive)) return r.Fail(error::InvalidDrive);
  m.WriteCString(DsSi(r), drives_.ShortCurrentDir(drive));
  r.ax = GetCurrentDirSuccess;
  r.Succeed();
  if (observer_) Tell({.kind = DosOperation::Kind::ToldDir, .path = CurrentDosPath(drive)});
}

void VirtualDos::ChangeDir(Registers& r, Memory& m) {
  const auto path = ReadDosName(m, DsDx(r), limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  if (path.value.empty()) return r.Fail(error::PathNotFound);
  const auto dir = drives_.ResolveDir(path.value, NameForm::LongOrShort);
  if (!dir.ok()) return r.Fail(dir.error);
  // 47h must be able to report it: 63 characters and the terminator.
  if (JoinedLength(dir.value.shortDirs) >= limit::CurrentDir) {
    return r.Fail(error::PathNotFound);
  }
  // Reached only after every check has passed, so a failed change keeps the old current directory.
  drives_.SetCurrentDir(dir.value);
  r.Succeed();
  if (observer_) Tell({.kind = DosOperation::Kind::ChangedDir, .path = DosPath(dir.value)});
}

void VirtualDos::MakeDir(Registers& r, Memory& m) {
  const auto path = ReadDosName(m, DsDx(r), limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  if (const uint16_t refused = RefuseWrites(path.value)) return r.Fail(refused);
  const auto ref = drives_.ResolveEntry(path.value, NameForm::LongOrShort);
  if (!ref.ok()) return r.Fail(ref.error);
  // An existing entry of either kind blocks the name, and directories cannot be made inside a disk
  // image.
  if (ref.value.entry || ref.value.parent.image) return r.Fail(error::AccessDenied);
  if (!names::IsValidLongName(ref.value.name)) return r.Fail(error::PathNotFound);
  if (const HostError failed = ref.value.parent.dir->MakeDir(ref.value.name);
      failed != HostError::None) {
    return r.Fail(ErrorFromHost(failed, error::PathNotFound));
  }
  drives_.CatalogOf(ref.value.parent.drive).Changed(ref.value.parent.path);
  r.Succeed();
  if (observer_)
    Tell({.kind = DosOperation::Kind::MadeDir, .path = DosPath(ref.value.parent, ref.value.name)});
}

void VirtualDos::RemoveDir(Registers& r, Memory& m) {
  const auto path = ReadDosName(m, DsDx(r), limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  if (const uint16_t refused = RefuseWrites(path.value)) return r.Fail(refused);
  const auto dir = drives_.ResolveDir(path.value, NameForm::LongOrShort);
  if (!dir.ok()) return r.Fail(dir.error);
  // The host directory is removed through its parent further down, which the root does not have,
  // and a disk image shown as a directory is not a host directory at all.
  if (dir.value.IsRoot() || dir.value.image) return r.Fail(error::AccessDenied);
  const auto current = drives_.CurrentDir(dir.value.drive);
  // Only the exact current directory is refused here. A directory further up is left to the host
  // call, whereas Rename uses HoldsCurrentDir to refuse those as well.
  if (current.ok() && current.value.path == dir.value.path) {
    return r.Fail(error::CurrentDirectory);
  }
  if (const HostError failed = dir.value.parent->RemoveDir(dir.value.hostDirs.back());
      failed != HostError::None) {
    return r.Fail(ErrorFromHost(failed, error::PathNotFound));
  }
  // The entry vanished from the parent's listing, so the parent is the directory to report, not
  // the removed one.
  drives_.CatalogOf(dir.value.drive).Changed(HostParent(dir.value.path));
  r.Succeed();
  if (observer_) Tell({.kind = DosOperation::Kind::RemovedDir, .path = DosPath(dir.value)});
}

}  // namespace dskhub::pc::dos
