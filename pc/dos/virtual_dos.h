// VirtualDos: INT 21h as a Windows 95 DOS box offers it to the program, over host
// directories: long-filename open/create, find, delete, rename and directory calls, the
// classic handle, rename, current-directory and drive calls, with DOS's carry flag, AX and
// error codes. Installed in the Machine, which forwards the functions it does not answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos_path.h"
#include "pc/dos/drives.h"
#include "pc/dos/file_table.h"
#include "pc/dos/search_table.h"
#include "pc/dos_interface.h"
#include "pc/dos_observer.h"

namespace dskhub::pc::dos {

class VirtualDos : public DosServices {
 public:
  // C: is the working directory and the current drive. `files` reaches the host's folders.
  explicit VirtualDos(const HostFiles& files);
  // `currentDrive` 0 makes the first mapping current. Throws std::invalid_argument for a
  // root that is not a directory.
  VirtualDos(const HostFiles& files, std::vector<DriveMapping> drives, char currentDrive = 0);

  bool Int21(Registers& regs, Memory& memory) override;

  // Tells `observer` (nullptr: nobody) of every file operation from now on.
  void SetObserver(DosObserver* observer) { observer_ = observer; }

  // What is left open, for leak checks.
  size_t OpenHandleCount() const { return files_.OpenCount(); }
  size_t OpenSearchCount() const { return searches_.OpenCount(); }
  // The names and records the drives' catalogs hold, for memory checks.
  size_t NamesHeld() const;
  // How many times an image file was read, for tests.
  size_t ImageReads() const { return drives_.ImageReads(); }

 private:
  bool Dispatch(Registers& r, Memory& m);
  void Tell(DosOperation operation) const {
    if (observer_) observer_->Operation(operation);
  }
  // Tells of the call `asked` that failed with `error`, with the names as the program gave them.
  void TellFailure(const Registers& asked, const Memory& m, uint16_t error) const;
  // The drive's current directory as a DOS path ("D:/GAMES").
  std::string CurrentDosPath(int drive);
  void LongFilenameCall(Registers& r, Memory& m);
  // Drives and directories.
  void SelectDisk(Registers& r);
  void GetCurrentDir(Registers& r, Memory& m);
  void ChangeDir(Registers& r, Memory& m);
  void MakeDir(Registers& r, Memory& m);
  void RemoveDir(Registers& r, Memory& m);
  // Files.
  void OpenCreate(Registers& r, Memory& m);
  // Opens the file `ref` names inside an image for `file`'s access, or creates it (`result`
  // then Created); 0 or the DOS error.
  uint16_t OpenInImage(const EntryRef& ref, uint16_t wanted, OpenFile& file, uint16_t* result);
  // AccessDenied when the image `dir` is may not be changed: a read-only drive, image or
  // host file, or a damaged image; else 0.
  uint16_t RefuseImageWrites(const DirRef& dir) const;
  // Saves the closed file `file` into its image; 0 or the DOS error.
  uint16_t SaveIntoImage(const OpenFile& file);
  // The drive shows disk images as directories and PC64 containers by their data.
  bool ShowsContainers(int drive) const { return drives_.CatalogOf(drive).ShowsImages(); }
  void Read(Registers& r, Memory& m);
  void Write(Registers& r, Memory& m);
  void Close(Registers& r);
  void Delete(Registers& r, Memory& m);
  void Rename(Registers& r, Memory& m, NameForm form);
  // Searches.
  void FindFirst(Registers& r, Memory& m);
  void FindNext(Registers& r, Memory& m);
  void FindClose(Registers& r);
  std::vector<FoundEntry> Matches(const DirRef& dir, const std::string& pattern, uint8_t allowed,
                                  uint8_t required);

  // AccessDenied when `path` lies on a read-only drive, InvalidDrive when on none, else 0.
  uint16_t RefuseWrites(std::string_view path) const;
  // True when `target` is the drive's current directory or one above it.
  bool HoldsCurrentDir(int drive, const std::string& target);

  // The entry the last rename moved, as it was before: where, its host name and DOS names.
  struct MovedAside {
    int drive = 0;
    std::string dir;
    std::string hostName;
    std::string longName;
    std::string alias;
    std::optional<std::string> cbmName;  // inside an image: its CBM name
  };
  void RenameInImage(Registers& r, const EntryRef& from, const EntryRef& to, bool classic,
                     const std::optional<MovedAside>& aside);

  Drives drives_;
  FileTable files_;
  SearchTable searches_;
  std::optional<MovedAside> movedAside_;
  DosObserver* observer_ = nullptr;
};

// True when `file` starts with a PC64 container's header.
bool Pc64Data(HostFile& file);

// True when directory label `dir` is `path` or lies above it.
bool Contains(const std::string& dir, const std::string& path);

// Reads the zero-terminated name at `at`, at most `limit` bytes with the terminator; a name
// without a terminator within the limit is PathNotFound.
Resolved<std::string> ReadDosName(const Memory& memory, FarPtr at, size_t limit);

}  // namespace dskhub::pc::dos
