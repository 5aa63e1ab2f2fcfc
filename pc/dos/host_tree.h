// HostTree: a served folder as the virtual DOS asks the host about it. The root is opened
// once; every place below it is reached from that handle one component at a time, each
// directory opened without following a link, and a link is followed here, component by
// component, only while it stays below the root. Paths in this interface are labels below
// the root ("games/old", "" for the root itself) and are never handed to the host whole, so
// a host process that swaps a directory for a link between two calls leads nowhere outside.
// Owned by a drive's Catalog; the DOS calls act on the handles it hands out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host_files.h"

namespace dskhub::pc::dos {

// The label of `name` in directory `dir`: "games" and "x" give "games/x", "" and "x" give "x".
std::string ChildPath(std::string_view dir, std::string_view name);

// Where a link leads: the canonical label of what it names, and that entry's status.
struct LinkTarget {
  std::string path;
  HostEntryInfo info;
};

class HostTree {
 public:
  // A link chain longer than this leads nowhere, as the kernel's limit has it.
  static constexpr int MaxLinks = 40;

  // Throws std::invalid_argument when `root` is not a directory that `files` can open.
  HostTree(const HostFiles& files, const std::filesystem::path& root);

  // Directory `path`, a canonical label (no links on the way), opened from the root without
  // following any link; null when it cannot be reached so.
  DirHandle OpenDir(std::string_view path) const;
  // File `path`, a canonical label, opened for `access` the same way, the file included.
  FileHandle Open(std::string_view path, HostAccess access, HostError* error) const;
  // Follows link `name` in directory `dir` (open as `dirHandle`) and the links its target
  // passes through, relative ones from their own directory and absolute ones only when they
  // name a place below the root; nullopt when the chain leaves the root (`..` above it
  // included), leads nowhere or holds more than MaxLinks links.
  std::optional<LinkTarget> FollowLink(std::string_view dir, const HostDir& dirHandle,
                                       std::string_view name) const;

 private:
  // The label below the root of absolute `path`, when it names a place there.
  std::optional<std::string> BelowRoot(std::string_view path) const;

  HostRoot root_;
};

}  // namespace dskhub::pc::dos
