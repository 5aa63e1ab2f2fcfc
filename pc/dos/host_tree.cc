#include "pc/dos/host_tree.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace dskhub::pc::dos {
namespace {

// The components of `path` split at '/', empty ones kept: a trailing '/' asks for a
// directory.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t slash = path.find('/', begin);
    if (slash == std::string_view::npos) {
      parts.emplace_back(path.substr(begin));
      return parts;
    }
    parts.emplace_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
}

// Puts the components of `path` in front of what `pending` still holds (its back is next).
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts = Split(path);
  pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()),
                 std::make_move_iterator(parts.rend()));
}

std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path = ChildPath(path, part);
  return path;
}

bool StartsWith(std::string_view text, std::string_view prefix, bool ignoreCase) {
  if (text.size() < prefix.size()) return false;
  if (!ignoreCase) return text.starts_with(prefix);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

std::string ChildPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());  // one allocation
  path.append(dir);
  if (!path.empty()) path.push_back('/');
  return path.append(name);
}

HostTree::HostTree(const HostFiles& files, const std::filesystem::path& root) {
  auto opened = files.OpenRoot(root);
  if (!opened || !opened->dir) throw std::invalid_argument("not a directory: " + root.string());
  root_ = std::move(*opened);
}

DirHandle HostTree::OpenDir(std::string_view path) const {
  DirHandle dir = root_.dir->Reopen();
  size_t begin = 0;
  while (dir && begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    dir = dir->OpenDir(std::string(path.substr(begin, end - begin)));
    begin = end + 1;
  }
  return dir;
}

FileHandle HostTree::Open(std::string_view path, HostAccess access, HostError* error) const {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const DirHandle parent = OpenDir(dir);
  if (!parent) {
    *error = HostError::NotFound;
    return nullptr;
  }
  return parent->OpenFile(name, access, error);
}

std::optional<std::string> HostTree::BelowRoot(std::string_view path) const {
  const bool ignoreCase = root_.namesIgnoreCase;
  for (const std::string& root : root_.names) {
    if (root.empty() || !StartsWith(path, root, ignoreCase)) continue;
    if (path.size() == root.size()) return std::string();
    if (root.back() == '/') return std::string(path.substr(root.size()));
    if (path[root.size()] == '/') return std::string(path.substr(root.size() + 1));
  }
  return std::nullopt;
}

std::optional<LinkTarget> HostTree::FollowLink(std::string_view dir, const HostDir& dirHandle,
                                               std::string_view name) const {
  // The directory reached, as components below the root.
  std::vector<std::string> place = Split(dir);
  std::erase(place, std::string());
  DirHandle owned;
  const HostDir* current = &dirHandle;
  const auto reopen = [&] {
    owned = OpenDir(Join(place));
    current = owned.get();
    return owned != nullptr;
  };
  std::vector<std::string> pending{std::string(name)};
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (place.empty()) return std::nullopt;  // never above the root
      place.pop_back();
      if (!reopen()) return std::nullopt;
      continue;
    }
    auto info = current->Stat(part);
    if (!info) return std::nullopt;
    if (info->IsLink()) {
      auto target = current->ReadLink(part);
      if (!target || target->path.empty() || ++links > MaxLinks) return std::nullopt;
      if (target->absolute) {
        auto below = BelowRoot(target->path);
        if (!below) return std::nullopt;
        place.clear();
        if (!reopen()) return std::nullopt;
        target->path = std::move(*below);
      }
      PushComponents(target->path, pending);
      continue;
    }
    if (pending.empty()) {
      place.push_back(part);
      return LinkTarget{Join(place), *info};
    }
    if (!info->IsDirectory()) return std::nullopt;
    DirHandle next = current->OpenDir(part);
    if (!next) return std::nullopt;
    owned = std::move(next);
    current = owned.get();
    place.push_back(part);
  }
  // The target ended in a directory: "." or "..", or a trailing '/'.
  auto info = current->Info();
  if (!info) return std::nullopt;
  return LinkTarget{Join(place), *info};
}

}  // namespace dskhub::pc::dos
