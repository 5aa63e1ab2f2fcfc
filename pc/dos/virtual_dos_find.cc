// Search calls of the virtual DOS: 714Eh find first, 714Fh find next, 71A1h find close.
#include "pc/dos/name_rules.h"
#include "pc/dos/virtual_dos.h"

namespace dskhub::pc::dos {
namespace {

// Read-only and archive entries always match, whatever the search allows.
bool AttributesMatch(uint8_t attributes, uint8_t allowed, uint8_t required) {
  return (attributes & attr::Selective & ~allowed) == 0 && (attributes & required) == required;
}

// The names move out of `e`, a listing's own copy.
FoundEntry FromDirEntry(DirEntry&& e, uint8_t attributes) {
  FoundEntry f;
  f.attributes = attributes;
  f.size = e.kind == EntryKind::File ? e.info.size : 0;
  f.created = e.info.created;
  f.accessed = e.info.accessed;
  f.written = e.info.written;
  // Long names are 7-bit: only an alias holds '_' for characters beyond ASCII, and it is the
  // long name as well when the short field is empty.
  if (e.aliasUnconverted) {
    f.conversion =
        e.ShortFieldEmpty() ? findrecord::LongNameUnconverted : findrecord::ShortNameUnconverted;
  }
  if (!e.ShortFieldEmpty()) f.shortName = std::move(e.alias);
  f.longName = std::move(e.longName);
  return f;
}

// "." and ".." of a subdirectory, open as `dir`: directories, nothing else.
FoundEntry DotEntry(const std::string& name, const HostDir& dir) {
  FoundEntry f;
  f.attributes = attr::Directory;
  if (const auto info = dir.Info()) {
    f.created = info->created;
    f.accessed = info->accessed;
    f.written = info->written;
  }
  f.longName = name;
  return f;
}

FoundEntry LabelEntry(const std::string& label) {
  FoundEntry f;
  f.attributes = attr::Label;
  f.longName = label;
  return f;
}

// `shortName` empty when the entry shows no separate short name.
bool NameMatches(const std::string& pattern, std::string_view longName,
                 std::string_view shortName) {
  return names::WildcardMatch(pattern, longName) ||
         (!shortName.empty() && names::WildcardMatch(pattern, shortName));
}

}  // namespace

std::vector<FoundEntry> VirtualDos::Matches(const DirRef& dir, const std::string& pattern,
                                            uint8_t allowed, uint8_t required) {
  const bool everyName = names::MatchesEveryName(pattern);
  std::vector<FoundEntry> found;
  auto consider = [&](FoundEntry f) {
    if (AttributesMatch(f.attributes, allowed, required) &&
        (everyName || NameMatches(pattern, f.longName, f.shortName))) {
      found.push_back(std::move(f));
    }
  };
  if (!dir.IsRoot()) {
    consider(DotEntry(".", *dir.dir));
    consider(DotEntry("..", *dir.parent));
  } else if (!drives_.Label(dir.drive).empty()) {
    consider(LabelEntry(drives_.Label(dir.drive)));
  }
  std::vector<DirEntry> listed;
  if (dir.image) {
    for (size_t i = 0; i < dir.image->names.size(); ++i) {
      listed.push_back(dir.image->Entry(dir.path, i, drives_.ReadOnly(dir.drive)));
    }
  } else {
    listed = drives_.CatalogOf(dir.drive).List(dir.path, *dir.dir);
  }
  const bool containers = !dir.image && ShowsContainers(dir.drive);
  found.reserve(found.size() + listed.size());
  for (DirEntry& e : listed) {
    const uint8_t attributes = e.Attributes();
    if (!AttributesMatch(attributes, allowed, required)) continue;
    if (!everyName &&
        !NameMatches(pattern, e.longName, e.ShortFieldEmpty() ? std::string_view() : e.alias)) {
      continue;
    }
    if (containers && e.kind == EntryKind::File && images::IsPc64Name(e.hostName) &&
        e.info.size >= images::Pc64HeaderSize) {
      // A PC64 container's size is that of the data it loads as.
      HostError failure = HostError::None;
      const FileHandle file =
          e.IsLink()
              ? drives_.CatalogOf(dir.drive).tree().Open(e.targetPath, HostAccess::Read, &failure)
              : dir.dir->OpenFile(e.hostName, HostAccess::Read, &failure);
      if (file && Pc64Data(*file)) e.info.size -= images::Pc64HeaderSize;
    }
    found.push_back(FromDirEntry(std::move(e), attributes));
  }
  return found;
}

void VirtualDos::FindFirst(Registers& r, Memory& m) {
  const auto path = ReadDosName(m, {r.ds, r.dx}, limit::LfnPath);
  if (!path.ok()) return r.Fail(path.error);
  std::string pattern;
  const auto dir = drives_.ResolvePatternDir(path.value, &pattern);
  if (!dir.ok()) return r.Fail(dir.error);
  if (pattern.size() > limit::LongName) return r.Fail(error::PathNotFound);
  auto found = Matches(dir.value, pattern, r.cl(), r.ch());
  if (observer_)
    Tell({.kind = DosOperation::Kind::Searched,
          .error = found.empty() ? error::NoMoreFiles : uint16_t{0},
          .path = DosPath(dir.value),
          .newPath = pattern,
          .bytes = found.size()});
  if (found.empty()) return r.Fail(error::NoMoreFiles);
  const bool dosTimes = r.si == findrecord::DosTimeFormat;
  uint16_t handle = 0;
  if (const uint16_t full = searches_.Open(std::move(found), &handle)) return r.Fail(full);
  bool valid = false;
  const FoundEntry* first = searches_.Next(handle, &valid);
  WriteFindRecord(m, {r.es, r.di}, *first, dosTimes);
  r.ax = handle;
  r.cx = first->conversion;
  r.Succeed();
}

void VirtualDos::FindNext(Registers& r, Memory& m) {
  bool valid = false;
  const FoundEntry* next = searches_.Next(r.bx, &valid);
  if (!valid) return r.Fail(error::InvalidHandle);
  if (next == nullptr) return r.Fail(error::NoMoreFiles);
  WriteFindRecord(m, {r.es, r.di}, *next, r.si == findrecord::DosTimeFormat);
  r.cx = next->conversion;
  r.Succeed();
}

void VirtualDos::FindClose(Registers& r) {
  if (!searches_.Close(r.bx)) return r.Fail(error::InvalidHandle);
  r.Succeed();
}

}  // namespace dskhub::pc::dos
