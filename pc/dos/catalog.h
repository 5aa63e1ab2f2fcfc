// Catalog: the entries of one drive's host directories as DOS sees them. It decides which host
// entries are visible (regular files and directories, symlinks only when their target stays
// inside the root), gives each a long name and an 8.3 alias kept for the whole run, and lists
// them in DOS order. Owned by Drives; nothing else reads host directories.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dskhub::pc::dos {

// The host path of `name` inside canonical directory `dir`.
std::string HostChild(const std::string& dir, std::string_view name);

enum class EntryKind : uint8_t { File, Directory };

// How a DOS name is matched against entries: by long name or alias (long-filename calls), or
// by alias only (the classic calls, which know 8.3 names only).
enum class NameForm : uint8_t { LongOrShort, ShortOnly };

struct DirEntry {
  std::string hostName;
  std::string longName;
  std::string alias;  // 8.3, upper case
  EntryKind kind = EntryKind::File;
  std::string hostPath;    // the entry itself in its (canonical) directory
  std::string targetPath;  // canonical path of what it names; differs from hostPath for links
  struct stat info {};     // of the target

  // The find record leaves the short name empty when the long name is itself the 8.3 name.
  bool ShortFieldEmpty() const { return longName == alias; }
  uint8_t Attributes() const;
};

class Catalog {
 public:
  // `root` must be a canonical absolute path.
  explicit Catalog(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // True when canonical `path` is the root or lies below it.
  bool Within(std::string_view path) const;

  // The visible entries of canonical directory `dir`: directories first, then files, each by
  // long name case-insensitively. Entries seen for the first time get their names here.
  std::vector<DirEntry> List(const std::string& dir);
  // The entry named `dosName` (case-insensitively), if visible.
  std::optional<DirEntry> Find(const std::string& dir, std::string_view dosName, NameForm form);
  // The entry whose host name is exactly `hostName`, if visible.
  std::optional<DirEntry> FindHost(const std::string& dir, std::string_view hostName);

 private:
  struct Names {
    std::string longName;
    std::string alias;
  };
  // The names given out in one directory: per host name, and every long name and alias taken
  // (upper case), so no two entries answer to the same DOS name.
  struct NameTable {
    // Looked up by exact key only: hashed (names stay put when the table grows).
    std::unordered_map<std::string, Names> byHost;
    std::unordered_set<std::string> taken;
    // Per alias basis and tail length (by the basis's first alias of that length: ~1, ~10,
    // ~100, ...), the first tail of that length that may still be free: every lower one is
    // taken, and taken names stay taken, so the next search starts here.
    std::unordered_map<std::string, unsigned> nextTail;
  };

  // `hostName` in canonical directory `dir`, open as `dirFd`.
  std::optional<DirEntry> Inspect(const std::string& dir, int dirFd,
                                  const std::string& hostName) const;
  // Names `hostName`, new to `table`, and returns its names.
  static const Names& Assign(NameTable& table, const std::string& hostName);

  std::string root_;
  std::map<std::string, NameTable, std::less<>> tables_;
};

}  // namespace dskhub::pc::dos
