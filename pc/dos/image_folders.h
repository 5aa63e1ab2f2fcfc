// ImageFolders: the disk and tape images a drive shows as directories. An image is read whole
// from its host file when it is entered and kept while it is in use; each later entering
// compares the host file's size, change time and identity and reads it again only when one
// changed. Its files get DOS names once, when it is read: the CBM name as a long name, an 8.3
// alias as a host name gets one, and the second of two files that meet in one name is seen
// under its alias. Owned by Drives.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/catalog.h"
#include "pc/dos/images/cbm_image.h"

namespace dskhub::pc::dos {

// An image as a directory: its contents, its files' DOS names in the disk's order, and the
// host file's status when it was read.
struct ImageFolder {
  struct Named {
    std::string longName;
    std::string alias;
    bool aliasUnconverted = false;
  };
  images::Image image;
  std::vector<Named> names;  // one per image.Files() entry
  HostEntryInfo info;

  // File `index` as a directory entry of directory label `dir`; read-only when the image or
  // the drive is.
  DirEntry Entry(const std::string& dir, size_t index, bool readOnlyDrive) const;
  // The image cannot be written: a tape, or a host file without write permission.
  bool ReadOnly() const;
  // The file named `dosName` (by long name or alias, as `form` allows).
  std::optional<size_t> Find(std::string_view dosName, NameForm form) const;
  // The file whose CBM name is `cbmName`, letters of either case as one.
  std::optional<size_t> FindCbm(std::string_view cbmName) const;
};

class ImageFolders {
 public:
  // Images kept at once; one entered after them takes the place of the one unused longest.
  static constexpr size_t Held = 8;

  // The image at label `path`, open as `file` (null when it could not be opened), in `format`;
  // null when it cannot be read as one.
  std::shared_ptr<const ImageFolder> Enter(const std::string& path, HostFile* file,
                                           images::Format format);
  // Writes `image` as the new content of the image file `hostName` in directory `folder`
  // (the image at label `path`, now held as `old`): a whole new file beside it, synced and
  // renamed over it, with its permissions. The held image then is the new one; null (with
  // `error` set) when it could not be written, the old file left as it was.
  std::shared_ptr<const ImageFolder> Store(const std::string& path, const HostDir& folder,
                                           const std::string& hostName, images::Image image,
                                           const ImageFolder& old, HostError* error);
  // How many times an image file was read, for tests.
  size_t Reads() const { return reads_; }

 private:
  std::list<std::pair<std::string, std::shared_ptr<const ImageFolder>>> held_;  // latest first
  size_t reads_ = 0;
};

}  // namespace dskhub::pc::dos
