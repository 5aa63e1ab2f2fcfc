// Drives: the drive letters of the virtual DOS over host directories, the current drive and
// each drive's current directory, and the resolution of DOS paths (X:, \ or /, . and ..) into
// host entries that never lie outside the drive's root: each directory on the way is opened
// from the one before it, so the DOS calls act on handles, never on path strings.
// Owned by VirtualDos.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/catalog.h"
#include "pc/dos/image_folders.h"

namespace dskhub::pc::dos {

struct DriveMapping {
  char letter = 'C';
  std::filesystem::path root;
  bool readOnly = false;
  std::string label;           // volume label shown in the root listing; empty for none
  bool imagesAsFiles = false;  // disk and tape images are plain files, not directories
};

// A directory reached by a path: its place below the drive's root, by host and by 8.3 names.
struct DirRef {
  int drive = 0;
  std::vector<std::string> hostDirs;
  std::vector<std::string> shortDirs;
  std::string path;  // canonical label below the root ("" for the root): keys and comparisons
  DirHandle dir;     // the directory
  DirHandle parent;  // the directory holding its entry hostDirs.back(); none for the root
  // Inside a disk or tape image: the image, and its host file's name in `dir`, the folder
  // that holds it (the same as parent's unless the image was reached through a link).
  std::shared_ptr<const ImageFolder> image;
  std::string imageHostName;
  bool IsRoot() const { return hostDirs.empty(); }
};

// The last component of a path in its directory, and the entry it names if there is one.
struct EntryRef {
  DirRef parent;
  std::string name;
  std::optional<DirEntry> entry;
};

// A value or the DOS error code that stands in its place.
template <class T>
struct Resolved {
  uint16_t error = 0;
  T value{};
  bool ok() const { return error == 0; }
  static Resolved Fail(uint16_t code) { return {code, {}}; }
};

class Drives {
 public:
  // Throws std::invalid_argument when a root is not a directory or a letter is mapped twice.
  Drives(const HostFiles& files, std::vector<DriveMapping> mappings, char currentLetter);

  int current() const { return current_; }
  bool IsMapped(int drive) const;
  void Select(int drive) { current_ = drive; }
  bool ReadOnly(int drive) const { return Get(drive).mapping.readOnly; }
  const std::string& Label(int drive) const { return Get(drive).mapping.label; }
  Catalog& CatalogOf(int drive) { return Get(drive).catalog; }
  const Catalog& CatalogOf(int drive) const { return Get(drive).catalog; }

  // The drive's current directory, walked again from the root (it may have vanished).
  Resolved<DirRef> CurrentDir(int drive);
  // The current directory in 8.3 form without drive and leading backslash ("GAMES\OLD").
  std::string ShortCurrentDir(int drive) const;
  void SetCurrentDir(const DirRef& dir);

  // The drive `path` lies on (its X: prefix, else the current drive); -1 when not mapped.
  int DriveOf(std::string_view path) const;
  // `path` names a directory. A trailing separator is allowed.
  Resolved<DirRef> ResolveDir(std::string_view path, NameForm form);
  // `path` names an entry that may or may not exist in an existing directory.
  Resolved<EntryRef> ResolveEntry(std::string_view path, NameForm form);
  // Splits at the last separator for searches: the directory part and the pattern.
  Resolved<DirRef> ResolvePatternDir(std::string_view path, std::string* pattern);

  // The directory `hostDirs` names on `drive` by host names, walked again from the root.
  Resolved<DirRef> ReopenDir(int drive, const std::vector<std::string>& hostDirs);
  // Writes `image` as the new content of the image `dir` is, which held `old`; 0 or the DOS
  // error. The image is not changed when it fails.
  uint16_t StoreImage(const DirRef& dir, images::Image image);

  // Opens the file `ref` found for `access`, following a link only to where it was found to
  // lead, and never to anything that took its place since.
  FileHandle OpenEntry(const EntryRef& ref, HostAccess access, HostError* error) const;

  // How many times an image file was read, for tests.
  size_t ImageReads() const { return images_.Reads(); }

 private:
  struct Drive {
    DriveMapping mapping;
    Catalog catalog;
    std::vector<std::string> currentHost;
    std::vector<std::string> currentShort;
  };
  struct Parsed {
    int drive = 0;
    bool absolute = false;
    std::vector<std::string_view> parts;
  };

  // One step of a walk: a DOS name, or a host name of the stored current directory.
  struct Step {
    std::string_view name;
    bool host = false;
  };

  Drive& Get(int drive) { return drives_[static_cast<size_t>(drive)].value(); }
  const Drive& Get(int drive) const { return drives_[static_cast<size_t>(drive)].value(); }
  Resolved<Parsed> Parse(std::string_view path) const;
  Resolved<DirRef> Walk(const Parsed& parsed, NameForm form);
  Resolved<DirRef> WalkSteps(int drive, const std::vector<Step>& steps, NameForm form);
  // Enters the image `e` names in `ref`'s directory: `ref` becomes the image.
  bool EnterImage(Drive& d, const DirEntry& e, DirRef& ref);

  std::vector<std::optional<Drive>> drives_;
  ImageFolders images_;
  int current_ = 0;
};

}  // namespace dskhub::pc::dos
