#include "pc/dos/drives.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "pc/dos/dos_codes.h"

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

std::string CanonicalRoot(const std::filesystem::path& root) {
  char buffer[PATH_MAX];
  struct stat info {};
  if (realpath(root.c_str(), buffer) == nullptr || stat(buffer, &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    throw std::invalid_argument("not a directory: " + root.string());
  }
  return buffer;
}

}  // namespace

Drives::Drives(std::vector<DriveMapping> mappings, char currentLetter) {
  drives_.resize(limit::LastDrive);
  for (DriveMapping& m : mappings) {
    const int index = DriveIndex(m.letter);
    if (index < 0) throw std::invalid_argument("bad drive letter");
    if (drives_[static_cast<size_t>(index)]) throw std::invalid_argument("drive mapped twice");
    std::string root = CanonicalRoot(m.root);
    drives_[static_cast<size_t>(index)] = Drive{std::move(m), Catalog(std::move(root)), {}, {}};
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
  DirRef ref;
  ref.drive = parsed.drive;
  std::vector<std::string> paths{d.catalog.root()};
  std::vector<std::string> entries{std::string()};
  const auto enter = [&](const DirEntry& e) {
    ref.hostDirs.push_back(e.hostName);
    ref.shortDirs.push_back(e.alias);
    entries.push_back(e.hostPath);
    paths.push_back(e.targetPath);
  };
  const auto isDir = [](const std::optional<DirEntry>& e) {
    return e && e->kind == EntryKind::Directory;
  };
  if (!parsed.absolute) {
    for (const std::string& host : d.currentHost) {
      auto e = d.catalog.FindHost(paths.back(), host);
      if (!isDir(e)) return Resolved<DirRef>::Fail(error::PathNotFound);
      enter(*e);
    }
  }
  for (std::string_view part : parsed.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (ref.hostDirs.empty()) return Resolved<DirRef>::Fail(error::PathNotFound);
      ref.hostDirs.pop_back();
      ref.shortDirs.pop_back();
      entries.pop_back();
      paths.pop_back();
      continue;
    }
    auto e = d.catalog.Find(paths.back(), part, form);
    if (!isDir(e)) return Resolved<DirRef>::Fail(error::PathNotFound);
    enter(*e);
  }
  ref.path = paths.back();
  ref.entryPath = entries.back();
  return {0, std::move(ref)};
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
  ref.entry = Get(ref.parent.drive).catalog.Find(ref.parent.path, last, form);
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

}  // namespace dskhub::pc::dos
