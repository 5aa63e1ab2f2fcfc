#include "pc/dos/drives.h"

#include <stdexcept>
#include <utility>

#include "pc/dos/dos_codes.h"
#include "pc/dos/file_table.h"

namespace dskhub::pc::dos {
namespace {

constexpr std::string_view Separators = "\\/";
constexpr size_t DrivePrefix = 2;  // "X:"

bool IsSeparator(char c) {
  return Separators.find(c) != std::string_view::npos;
}

bool HasDrivePrefix(std::string_view path) {
  return path.size() >= DrivePrefix && path[1] == ':';
}

int DriveIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

}  // namespace

Drives::Drives(const HostFiles& files, std::vector<DriveMapping> mappings, char currentLetter) {
  drives_.resize(limit::LastDrive);
  for (DriveMapping& m : mappings) {
    const int index = DriveIndex(m.letter);
    if (index < 0) throw std::invalid_argument("bad drive letter");
    if (drives_[static_cast<size_t>(index)]) throw std::invalid_argument("drive mapped twice");
    HostTree tree(files, m.root);
    const bool showImages = !m.imagesAsFiles;
    drives_[static_cast<size_t>(index)] =
        Drive{std::move(m), Catalog(std::move(tree), Catalog::DefaultSettle, showImages), {}, {}};
  }
  const int current = currentLetter != 0 ? DriveIndex(currentLetter)
                      : mappings.empty() ? -1
                                         : DriveIndex(mappings.front().letter);
  if (!IsMapped(current)) throw std::invalid_argument("current drive not mapped");
  current_ = current;
}

bool Drives::IsMapped(int drive) const {
  return drive >= 0 && drive < static_cast<int>(drives_.size()) &&
         drives_[static_cast<size_t>(drive)].has_value();
}

Resolved<DirRef> Drives::CurrentDir(int drive) {
  return Walk(Parsed{drive, false, {}}, NameForm::LongOrShort);
}

std::string Drives::ShortCurrentDir(int drive) const {
  std::string out;
  for (const std::string& part : Get(drive).currentShort) {
    if (!out.empty()) out.push_back('\\');
    out += part;
  }
  return out;
}

void Drives::SetCurrentDir(const DirRef& dir) {
  Drive& d = Get(dir.drive);
  d.currentHost = dir.hostDirs;
  d.currentShort = dir.shortDirs;
}

int Drives::DriveOf(std::string_view path) const {
  const int drive = HasDrivePrefix(path) ? DriveIndex(path[0]) : current_;
  return IsMapped(drive) ? drive : -1;
}

Resolved<Drives::Parsed> Drives::Parse(std::string_view path) const {
  Parsed p;
  p.drive = current_;
  if (HasDrivePrefix(path)) {
    p.drive = DriveIndex(path[0]);
    if (!IsMapped(p.drive)) return Resolved<Parsed>::Fail(error::InvalidDrive);
    path.remove_prefix(DrivePrefix);
  }
  p.absolute = !path.empty() && IsSeparator(path.front());
  size_t i = p.absolute ? 1 : 0;
  while (i < path.size()) {
    size_t j = path.find_first_of(Separators, i);
    if (j == std::string_view::npos) j = path.size();
    if (j == i) return Resolved<Parsed>::Fail(error::PathNotFound);  // empty component
    p.parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return {0, std::move(p)};
}

Resolved<DirRef> Drives::Walk(const Parsed& parsed, NameForm form) {
  Drive& d = Get(parsed.drive);
  // As DOS does, "." and ".." are worked out on the text of the path, a relative one after
  // the stored current directory, before anything is looked up: ".." leaves a current
  // directory that was removed on the host.
  std::vector<Step> steps;
  if (!parsed.absolute) {
    for (const std::string& host : d.currentHost) steps.push_back({host, true});
  }
  for (std::string_view part : parsed.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (steps.empty()) return Resolved<DirRef>::Fail(error::PathNotFound);
      steps.pop_back();
      continue;
    }
    steps.push_back({part, false});
  }
  return WalkSteps(parsed.drive, steps, form);
}

Resolved<DirRef> Drives::ReopenDir(int drive, const std::vector<std::string>& hostDirs) {
  std::vector<Step> steps;
  for (const std::string& host : hostDirs) steps.push_back({host, true});
  return WalkSteps(drive, steps, NameForm::LongOrShort);
}

uint16_t Drives::StoreImage(const DirRef& dir, images::Image image) {
  HostError failure = HostError::None;
  if (!images_.Store(dir.path, *dir.dir, dir.imageHostName, std::move(image), *dir.image,
                     &failure)) {
    return ErrorFromHost(failure, error::PathNotFound);
  }
  Get(dir.drive).catalog.Changed(HostParent(dir.path));
  return 0;
}

Resolved<DirRef> Drives::WalkSteps(int drive, const std::vector<Step>& steps, NameForm form) {
  Drive& d = Get(drive);
  DirRef ref;
  ref.drive = drive;
  ref.dir = d.catalog.tree().OpenDir("");
  if (!ref.dir) return Resolved<DirRef>::Fail(error::PathNotFound);
  for (const Step& step : steps) {
    if (ref.image) return Resolved<DirRef>::Fail(error::PathNotFound);  // images hold no folders
    auto e = step.host ? d.catalog.FindHost(ref.path, *ref.dir, step.name)
                       : d.catalog.Find(ref.path, *ref.dir, step.name, form);
    if (!e || e->kind != EntryKind::Directory) return Resolved<DirRef>::Fail(error::PathNotFound);
    if (e->image) {
      if (!EnterImage(d, *e, ref)) return Resolved<DirRef>::Fail(error::PathNotFound);
      continue;
    }
    // The entry as it is now, not a link that took its place since it was looked at.
    DirHandle next =
        e->IsLink() ? d.catalog.tree().OpenDir(e->targetPath) : ref.dir->OpenDir(e->hostName);
    if (!next) return Resolved<DirRef>::Fail(error::PathNotFound);
    ref.parent = std::exchange(ref.dir, std::move(next));
    ref.hostDirs.push_back(std::move(e->hostName));
    ref.shortDirs.push_back(std::move(e->alias));
    ref.path = std::move(e->targetPath);
  }
  // A directory the server may not read is no directory DOS could use: it is not entered,
  // listed as if empty, or written to without knowing the names it holds.
  if (!ref.dir->CanList()) return Resolved<DirRef>::Fail(error::PathNotFound);
  return {0, std::move(ref)};
}

bool Drives::EnterImage(Drive& d, const DirEntry& e, DirRef& ref) {
  // The folder that holds the image file itself, and the file, as they are now.
  DirHandle folder =
      e.IsLink() ? d.catalog.tree().OpenDir(HostParent(e.targetPath)) : ref.dir->Reopen();
  const size_t slash = e.targetPath.rfind('/');
  std::string fileName = slash == std::string::npos ? e.targetPath : e.targetPath.substr(slash + 1);
  if (!folder) return false;
  HostError failure = HostError::None;
  const FileHandle file = folder->OpenFile(fileName, HostAccess::Read, &failure);
  ref.image = images_.Enter(e.targetPath, file.get(), *e.image);
  if (!ref.image) return false;
  ref.parent = std::exchange(ref.dir, std::move(folder));
  ref.imageHostName = std::move(fileName);
  ref.hostDirs.push_back(e.hostName);
  ref.shortDirs.push_back(e.alias);
  ref.path = e.targetPath;
  return true;
}

Resolved<DirRef> Drives::ResolveDir(std::string_view path, NameForm form) {
  auto parsed = Parse(path);
  if (!parsed.ok()) return Resolved<DirRef>::Fail(parsed.error);
  return Walk(parsed.value, form);
}

Resolved<EntryRef> Drives::ResolveEntry(std::string_view path, NameForm form) {
  auto parsed = Parse(path);
  if (!parsed.ok()) return Resolved<EntryRef>::Fail(parsed.error);
  if (parsed.value.parts.empty() || IsSeparator(path.back())) {
    return Resolved<EntryRef>::Fail(error::PathNotFound);
  }
  const std::string_view last = parsed.value.parts.back();
  if (last == "." || last == "..") return Resolved<EntryRef>::Fail(error::AccessDenied);
  parsed.value.parts.pop_back();
  auto dir = Walk(parsed.value, form);
  if (!dir.ok()) return Resolved<EntryRef>::Fail(dir.error);
  EntryRef ref{std::move(dir.value), std::string(last), std::nullopt};
  if (const auto& image = ref.parent.image) {
    if (const auto index = image->Find(last, form)) {
      ref.entry = image->Entry(ref.parent.path, *index, ReadOnly(ref.parent.drive));
    }
    return {0, std::move(ref)};
  }
  ref.entry = Get(ref.parent.drive).catalog.Find(ref.parent.path, *ref.parent.dir, last, form);
  return {0, std::move(ref)};
}

Resolved<DirRef> Drives::ResolvePatternDir(std::string_view path, std::string* pattern) {
  const size_t separator = path.find_last_of(Separators);
  size_t split = 0;
  if (separator != std::string_view::npos) {
    split = separator + 1;
  } else if (HasDrivePrefix(path)) {
    split = DrivePrefix;
  }
  *pattern = std::string(path.substr(split));
  return ResolveDir(path.substr(0, split), NameForm::LongOrShort);
}

FileHandle Drives::OpenEntry(const EntryRef& ref, HostAccess access, HostError* error) const {
  const DirEntry& e = ref.entry.value();
  if (e.IsLink()) return Get(ref.parent.drive).catalog.tree().Open(e.targetPath, access, error);
  return ref.parent.dir->OpenFile(e.hostName, access, error);
}

}  // namespace dskhub::pc::dos
