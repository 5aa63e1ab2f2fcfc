// File calls of the virtual DOS: 716Ch open/create, 3Fh read, 40h write, 3Eh close, 7141h
// delete, and the renames 56h (8.3 names) and 7156h (long names).
#include <utility>

#include "pc/dos/memory_file.h"
#include "pc/dos/name_rules.h"
#include "pc/dos/virtual_dos.h"

namespace dskhub::pc::dos {
namespace {

// DX of 716Ch.
namespace action {
inline constexpr uint16_t OpenExisting = 0x0001;
inline constexpr uint16_t TruncateExisting = 0x0002;
inline constexpr uint16_t CreateMissing = 0x0010;
// DX must hold at least one of these bits; further bits are ignored. 0x0011 opens a file or
// creates it when missing, 0x0012 empties it or creates it.
inline constexpr uint16_t Known = OpenExisting | TruncateExisting | CreateMissing;
}  // namespace action

// CX on return from 716Ch.
namespace taken {
inline constexpr uint16_t Opened = 1;
inline constexpr uint16_t Created = 2;
inline constexpr uint16_t Replaced = 3;
}  // namespace taken

// Octal: read and write for owner, group and others. The write bits are taken off when the program
// asks for a read-only file.
constexpr uint32_t NewFilePermissions = 0666;
constexpr uint16_t NoWildcards = 0x0000;  // SI of 7141h

FarPtr DsDx(const Registers& r) {
  return {r.ds, r.dx};
}

bool KnownAccess(uint16_t mode) {
  return mode == access::Read || mode == access::Write || mode == access::ReadWrite ||
         mode == access::ReadNoAccessDate;
}

// OpenCreate sets at least one of the two flags, so a file that is not writable is readable.
HostAccess AccessOf(const OpenFile& f) {
  if (f.canRead && f.canWrite) return HostAccess::ReadWrite;
  return f.canWrite ? HostAccess::Write : HostAccess::Read;
}

}  // namespace

// The directory must be inside an image, since its image pointer is followed unchecked. The test
// is made when a file is created and again when it is saved, because the answer may differ by
// then.
uint16_t VirtualDos::RefuseImageWrites(const DirRef& dir) const {
  const ImageFolder& folder = *dir.image;
  if (drives_.ReadOnly(dir.drive) || folder.ReadOnly() || !folder.image.Writable()) {
    return error::AccessDenied;
  }
  return 0;
}

// Gives the handle a file held in memory in both cases: an existing file is copied out of the
// image for reading, and a new one starts empty and reaches the image only when Close calls
// SaveIntoImage.
uint16_t VirtualDos::OpenInImage(const EntryRef& ref, uint16_t wanted, OpenFile& file,
                                 uint16_t* result) {
  const ImageFolder& folder = *ref.parent.image;
  if (!ref.entry) {
    if ((wanted & action::CreateMissing) == 0) return error::FileNotFound;
    if (const uint16_t refused = RefuseImageWrites(ref.parent)) return refused;
    if (file.canRead) return error::AccessDenied;  // a new file is written, then closed
    const auto cbmName = images::CbmNameOf(ref.name);
    if (!cbmName || !names::IsValidLongName(ref.name)) return error::PathNotFound;
    // The lookup before went by DOS name; this one goes by CBM name, which a file may already hold
    // under a different DOS name.
    if (folder.FindCbm(*cbmName)) return error::AccessDenied;
    file.file = std::make_unique<MemoryFile>();
    // Records where the image is instead of keeping hold of it, so that the save can find its
    // state at that time. The free room is measured now and limits later writes.
    file.intoImage =
        ImageTarget{ref.parent.drive, ref.parent.hostDirs, *cbmName, folder.image.Room(), false};
    *result = taken::Created;
    return 0;
  }
  if ((wanted & (action::OpenExisting | action::TruncateExisting)) == 0) return error::FileExists;
  // Files in an image are not changed in place: asking to write to or empty an existing one is
  // refused.
  if (file.canWrite || (wanted & action::TruncateExisting) != 0) return error::AccessDenied;
  const size_t index = ref.entry->inImage.value();
  // Only the sound part of a damaged file is loaded. The flag lets Read tell its early end from a
  // real end of file.
  file.readFault = folder.image.Files()[index].damaged;
  file.file = std::make_unique<MemoryFile>(folder.image.ReadSound(index));
  return 0;
}

uint16_t VirtualDos::SaveIntoImage(const OpenFile& file) {
  const ImageTarget& target = *file.intoImage;
  if (target.overflowed) return 0;  // the save failed: the image stays as it was
  // The cast holds because OpenInImage sets intoImage together with a MemoryFile, and no other
  // code here sets it.
  const std::vector<uint8_t>& data = static_cast<const MemoryFile&>(*file.file).data();
  // The image may have changed since the file was opened, so it is looked up again and all
  // conditions are tested afresh.
  const auto dir = drives_.ReopenDir(target.drive, target.hostDirs);
  if (!dir.ok() || !dir.value.image) return error::PathNotFound;
  if (const uint16_t refused = RefuseImageWrites(dir.value)) return refused;
  // Two handles can both create the same name, since neither is in the image yet. The first to
  // close gets it, the second fails here.
  if (dir.value.image->FindCbm(target.cbmName)) return error::AccessDenied;
  // The change is made on a copy, so a failed save leaves the loaded image as it was.
  images::Image changed = dir.value.image->image;
  if (!changed.Save(target.cbmName, data)) return error::AccessDenied;
  return drives_.StoreImage(dir.value, std::move(changed));
}

// Resolves the name and takes one of three ways: a file in an image, an existing host entry or a
// new host file. Every way fills in the local file and result, and a handle is given out only at
// the end, so a failure before that leaves no handle open.
void VirtualDos::OpenCreate(Registers& r, Memory& m) {
  const auto path = ReadDosName(m, {r.ds, r.si}, limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  const uint16_t mode = r.bx & access::Mask;
  const uint16_t wanted = r.dx;
  if (!KnownAccess(mode)) return r.Fail(error::InvalidAccess);
  if ((wanted & action::Known) == 0) return r.Fail(error::InvalidFunction);
  // Out of handles before anything is created or truncated.
  if (!files_.HasFreeHandle()) return r.Fail(error::TooManyOpenFiles);
  const auto ref = drives_.ResolveEntry(path.value, NameForm::LongOrShort);
  if (!ref.ok()) return r.Fail(ref.error);
  const bool readOnlyDrive = drives_.ReadOnly(ref.value.parent.drive);

  OpenFile file;
  // Both read modes end up readable and not writable; write-only is the one mode that cannot read.
  file.canRead = mode != access::Write;
  file.canWrite = mode == access::Write || mode == access::ReadWrite;
  uint16_t result = taken::Opened;
  HostError failed = HostError::None;
  if (ref.value.parent.image) {
    if (const uint16_t refused = OpenInImage(ref.value, wanted, file, &result)) {
      return r.Fail(refused);
    }
  } else if (const auto& entry = ref.value.entry) {
    const bool truncate = (wanted & action::TruncateExisting) != 0;
    // Tested before the wanted action, so a directory gives AccessDenied even to a caller that
    // only wants to create, where a file would give FileExists.
    if (entry->kind == EntryKind::Directory) return r.Fail(error::AccessDenied);
    if ((wanted & (action::OpenExisting | action::TruncateExisting)) == 0) {
      return r.Fail(error::FileExists);
    }
    // Emptying a file counts as writing, even when the handle itself will be read-only.
    if ((file.canWrite || truncate) &&
        (readOnlyDrive || (entry->Attributes() & attr::ReadOnly) != 0)) {
      return r.Fail(error::AccessDenied);
    }
    // A read-only handle that truncates still needs write access on the host. Its canWrite stays
    // false, so the program's own writes are refused.
    const HostAccess access = truncate && !file.canWrite ? HostAccess::ReadWrite : AccessOf(file);
    // Only a regular file opens: anything that took the entry's place since is refused.
    file.file = drives_.OpenEntry(ref.value, access, &failed);
    if (!file.file) return r.Fail(ErrorFromHost(failed, error::FileNotFound));
    // A PC64 container is read from its data on.
    if (!file.canWrite && !truncate && ShowsContainers(ref.value.parent.drive) &&
        images::IsPc64Name(entry->hostName) && Pc64Data(*file.file)) {
      // The first read then returns data and not the header. Writable handles are left at the
      // start, because a write of nothing truncates at the raw host position.
      file.file->Seek(images::Pc64HeaderSize);
    }
    if (truncate) {
      if (file.file->Truncate(0) != HostError::None) return r.Fail(error::AccessDenied);
      result = taken::Replaced;
    }
  } else {
    if ((wanted & action::CreateMissing) == 0) return r.Fail(error::FileNotFound);
    if (readOnlyDrive) return r.Fail(error::AccessDenied);
    if (!names::IsValidLongName(ref.value.name)) return r.Fail(error::PathNotFound);
    // The attributes in CL count only when a file is created; opening an existing one ignores
    // them.
    const uint32_t permissions =
        (r.cl() & attr::ReadOnly) ? NewFilePermissions & ~permission::AnyWrite : NewFilePermissions;
    file.file =
        ref.value.parent.dir->CreateFile(ref.value.name, AccessOf(file), permissions, &failed);
    if (!file.file) return r.Fail(ErrorFromHost(failed, error::PathNotFound));
    // The directory has a new entry now, so its catalog must hear of it before the next lookup.
    drives_.CatalogOf(ref.value.parent.drive).Changed(ref.value.parent.path);
    result = taken::Created;
  }
  // The observer learns the file's length before, where it had one.
  uint64_t length = 0;
  // The extra host query is made only when somebody listens.
  if (observer_ && result == taken::Opened) {
    if (const auto info = file.file->Info()) length = info->size;
  }
  // This size comes from the lookup, before Truncate ran. Asking the file now would give 0.
  if (result == taken::Replaced) length = ref.value.entry->info.size;
  uint16_t handle = 0;
  // A free handle was checked for at the start, but Add still has the final word.
  if (const uint16_t full = files_.Add(std::move(file), &handle)) return r.Fail(full);
  r.ax = handle;
  r.cx = result;
  r.Succeed();
  if (!observer_) return;
  using Kind = DosOperation::Kind;
  const Kind kind = result == taken::Created    ? Kind::Created
                    : result == taken::Replaced ? Kind::Truncated
                                                : Kind::Opened;
  // An existing file may have been opened by its 8.3 name, yet it is reported by its long one.
  const std::string& shown = ref.value.entry ? ref.value.entry->longName : ref.value.name;
  Tell({.kind = kind, .path = DosPath(ref.value.parent, shown), .handle = handle, .bytes = length});
}

void VirtualDos::Read(Registers& r, Memory& m) {
  OpenFile* f = files_.Find(r.bx);
  if (f == nullptr) return r.Fail(error::InvalidHandle);
  if (!f->canRead) return r.Fail(error::AccessDenied);
  // CX is 16 bits wide, so the buffer stays below 64 KB and the count read fits in AX.
  std::vector<uint8_t> data(r.cx);
  const HostIo got = f->file->Read(data);
  if (got.error != HostError::None) return r.Fail(error::AccessDenied);
  const size_t done = got.bytes;
  // A short read is normally the end of the file and succeeds, with AX 0 once nothing is left.
  // With 300 sound bytes and CX 200, the first read returns 200; the second finds 100, fails, and
  // leaves the program's buffer unwritten.
  if (done < data.size() && f->readFault) return r.Fail(error::ReadFault);
  m.WriteBlock(DsDx(r), {data.data(), done});
  r.ax = static_cast<uint16_t>(done);
  r.Succeed();
  Tell({.kind = DosOperation::Kind::Read, .handle = r.bx, .bytes = done});
}

void VirtualDos::Write(Registers& r, Memory& m) {
  OpenFile* f = files_.Find(r.bx);
  if (f == nullptr) return r.Fail(error::InvalidHandle);
  if (!f->canWrite) return r.Fail(error::AccessDenied);
  if (r.cx == 0) {
    // A write of nothing sets the file's length to the current position.
    const auto position = f->file->Position();
    // An unknown position counts as a failure, since there would be no length to cut to.
    if (!position || f->file->Truncate(*position) != HostError::None) {
      return r.Fail(error::AccessDenied);
    }
    r.ax = 0;
    r.Succeed();
    return Tell({.kind = DosOperation::Kind::Written, .handle = r.bx});
  }
  std::vector<uint8_t> data(r.cx);
  m.ReadBlock(DsDx(r), data);
  if (f->intoImage) {
    // The image takes no more than its free blocks hold: a full disk is a short count.
    const auto position = f->file->Position();
    if (!position) return r.Fail(error::AccessDenied);
    // With room for 254 bytes and the position at 200, 54 are left, so a write of 100 stores 54
    // and returns AX 54. The comparison guards the unsigned subtraction against a position beyond
    // the room.
    const uint64_t left = f->intoImage->room > *position ? f->intoImage->room - *position : 0;
    if (data.size() > left) {
      data.resize(left);
      // The flag is not cleared again: once a write was cut short, closing stores nothing in the
      // image, even if later writes fit.
      f->intoImage->overflowed = true;
    }
  }
  const HostIo put = f->file->Write(data);
  // A full disk is a short count, as in DOS.
  if (put.error != HostError::None && put.error != HostError::NoSpace) {
    return r.Fail(error::AccessDenied);
  }
  const size_t done = put.bytes;
  // The error was either none or a full disk, so the count is valid. It cannot exceed CX and fits
  // in AX.
  r.ax = static_cast<uint16_t>(done);
  r.Succeed();
  Tell({.kind = DosOperation::Kind::Written, .handle = r.bx, .bytes = done});
}

// For a file headed into an image this is where the data is stored, so the program may learn only
// here that its file was refused.
void VirtualDos::Close(Registers& r) {
  const OpenFile* f = files_.Find(r.bx);
  // Saving must come first, because closing gives up the entry that f points to.
  const uint16_t saved = f != nullptr && f->intoImage ? SaveIntoImage(*f) : 0;
  if (!files_.Close(r.bx)) return r.Fail(error::InvalidHandle);
  // The handle is already gone at this point, so a failed save does not leave it open and the
  // program cannot try again with it.
  if (saved != 0) return r.Fail(saved);
  r.Succeed();
  Tell({.kind = DosOperation::Kind::Closed, .handle = r.bx});
}

void VirtualDos::Delete(Registers& r, Memory& m) {
  // Only deletion of a single plain name is supported; any other value in SI is refused before the
  // name is read.
  if (r.si != NoWildcards) return r.Fail(error::InvalidFunction);
  const auto path = ReadDosName(m, DsDx(r), limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  if (const uint16_t refused = RefuseWrites(path.value)) return r.Fail(refused);
  const auto ref = drives_.ResolveEntry(path.value, NameForm::LongOrShort);
  if (!ref.ok()) return r.Fail(ref.error);
  // Refers to the result of the lookup, which outlives the deletion, so the name and size can
  // still be reported afterwards.
  const auto& entry = ref.value.entry;
  if (!entry) return r.Fail(error::FileNotFound);
  if (entry->kind == EntryKind::Directory || (entry->Attributes() & attr::ReadOnly) != 0) {
    return r.Fail(error::AccessDenied);
  }
  if (const auto& image = ref.value.parent.image) {
    if (const uint16_t refused = RefuseImageWrites(ref.value.parent)) return r.Fail(refused);
    // Deleting from a copy keeps the loaded image intact if the deletion or the store fails.
    images::Image changed = image->image;
    if (!changed.Delete(entry->inImage.value())) return r.Fail(error::AccessDenied);
    if (const uint16_t failed = drives_.StoreImage(ref.value.parent, std::move(changed))) {
      return r.Fail(failed);
    }
  } else if (const HostError failed = ref.value.parent.dir->RemoveFile(entry->hostName);
             failed != HostError::None) {
    return r.Fail(ErrorFromHost(failed, error::FileNotFound));
  } else {
    drives_.CatalogOf(ref.value.parent.drive).Changed(ref.value.parent.path);
  }
  r.Succeed();
  if (observer_)
    Tell({.kind = DosOperation::Kind::Deleted,
          .path = DosPath(ref.value.parent, entry->longName),
          .bytes = entry->info.size});
}

// Uses up the note left by the previous rename at once, so even a failed rename ends its effect.
// Files on the host are renamed here, while those inside an image go on to RenameInImage after the
// shared checks. A successful rename leaves a new note for the next call.
void VirtualDos::Rename(Registers& r, Memory& m, NameForm form) {
  // Only the rename directly before this one may have moved an entry aside for it.
  const std::optional<MovedAside> aside = std::exchange(movedAside_, std::nullopt);
  const bool classic = form == NameForm::ShortOnly;
  const size_t limit = classic ? limit::ClassicPath : limit::LfnPath;
  const auto oldPath = ReadDosName(m, DsDx(r), limit);
  if (!oldPath.ok()) return r.Fail(oldPath.error);
  const auto newPath = ReadDosName(m, {r.es, r.di}, limit);
  if (!newPath.ok()) return r.Fail(newPath.error);
  const auto from = drives_.ResolveEntry(oldPath.value, form);
  if (!from.ok()) return r.Fail(from.error);
  if (!from.value.entry) return r.Fail(error::FileNotFound);
  const auto to = drives_.ResolveEntry(newPath.value, form);
  if (!to.ok()) return r.Fail(to.error);
  const int drive = from.value.parent.drive;
  // Both names must be on one drive; nothing is copied from one to the other.
  if (to.value.parent.drive != drive) return r.Fail(error::NotSameDevice);
  if (drives_.ReadOnly(drive)) return r.Fail(error::AccessDenied);
  if (from.value.parent.image || to.value.parent.image) {
    // Inside images a file can change its name but not its directory, and it cannot cross between
    // image and host.
    if (from.value.parent.path != to.value.parent.path) return r.Fail(error::AccessDenied);
    return RenameInImage(r, from.value, to.value, classic, aside);
  }

  const DirEntry& entry = *from.value.entry;
  const DirRef& into = to.value.parent;
  // The classic call takes 8.3 names and stores them in capitals.
  const std::string newName = classic ? names::Upper(to.value.name) : to.value.name;
  const bool valid = classic ? names::IsValidShortName(newName) : names::IsValidLongName(newName);
  // A bad new name gives AccessDenied, where creating a file or directory under one gives
  // PathNotFound.
  if (!valid) return r.Fail(error::AccessDenied);
  // Nothing is replaced; a long-name rename may change the case of the same entry.
  const bool sameEntry = to.value.entry && to.value.entry->hostPath == entry.hostPath;
  if (to.value.entry && (classic || !sameEntry)) return r.Fail(error::AccessDenied);
  // GAMES cannot move into GAMES/OLD, which lies inside it. It also stays put while it holds the
  // drive's current directory, whose stored path would otherwise lead nowhere.
  if (entry.kind == EntryKind::Directory &&
      (Contains(entry.targetPath, into.path) || HoldsCurrentDir(drive, entry.targetPath))) {
    return r.Fail(error::AccessDenied);
  }
  const auto told = [&](std::string_view shownName) {
    if (observer_)
      Tell({.kind = DosOperation::Kind::Renamed,
            .path = DosPath(from.value.parent, entry.longName),
            .newPath = DosPath(into, shownName)});
  };
  // The name is already exactly as wanted, so the host is left alone and no note is made for the
  // next rename.
  if (sameEntry && newName == entry.hostName) {
    r.Succeed();
    return told(newName);
  }
  // An entry that takes the DOS name of the one the rename before moved aside out of this
  // folder takes its place: its host name (and with it its alias), while that is free. This
  // is how a file saved over an existing one keeps the name the host gave it.
  const bool takesPlace =
      !to.value.entry && aside && aside->drive == drive && aside->dir == into.path &&
      (names::EqualNoCase(newName, aside->longName) || names::EqualNoCase(newName, aside->alias));
  const auto renameTo = [&](const std::string& hostName) {
    return from.value.parent.dir->Rename(entry.hostName, *into.dir, hostName, false);
  };
  // The view points into aside or newName, which both live until the function returns, so it stays
  // valid for the report at the end.
  std::string_view shownName = takesPlace ? std::string_view(aside->longName) : newName;
  // Without a place to take, the value Exists stands in for a failed first try and leads straight
  // to the plain rename below. Say "Long name.txt" with alias LONGNA~1.TXT was just renamed away:
  // a file renamed to LONGNA~1.TXT first tries "Long name.txt", and uses the name as given if the
  // host has that one taken.
  HostError failure = takesPlace ? renameTo(aside->hostName) : HostError::Exists;
  if (failure == HostError::Exists) {
    failure = renameTo(newName);
    shownName = newName;
  }
  // A host entry that DOS does not show (a link out of the root, a device) still holds the
  // name, and so does one that appeared since the name was looked up.
  if (failure != HostError::None) return r.Fail(ErrorFromHost(failure, error::PathNotFound));
  // entry still holds the names from before the rename, which is what a following rename needs.
  // The last field stays empty because a host file has no CBM name.
  movedAside_ =
      MovedAside{drive, from.value.parent.path, entry.hostName, entry.longName, entry.alias, {}};
  // The entry left one directory and appeared in the other, so both are reported. They may be the
  // same one.
  drives_.CatalogOf(drive).Changed(from.value.parent.path);
  drives_.CatalogOf(drive).Changed(to.value.parent.path);
  r.Succeed();
  told(shownName);
}

}  // namespace dskhub::pc::dos

namespace dskhub::pc::dos {

// Expects both names in the same image directory, which Rename has checked. Two kinds of name must
// be free: the DOS name the program gave and the CBM name stored in the image.
void VirtualDos::RenameInImage(Registers& r, const EntryRef& from, const EntryRef& to, bool classic,
                               const std::optional<MovedAside>& aside) {
  const DirRef& dir = from.parent;
  if (const uint16_t refused = RefuseImageWrites(dir)) return r.Fail(refused);
  const DirEntry& entry = *from.entry;
  const std::string newName = classic ? names::Upper(to.name) : to.name;
  const bool valid = classic ? names::IsValidShortName(newName) : names::IsValidLongName(newName);
  auto cbmName = images::CbmNameOf(newName);
  // A name can be valid for DOS and still have no CBM form, so both are required.
  if (!valid || !cbmName) return r.Fail(error::AccessDenied);
  const size_t index = entry.inImage.value();
  // Finding the file itself under the new name is fine, for example when only the case changes.
  if (to.entry && to.entry->inImage != entry.inImage) return r.Fail(error::AccessDenied);
  // A file that takes the DOS name of the one the rename before moved aside takes its CBM
  // name, which may hold what no DOS name does.
  if (!to.entry && aside && aside->cbmName && aside->drive == dir.drive && aside->dir == dir.path &&
      (names::EqualNoCase(newName, aside->longName) || names::EqualNoCase(newName, aside->alias))) {
    // Going back through the DOS name could lose characters, so the earlier name is taken over as
    // it was stored.
    cbmName = aside->cbmName;
  }
  const auto clash = dir.image->FindCbm(*cbmName);
  // Different DOS names can lead to one CBM name, so this is checked separately. A match with the
  // file's own index is no clash.
  if (clash && *clash != index) return r.Fail(error::AccessDenied);
  // Taken as a copy before the image is replaced, because it goes into the note for the next
  // rename.
  const std::string oldCbm = dir.image->image.Files()[index].cbmName;
  images::Image changed = dir.image->image;
  if (!changed.Rename(index, *cbmName)) return r.Fail(error::AccessDenied);
  if (const uint16_t failed = drives_.StoreImage(dir, std::move(changed))) return r.Fail(failed);
  // Written only once the image is stored, so a failed rename leaves no note. The old CBM name is
  // included so that a file taking this place can inherit it.
  movedAside_ =
      MovedAside{dir.drive, dir.path, entry.hostName, entry.longName, entry.alias, oldCbm};
  r.Succeed();
  if (observer_)
    Tell({.kind = DosOperation::Kind::Renamed,
          .path = DosPath(dir, entry.longName),
          .newPath = DosPath(dir, newName)});
}

}  // namespace dskhub::pc::dos
