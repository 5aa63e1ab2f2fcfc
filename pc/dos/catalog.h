// Catalog: the entries of one drive's host directories as DOS sees them. It decides which host
// entries are visible (regular files and directories, symlinks only when their target stays
// inside the root), gives each a long name and an 8.3 alias kept while the entry exists, and
// lists them in DOS order. Each directory's names and order are kept between calls and read
// again when the server changed it or its time stamps moved; every entry's own data (size,
// times, mode, a link's target) is read afresh at every call. Directories are named by their
// canonical label below the root and read through handles of its HostTree. Owned by
// Drives; nothing else reads host directories.
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pc/dos/host_tree.h"
#include "pc/dos/images/cbm_image.h"

namespace dskhub::pc::dos {

// The label of the directory that holds label `path` ("" for an entry of the root).
std::string HostParent(std::string_view path);

enum class EntryKind : uint8_t { File, Directory };

// How a DOS name is matched against entries: by long name or alias (long-filename calls), or
// by alias only (the classic calls, which know 8.3 names only).
enum class NameForm : uint8_t { LongOrShort, ShortOnly };

struct DirEntry {
  std::string hostName;
  std::string longName;
  std::string alias;  // 8.3, upper case
  EntryKind kind = EntryKind::File;
  // Labels below the root, for comparisons only: the entry itself in its canonical
  // directory, and the canonical place of what it names, which differs for a link.
  std::string hostPath;
  std::string targetPath;
  HostEntryInfo info;  // of the target
  // The alias holds '_' for characters beyond 7-bit ASCII (which no OEM code page form has).
  bool aliasUnconverted = false;
  // A disk or tape image shown as a directory: its format.
  std::optional<images::Format> image;
  // A file inside an image: its place in the image's directory.
  std::optional<size_t> inImage;

  bool IsLink() const { return hostPath != targetPath; }
  // The find record leaves the short name empty when the long name is itself the 8.3 name.
  bool ShortFieldEmpty() const { return longName == alias; }
  uint8_t Attributes() const;
};

class Catalog {
 public:
  // A directory's time stamps tell its next change only once they are older than this: the
  // kernel stamps a change from a clock that lags by up to one tick, so a change made just
  // after a read may carry the very stamp the read saw. Stamps in whole seconds (a file
  // system without finer ones) wait two seconds more.
  static constexpr std::chrono::nanoseconds DefaultSettle = std::chrono::milliseconds(20);

  // `showImages`: host files that are disk or tape images are directories.
  explicit Catalog(HostTree tree, std::chrono::nanoseconds settle = DefaultSettle,
                   bool showImages = true)
      : tree_(std::move(tree)), settle_(settle), showImages_(showImages) {}

  bool ShowsImages() const { return showImages_; }

  const HostTree& tree() const { return tree_; }

  // The visible entries of directory `dir` (its canonical label), open as `handle`:
  // directories first, then files, each by long name case-insensitively. Entries seen for the
  // first time get their names here. Empty when the directory cannot be read.
  std::vector<DirEntry> List(const std::string& dir, const HostDir& handle);
  // The entry named `dosName` (case-insensitively), if visible.
  std::optional<DirEntry> Find(const std::string& dir, const HostDir& handle,
                               std::string_view dosName, NameForm form);
  // The entry whose host name is exactly `hostName`, if visible.
  std::optional<DirEntry> FindHost(const std::string& dir, const HostDir& handle,
                                   std::string_view hostName);

  // The server made, removed or renamed an entry in directory `dir` (its label): its next call
  // reads it again, whether or not its time stamps moved.
  void Changed(const std::string& dir);

  // The names and records held for all directories, for memory checks.
  size_t NamesHeld() const;
  // How many times a directory was read from the host, for tests.
  size_t Reads() const { return reads_; }

 private:
  struct Names {
    std::string longName;
    std::string alias;
    EntryKind kind = EntryKind::File;
    bool aliasUnconverted = false;
    uint32_t seen = 0;  // the read of its directory that last saw the entry
  };
  using Named = std::pair<const std::string, Names>;  // host name and names
  // What identifies a directory's state: the directory itself and its time stamps.
  struct Stamp {
    uint64_t volume = 0;
    uint64_t fileId = 0;
    HostTime modified, changed;
    bool known = false;
    bool operator==(const Stamp& other) const;
  };
  // The names given out in one directory: per host name, and every long name and alias taken
  // (upper case) with the entry holding it, so no two entries answer to the same DOS name.
  // Names are held while their entry is visible; a vanished entry's names are free again.
  struct NameTable {
    // Looked up by exact key only: hashed (names stay put when the table grows).
    std::unordered_map<std::string, Names> byHost;
    std::unordered_map<std::string, const Named*> taken;
    // Per alias basis and tail length (by the basis's first alias of that length: ~1, ~10,
    // ~100, ...), the first tail of that length that may still be free: every lower one is
    // taken. A freed alias moves it back; at the first tail the counter goes.
    std::unordered_map<std::string, unsigned> nextTail;
    // The directory as last read: its visible entries in DOS order, the host names it does
    // not show (checked again at each listing: a link's target may come back), its stamp.
    std::vector<const Named*> order;
    std::vector<std::string> hidden;
    Stamp stamp;
    // The stamp was settled at the read and the server has changed nothing since: while the
    // stamp stays the same, the names and order above are the directory's.
    bool trusted = false;
    uint32_t reads = 0;
  };
  // A directory asked about by a call: its handle (the caller's), its stamp, and its table
  // when that still tells the directory's entries.
  struct Opened {
    const HostDir* dir = nullptr;
    Stamp stamp;
    std::chrono::nanoseconds seenAt{};  // when the stamp was taken, since the epoch
    NameTable* current = nullptr;
  };

  // `hostName` in directory `dir`, open as `handle`.
  std::optional<DirEntry> Inspect(const std::string& dir, const HostDir& handle,
                                  const std::string& hostName) const;
  // Names `hostName`, new to `table`, and returns its names.
  static Named& Assign(NameTable& table, const std::string& hostName, EntryKind kind);
  // Frees the names of `named` in `table`, and forgets the tables below it when it was a
  // directory of `dir`.
  void Release(const std::string& dir, NameTable& table, const Named& named);

  Opened Open(const std::string& dir, const HostDir& handle);
  // Reads `dir` from the host, renames what changed and keeps the result.
  std::vector<DirEntry> Read(const std::string& dir, Opened& opened);
  // The entries of `opened.current`, each inspected again; nothing when one of them is no
  // longer what the table holds (then the directory is read again).
  std::optional<std::vector<DirEntry>> Relist(const std::string& dir, const Opened& opened);
  // True when no entry that `opened.current` does not show has become visible since.
  bool StillHidden(const std::string& dir, const Opened& opened) const;
  // `named`, inspected again, if it is still what the table holds.
  std::optional<DirEntry> Recheck(const std::string& dir, const Opened& opened,
                                  const Named& named) const;

  HostTree tree_;
  std::chrono::nanoseconds settle_;
  bool showImages_ = true;
  std::map<std::string, NameTable, std::less<>> tables_;
  size_t reads_ = 0;
};

}  // namespace dskhub::pc::dos
