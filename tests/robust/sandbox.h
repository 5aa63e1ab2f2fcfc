// Sandbox: a temporary folder holding the served root with a small fixture tree (files, a
// subdirectory, symbolic links that point out of the root, in it and nowhere, where the host
// makes them) beside a sentinel tree that nothing the C64 sends may reach. TreeSnapshot records
// a tree entry by entry (links not followed) so tests can tell exactly what changed. Used by
// the robustness tests and the fuzz targets; no test framework here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_system.h"
#include "tests/support/temp_folder.h"

namespace dskhub::robust {

// One entry of a tree: a directory, a file with its content, or a link with its target.
struct TreeEntry {
  enum class Kind : uint8_t { Directory, File, Link, Other };
  Kind kind = Kind::Other;
  std::string content;  // file content, or the link's target
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// Every entry below a folder, by its path relative to that folder ("games/old.prg").
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot Snapshot(const std::filesystem::path& folder);
// The paths whose entry differs between the two snapshots (added, removed or changed).
std::vector<std::string> Differences(const TreeSnapshot& before, const TreeSnapshot& after);
// "a.prg, games/x" for messages.
std::string JoinPaths(const std::vector<std::string>& paths);

class Sandbox {
 public:
  // The marker every sentinel file holds; nothing the server sends may contain it.
  static constexpr const char* SentinelMarker = "SENTINEL-7f3a";

  Sandbox();

  const std::filesystem::path& container() const { return container_; }
  // The folder served as drive C:.
  std::filesystem::path root() const { return container_ / "root"; }
  // Outside the root: the sentinel tree, and a sibling whose name starts like the root's.
  std::filesystem::path sentinel() const { return container_ / "sentinel"; }
  std::filesystem::path lookalike() const { return container_ / "rootx"; }

  // Everything in the container but the served root, as it is now.
  TreeSnapshot Outside() const;
  // The served root as it is now.
  TreeSnapshot Inside() const { return Snapshot(root()); }

  // Writes a file below the root (creating its directories).
  void Put(const std::string& relative, const std::string& content) const;

  // The links the sandbox made below the root, by relative path: all of them on POSIX, on
  // Windows those the user may make, none under Wine.
  const std::vector<std::string>& links() const { return links_; }

  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

 private:
  void Populate();
  void Link(const std::filesystem::path& target, const std::string& relative,
            testing::LinkKind kind);

  testing::TempFolder folder_{"robust"};
  const std::filesystem::path& container_ = folder_.path();
  std::vector<std::string> links_;
};

}  // namespace dskhub::robust
