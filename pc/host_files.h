// HostFiles: the host's file system as the virtual DOS reaches it, through handles only. A
// served folder is opened once as a HostDir; every place below it is reached from an open
// directory one name at a time (the openat of POSIX, a handle-relative open on Windows), a
// name is one component and never a path, and nothing here follows a link by itself: the DOS
// reads a link's text and chases it through these same calls while it stays inside the
// folder. Implemented per platform in host/ (POSIX and Win32) and handed to the virtual DOS
// where the program is put together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dskhub::pc {

// Why a host call failed, in the few kinds the DOS tells apart.
enum class HostError : uint8_t {
  None,
  NotFound,      // no such entry
  NotDirectory,  // a component on the way is no directory
  Exists,        // the name is taken
  NotEmpty,      // a directory to remove holds entries
  TooManyOpen,   // the process or system is out of handles
  NoSpace,       // the disk is full
  Denied,        // anything else: permissions, sharing, a kind of entry refused
};

// Permission bits as POSIX has them; on Windows the owner's write bit stands for the absence
// of the read-only attribute.
namespace permission {
inline constexpr uint32_t OwnerRead = 0400;
inline constexpr uint32_t OwnerWrite = 0200;
inline constexpr uint32_t AnyWrite = 0222;
inline constexpr uint32_t All = 07777;
}  // namespace permission

// A point in time: seconds since 1970-01-01 UTC and the nanoseconds of that second.
struct HostTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const HostTime&, const HostTime&) = default;
};

// What the DOS asks about an entry: never the entry a link names, the link itself.
struct HostEntryInfo {
  enum class Kind : uint8_t { File, Directory, Link, Other };
  Kind kind = Kind::Other;
  uint64_t size = 0;
  // Created, last read, last written, and last changed in any way (contents, name, metadata):
  // the last two move when a directory's entries change.
  HostTime created, accessed, written, changed;
  uint32_t permissions = 0;  // permission:: bits
  // Which file this is: the same pair is the same file for as long as it exists.
  uint64_t volume = 0;
  uint64_t fileId = 0;
  // A directory's written and changed times move whenever its entries change (not on FAT).
  bool timesTrackEntries = true;

  bool IsFile() const { return kind == Kind::File; }
  bool IsDirectory() const { return kind == Kind::Directory; }
  bool IsLink() const { return kind == Kind::Link; }
  bool Writable() const { return (permissions & permission::OwnerWrite) != 0; }
};

// The outcome of a read or a write: the bytes moved, and why fewer than asked when an error
// stopped it. A read that meets the end of the file is no error.
struct HostIo {
  size_t bytes = 0;
  HostError error = HostError::None;
};

enum class HostAccess : uint8_t { Read, Write, ReadWrite };

// An open regular file with a position, as a DOS handle uses it.
class HostFile {
 public:
  virtual ~HostFile() = default;
  // Reads at the position until `into` is full or the file ends, and moves the position on.
  virtual HostIo Read(std::span<uint8_t> into) = 0;
  // Reads at `offset` until `into` is full or the file ends; the position stays.
  virtual HostIo ReadAt(std::span<uint8_t> into, uint64_t offset) = 0;
  // Writes all of `data` at the position, moving it on; a full disk stops it with NoSpace.
  virtual HostIo Write(std::span<const uint8_t> data) = 0;
  virtual std::optional<uint64_t> Position() = 0;
  virtual bool Seek(uint64_t position) = 0;
  // Sets the file's length; the position stays.
  virtual HostError Truncate(uint64_t length) = 0;
  virtual std::optional<HostEntryInfo> Info() const = 0;
  virtual HostError SetPermissions(uint32_t permissions) = 0;
  // Puts the file's data on the disk.
  virtual HostError Sync() = 0;
};

// Where a link leads, as its text has it: '/' separates its components; an absolute one
// names a place from the host's root ("/srv/c64/x", "C:/c64/x") and only means something when
// it lies in a served folder.
struct HostLink {
  std::string path;
  bool absolute = false;
};

// An open directory. `name` arguments are single components of the host's own names (UTF-8),
// neither empty nor "." nor "..", and are never followed when they are links.
class HostDir {
 public:
  virtual ~HostDir() = default;
  // Another handle on this same directory.
  virtual std::unique_ptr<HostDir> Reopen() const = 0;
  // The directory `name`; null when it is none (a link to one included) or cannot be opened.
  virtual std::unique_ptr<HostDir> OpenDir(const std::string& name) const = 0;
  virtual std::optional<HostEntryInfo> Info() const = 0;
  virtual std::optional<HostEntryInfo> Stat(const std::string& name) const = 0;
  virtual std::optional<HostLink> ReadLink(const std::string& name) const = 0;
  // True when the directory's entries may be read, and entries in it opened.
  virtual bool CanList() const = 0;
  // The names of its entries without "." and ".."; nullopt when it cannot be read.
  virtual std::optional<std::vector<std::string>> ReadNames() const = 0;
  // Opens the regular file `name`, at position 0, shared so that others may read, write,
  // rename and remove it meanwhile; anything else (a directory, a device, a link) is Denied.
  virtual std::unique_ptr<HostFile> OpenFile(const std::string& name, HostAccess access,
                                             HostError* error) const = 0;
  // Creates the regular file `name`, which must not exist yet, with `permissions` (less what
  // the host masks off).
  virtual std::unique_ptr<HostFile> CreateFile(const std::string& name, HostAccess access,
                                               uint32_t permissions, HostError* error) const = 0;
  virtual HostError MakeDir(const std::string& name) const = 0;
  virtual HostError RemoveDir(const std::string& name) const = 0;
  // Removes the file (or link) `name`.
  virtual HostError RemoveFile(const std::string& name) const = 0;
  // Renames `from` to `to` in directory `into` (of the same HostFiles). Without `replace` an
  // entry that holds `to` is never replaced (Exists); with it a file there is.
  virtual HostError Rename(const std::string& from, const HostDir& into, const std::string& to,
                           bool replace) const = 0;
};

using DirHandle = std::unique_ptr<HostDir>;
using FileHandle = std::unique_ptr<HostFile>;

// A served folder, open.
struct HostRoot {
  DirHandle dir;
  // The absolute texts that name the folder, as HostLink's absolute paths would ('/'
  // separated, no trailing '/' but for a root of its own): its canonical path and the one
  // it was given.
  std::vector<std::string> names;
  // The host compares names without regard to letter case (ASCII letters, at least).
  bool namesIgnoreCase = false;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The folder at `path`; nullopt when it is not a directory that can be opened.
  virtual std::optional<HostRoot> OpenRoot(const std::filesystem::path& path) const = 0;
};

}  // namespace dskhub::pc
