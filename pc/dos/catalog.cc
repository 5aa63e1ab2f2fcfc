#include "pc/dos/catalog.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "pc/dos/dos_codes.h"
#include "pc/dos/name_rules.h"

namespace dskhub::pc::dos {
namespace {

// Stamps without a fraction of a second come from a file system that keeps whole seconds
// (two on FAT): a change within that grain may keep the stamp.
constexpr std::chrono::seconds CoarseStampGrain{2};

std::chrono::nanoseconds SinceEpoch(const HostTime& t) {
  return std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds);
}

std::optional<EntryKind> KindOf(const HostEntryInfo& info) {
  if (info.IsFile()) return EntryKind::File;
  if (info.IsDirectory()) return EntryKind::Directory;
  return std::nullopt;  // devices, FIFOs, sockets are never shown
}

// Sorts `items` directories first, then by name case-insensitively (exact name on a tie),
// `nameOf` giving an item's kind and name. Each name is upper-cased once, not per comparison,
// and the sort moves small keys, not the items.
template <class T, class NameOf>
void SortDirectoriesFirst(std::vector<T>& items, NameOf nameOf) {
  struct Key {
    bool file;
    std::string_view upper;
    std::string_view name;
    size_t index;
  };
  std::vector<std::string> uppers;
  uppers.reserve(items.size());
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto [kind, name] = nameOf(items[i]);
    uppers.push_back(names::Upper(name));
    keys.push_back(Key{kind != EntryKind::Directory, {}, name, i});
  }
  // A short string keeps its characters inside the object: views only once `uppers` is full.
  for (size_t i = 0; i < keys.size(); ++i) keys[i].upper = uppers[i];
  const auto less = [](const Key& a, const Key& b) {
    if (a.file != b.file) return b.file;
    if (const int order = a.upper.compare(b.upper)) return order < 0;
    return a.name < b.name;
  };
  if (std::is_sorted(keys.begin(), keys.end(), less)) return;
  std::sort(keys.begin(), keys.end(), less);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const Key& key : keys) sorted.push_back(std::move(items[key.index]));
  items.swap(sorted);
}

}  // namespace

std::string HostParent(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

uint8_t DirEntry::Attributes() const {
  uint8_t a = kind == EntryKind::Directory ? attr::Directory : attr::Archive;
  if (!info.Writable()) a |= attr::ReadOnly;
  if (!hostName.empty() && hostName.front() == '.') a |= attr::Hidden;
  return a;
}

std::optional<DirEntry> Catalog::Inspect(const std::string& dir, const HostDir& handle,
                                         const std::string& hostName) const {
  DirEntry e;
  e.hostName = hostName;
  e.hostPath = ChildPath(dir, hostName);
  // The entry itself, relative to its open directory: no walk down the whole path again.
  auto info = handle.Stat(hostName);
  if (!info) return std::nullopt;
  e.info = *info;
  if (e.info.IsLink()) {
    auto target = tree_.FollowLink(dir, handle, hostName);
    if (!target) return std::nullopt;
    e.targetPath = std::move(target->path);
    e.info = target->info;
  } else {
    e.targetPath = e.hostPath;
  }
  const auto kind = KindOf(e.info);
  if (!kind) return std::nullopt;
  e.kind = *kind;
  if (e.kind == EntryKind::File && showImages_) {
    e.image = images::ImageFormat(hostName, e.info.size);
    if (e.image) e.kind = EntryKind::Directory;
  }
  return e;
}

bool Catalog::Stamp::operator==(const Stamp& other) const {
  return known && other.known && volume == other.volume && fileId == other.fileId &&
         modified == other.modified && changed == other.changed;
}

Catalog::Named& Catalog::Assign(NameTable& table, const std::string& hostName, EntryKind kind) {
  Names n;
  n.kind = kind;
  std::string upperHost = names::Upper(hostName);
  if (names::IsValidLongName(hostName) && !table.taken.contains(upperHost)) {
    n.longName = hostName;
    if (names::IsValidShortName(upperHost)) n.alias = upperHost;
  }
  if (n.alias.empty()) {
    const names::AliasBasis basis = names::MakeAliasBasis(hostName);
    const std::string_view ownLong = n.longName.empty() ? std::string_view() : upperHost;
    // The lowest free tail, one tail length after the other (~1-~9, ~10-~99, ...). Bases
    // whose first alias of a length is the same share every alias of that length.
    for (unsigned first = 1; n.alias.empty(); first *= 10) {
      unsigned& next =
          table.nextTail.try_emplace(names::WithTail(basis, first), first).first->second;
      for (; next < first * 10; ++next) {
        std::string candidate = names::WithTail(basis, next);
        if (!table.taken.contains(candidate) && candidate != ownLong) {
          n.alias = std::move(candidate);
          n.aliasUnconverted = names::HoldsUnconverted(basis, next);
          ++next;
          break;
        }
      }
    }
  }
  if (n.longName.empty()) n.longName = n.alias;  // seen under its alias only
  Named& named = *table.byHost.emplace(hostName, std::move(n)).first;
  const Names& given = named.second;
  table.taken.emplace(
      given.longName == hostName ? std::move(upperHost) : names::Upper(given.longName), &named);
  table.taken.emplace(given.alias, &named);
  return named;
}

namespace {

// Alias `BASE~N.EXT` is free again: the search for a tail as long as N's may start at N. A
// counter back at the first tail of its length is the same as none, and goes.
void FreeTail(std::unordered_map<std::string, unsigned>& nextTail, const std::string& alias) {
  const std::string_view base = std::string_view(alias).substr(0, alias.find('.'));
  const size_t mark = base.rfind('~');
  if (mark == std::string_view::npos) return;
  const std::string_view digits = base.substr(mark + 1);
  if (digits.empty() || digits.front() == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  unsigned tail = 0;
  unsigned first = 1;
  for (const char d : digits) {
    tail = tail * 10 + static_cast<unsigned>(d - '0');
    first *= 10;
  }
  first /= 10;
  std::string key = alias;
  key.replace(mark + 1, digits.size(), std::to_string(first));
  const auto counter = nextTail.find(key);
  if (counter == nextTail.end()) return;
  counter->second = std::min(counter->second, tail);
  if (counter->second == first) nextTail.erase(counter);
}

}  // namespace

void Catalog::Release(const std::string& dir, NameTable& table, const Named& named) {
  const Names& n = named.second;
  for (const std::string& name : {names::Upper(n.longName), n.alias}) {
    const auto held = table.taken.find(name);
    if (held != table.taken.end() && held->second == &named) table.taken.erase(held);
  }
  FreeTail(table.nextTail, n.alias);
  if (n.kind == EntryKind::Directory) {
    // The tables of a directory that is gone, and of everything below it.
    const std::string path = ChildPath(dir, named.first);
    tables_.erase(path);
    const std::string below = path + "/";
    for (auto t = tables_.lower_bound(below); t != tables_.end() && t->first.starts_with(below);) {
      t = tables_.erase(t);
    }
  }
  table.byHost.erase(named.first);  // last: `named` goes with it
}

Catalog::Opened Catalog::Open(const std::string& dir, const HostDir& handle) {
  Opened opened;
  opened.dir = &handle;
  // A directory whose stamps do not follow its entries is read again at every call.
  if (const auto info = handle.Info(); info && info->timesTrackEntries) {
    opened.stamp = Stamp{info->volume, info->fileId, info->written, info->changed, true};
  }
  opened.seenAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const auto table = tables_.find(dir);
  if (table != tables_.end() && table->second.trusted && table->second.stamp == opened.stamp) {
    opened.current = &table->second;
  }
  return opened;
}

std::vector<DirEntry> Catalog::Read(const std::string& dir, Opened& opened) {
  ++reads_;
  std::optional<std::vector<std::string>> hostNames = opened.dir->ReadNames();
  if (!hostNames) {
    // A directory that cannot be read shows nothing and holds no names.
    tables_.erase(dir);
    return {};
  }
  std::vector<DirEntry> visible;
  std::vector<std::string> hidden;
  {
    visible.reserve(hostNames->size());
    for (std::string& host : *hostNames) {
      if (auto e = Inspect(dir, *opened.dir, host)) {
        visible.push_back(std::move(*e));
      } else {
        hidden.push_back(std::move(host));
      }
    }
  }
  NameTable& table = tables_[dir];
  const uint32_t read = ++table.reads;
  // Each entry's names, looked up once.
  std::vector<const Named*> given(visible.size(), nullptr);
  std::vector<size_t> fresh;
  for (size_t i = 0; i < visible.size(); ++i) {
    const auto known = table.byHost.find(visible[i].hostName);
    if (known != table.byHost.end()) {
      known->second.seen = read;
      known->second.kind = visible[i].kind;
      given[i] = &*known;
    } else {
      fresh.push_back(i);
    }
  }
  // Entries gone since the last read give their names back before new ones are named, as a
  // FAT disk gives a freed alias to the next entry that needs one.
  if (table.byHost.size() + fresh.size() > visible.size()) {
    for (auto it = table.byHost.begin(); it != table.byHost.end();) {
      const auto next = std::next(it);
      if (it->second.seen != read) Release(dir, table, *it);
      it = next;
    }
  }
  // Entries seen for the first time are named in listing order: directories, then files, by
  // host name. A host name that is a valid 8.3 name (but for its case) is its entry's own
  // before any alias is made, as a FAT disk never gives an existing short name to another
  // entry; of case twins, the first keeps it.
  SortDirectoriesFirst(fresh, [&](size_t i) {
    return std::pair<EntryKind, std::string_view>(visible[i].kind, visible[i].hostName);
  });
  table.byHost.reserve(table.byHost.size() + fresh.size());
  table.taken.reserve(table.taken.size() + 2 * fresh.size());
  std::vector<size_t> aliased;
  const auto name = [&](size_t i) {
    Named& named = Assign(table, visible[i].hostName, visible[i].kind);
    named.second.seen = read;
    given[i] = &named;
  };
  for (const size_t i : fresh) {
    const std::string& host = visible[i].hostName;
    const std::string upper = names::Upper(host);
    if (names::IsValidLongName(host) && names::IsValidShortName(upper) &&
        !table.taken.contains(upper)) {
      name(i);
    } else {
      aliased.push_back(i);
    }
  }
  for (const size_t i : aliased) name(i);
  for (size_t i = 0; i < visible.size(); ++i) {
    const Names& n = given[i]->second;
    visible[i].longName = n.longName;
    visible[i].alias = n.alias;
    visible[i].aliasUnconverted = n.aliasUnconverted;
  }
  // DOS order, starting from naming order when the whole directory is new (it is mostly the
  // final one already).
  std::vector<size_t> order;
  if (fresh.size() == visible.size()) {
    order = std::move(fresh);
  } else {
    order.resize(visible.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  }
  SortDirectoriesFirst(order, [&](size_t i) {
    return std::pair<EntryKind, std::string_view>(visible[i].kind, visible[i].longName);
  });
  std::vector<DirEntry> listed;
  listed.reserve(visible.size());
  table.order.clear();
  table.order.reserve(visible.size());
  for (const size_t i : order) {
    listed.push_back(std::move(visible[i]));
    table.order.push_back(given[i]);
  }
  table.hidden = std::move(hidden);
  table.stamp = opened.stamp;
  // A stamp that is older than the settle time when it was read tells any later change.
  std::chrono::nanoseconds settle = settle_;
  if (opened.stamp.modified.nanoseconds == 0 && opened.stamp.changed.nanoseconds == 0) {
    settle += CoarseStampGrain;
  }
  const auto last = std::max(SinceEpoch(opened.stamp.modified), SinceEpoch(opened.stamp.changed));
  table.trusted = opened.stamp.known && last + settle <= opened.seenAt;
  return listed;
}

std::optional<DirEntry> Catalog::Recheck(const std::string& dir, const Opened& opened,
                                         const Named& named) const {
  auto e = Inspect(dir, *opened.dir, named.first);
  if (!e || e->kind != named.second.kind) return std::nullopt;
  e->longName = named.second.longName;
  e->alias = named.second.alias;
  e->aliasUnconverted = named.second.aliasUnconverted;
  return e;
}

bool Catalog::StillHidden(const std::string& dir, const Opened& opened) const {
  for (const std::string& host : opened.current->hidden) {
    if (Inspect(dir, *opened.dir, host)) return false;
  }
  return true;
}

std::optional<std::vector<DirEntry>> Catalog::Relist(const std::string& dir, const Opened& opened) {
  if (!StillHidden(dir, opened)) return std::nullopt;
  const NameTable& table = *opened.current;
  std::vector<DirEntry> listed;
  listed.reserve(table.order.size());
  for (const Named* named : table.order) {
    auto e = Recheck(dir, opened, *named);
    if (!e) return std::nullopt;
    listed.push_back(std::move(*e));
  }
  return listed;
}

std::vector<DirEntry> Catalog::List(const std::string& dir, const HostDir& handle) {
  Opened opened = Open(dir, handle);
  if (opened.current) {
    if (auto listed = Relist(dir, opened)) return std::move(*listed);
  }
  return Read(dir, opened);
}

std::optional<DirEntry> Catalog::Find(const std::string& dir, const HostDir& handle,
                                      std::string_view dosName, NameForm form) {
  Opened opened = Open(dir, handle);
  if (const NameTable* table = opened.current) {
    const std::string upper = names::Upper(dosName);
    const auto held = table->taken.find(upper);
    if (held != table->taken.end() &&
        (form == NameForm::LongOrShort || held->second->second.alias == upper)) {
      if (auto e = Recheck(dir, opened, *held->second)) return e;
    } else if (StillHidden(dir, opened)) {
      return std::nullopt;  // no entry answers to it
    }
  }
  for (DirEntry& e : Read(dir, opened)) {
    if (names::EqualNoCase(e.alias, dosName) ||
        (form == NameForm::LongOrShort && names::EqualNoCase(e.longName, dosName))) {
      return std::move(e);
    }
  }
  return std::nullopt;
}

std::optional<DirEntry> Catalog::FindHost(const std::string& dir, const HostDir& handle,
                                          std::string_view hostName) {
  Opened opened = Open(dir, handle);
  if (const NameTable* table = opened.current) {
    const auto known = table->byHost.find(std::string(hostName));
    if (known != table->byHost.end()) {
      if (auto e = Recheck(dir, opened, *known)) return e;
    } else if (StillHidden(dir, opened)) {
      return std::nullopt;
    }
  }
  for (DirEntry& e : Read(dir, opened)) {
    if (e.hostName == hostName) return std::move(e);
  }
  return std::nullopt;
}

void Catalog::Changed(const std::string& dir) {
  if (const auto table = tables_.find(dir); table != tables_.end()) table->second.trusted = false;
}

size_t Catalog::NamesHeld() const {
  size_t held = tables_.size();
  for (const auto& [dir, t] : tables_) {
    held += t.byHost.size() + t.taken.size() + t.nextTail.size() + t.order.size() + t.hidden.size();
  }
  return held;
}

}  // namespace dskhub::pc::dos
