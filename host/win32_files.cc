// The Win32 host file system: directories open as handles, every entry reached with
// NtCreateFile relative to one (its RootDirectory, Windows' openat), so no checked path is ever
// handed back to Windows whole; reparse points (symbolic links, junctions) are opened as
// themselves and never followed here. Files are shared for reading, writing and deleting, so
// a rename or a removal works while another handle reads. No entry is made under a name Win32
// keeps for a device (CON, NUL.TXT), which other programs could not reach. Names are UTF-16 on
// the host and UTF-8 here (host/windows_text.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/native_files.h"
#include "host/windows_text.h"

namespace dskhub::host {
namespace {

using pc::HostAccess;
using pc::HostEntryInfo;
using pc::HostError;
using pc::HostIo;

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr int64_t UnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t FileTimeUnitsPerSecond = 10000000;
constexpr DWORD IoChunk = 1u << 30;
constexpr size_t ListingBuffer = 64 * 1024;

// ---- Names ---------------------------------------------------------------------------------

std::string ToUtf8(const wchar_t* text, size_t length) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string ToUtf8(const std::wstring& text) {
  return ToUtf8(text.data(), text.size());
}

std::optional<std::wstring> ToUtf16(const std::string& text) {
  const auto wide = Utf16FromUtf8(text);
  if (!wide) return std::nullopt;
  return std::wstring(wide->begin(), wide->end());
}

// A single component of a name, in UTF-16: never empty, ".", "..", a path (a separator), a
// drive or a stream (a colon), or a NUL.
std::optional<std::wstring> Component(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\0", 4)) != std::string::npos) {
    return std::nullopt;
  }
  return ToUtf16(name);
}

// A component for a new entry: one that Win32 would not take for a device.
std::optional<std::wstring> NewComponent(const std::string& name, HostError* error) {
  auto wide = Component(name);
  if (!wide) {
    *error = HostError::NotFound;
  } else if (IsWindowsDeviceName(std::u16string_view(
                 reinterpret_cast<const char16_t*>(wide->data()), wide->size()))) {
    *error = HostError::Denied;
    wide.reset();
  }
  return wide;
}

// ---- Errors --------------------------------------------------------------------------------

HostError FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return HostError::NotFound;
    case ERROR_DIRECTORY:
      return HostError::NotDirectory;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return HostError::Exists;
    case ERROR_DIR_NOT_EMPTY:
      return HostError::NotEmpty;
    case ERROR_TOO_MANY_OPEN_FILES:
      return HostError::TooManyOpen;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return HostError::NoSpace;
    default:
      return HostError::Denied;
  }
}

HostError FromStatus(NTSTATUS status) {
  return FromWin32(RtlNtStatusToDosError(status));
}

HostError LastError() {
  return FromWin32(GetLastError());
}

// ---- Handles and what they tell ------------------------------------------------------------

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (*this) CloseHandle(h_);
  }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (*this) CloseHandle(h_);
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens `name` (empty: the directory `dir` itself) relative to `dir`, never following a
// reparse point.
Handle OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG attributes,
                    ULONG disposition, ULONG options, HostError* error) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(
      &opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, ShareAll, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    if (error) *error = FromStatus(status);
    return Handle();
  }
  return Handle(opened);
}

pc::HostTime FromFileTime(int64_t fileTime) {
  const int64_t units = fileTime - UnixEpochInFileTime;
  int64_t seconds = units / FileTimeUnitsPerSecond;
  int64_t rest = units % FileTimeUnitsPerSecond;
  if (rest < 0) {
    rest += FileTimeUnitsPerSecond;
    --seconds;
  }
  return {seconds, static_cast<uint32_t>(rest * 100)};
}

// The entry is a symbolic link, a junction or another reparse point that names a place.
bool IsLink(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::optional<HostEntryInfo> InfoOf(HANDLE h, bool timesTrackEntries) {
  BY_HANDLE_FILE_INFORMATION file{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(h, &file) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  HostEntryInfo info;
  const DWORD attributes = file.dwFileAttributes;
  if (IsLink(h, attributes)) {
    info.kind = HostEntryInfo::Kind::Link;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = HostEntryInfo::Kind::Directory;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    info.kind = HostEntryInfo::Kind::File;
  }
  info.size = (uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
  info.created = FromFileTime(basic.CreationTime.QuadPart);
  info.accessed = FromFileTime(basic.LastAccessTime.QuadPart);
  info.written = FromFileTime(basic.LastWriteTime.QuadPart);
  info.changed = FromFileTime(basic.ChangeTime.QuadPart);
  // The read-only attribute of a directory means nothing to Windows (Explorer marks folders
  // with it): directories are always writable.
  if (info.IsDirectory()) {
    info.permissions = 0777;
  } else {
    info.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  }
  info.volume = file.dwVolumeSerialNumber;
  info.fileId = (uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
  info.timesTrackEntries = timesTrackEntries;
  return info;
}

DWORD AccessMask(HostAccess access) {
  switch (access) {
    case HostAccess::Read:
      return GENERIC_READ;
    case HostAccess::Write:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case HostAccess::ReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// NtSetInformationFile's classes, and its answer when a class is unknown to the system.
constexpr auto RenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto DispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr auto DispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr auto RenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG DispositionDelete = 0x1;
constexpr ULONG DispositionPosixSemantics = 0x2;
constexpr ULONG RenameReplaceIfExists = 0x1;
constexpr ULONG RenamePosixSemantics = 0x2;

bool Unknown(NTSTATUS status) {
  return status == static_cast<NTSTATUS>(0xC0000003L) ||  // STATUS_INVALID_INFO_CLASS
         status == static_cast<NTSTATUS>(0xC000000DL) ||  // STATUS_INVALID_PARAMETER
         status == static_cast<NTSTATUS>(0xC00000BBL) ||  // STATUS_NOT_SUPPORTED
         status == static_cast<NTSTATUS>(0xC0000002L);    // STATUS_NOT_IMPLEMENTED
}

NTSTATUS SetInformation(HANDLE h, void* info, size_t size, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(h, &io, info, static_cast<ULONG>(size), kind);
}

// Marks the entry open as `h` for removal, with POSIX semantics (the name goes at once) where
// Windows offers them.
HostError Dispose(HANDLE h) {
  ULONG posix = DispositionDelete | DispositionPosixSemantics;
  NTSTATUS status = SetInformation(h, &posix, sizeof posix, DispositionInformationEx);
  if (Unknown(status)) {
    BOOLEAN classic = TRUE;
    status = SetInformation(h, &classic, sizeof classic, DispositionInformation);
  }
  return NT_SUCCESS(status) ? HostError::None : FromStatus(status);
}

// Renames the entry open as `h` to `to` in the directory open as `into`: the new name is
// relative to that handle, never a path. The information's first word is the replace flag
// (a BOOLEAN) or, in the Ex form, the flags.
HostError RenameHandle(HANDLE h, HANDLE into, const std::wstring& to, bool replace) {
  const size_t bytes =
      offsetof(FILE_RENAME_INFORMATION, FileName) + (to.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = into;
  info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
  // Windows 10 and later: POSIX semantics replace a file even while others have it open.
  const ULONG flags = (replace ? RenameReplaceIfExists : 0) | RenamePosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  NTSTATUS status = SetInformation(h, info, bytes, RenameInformationEx);
  if (Unknown(status)) {
    const ULONG classic = replace ? 1 : 0;
    std::memcpy(buffer.data(), &classic, sizeof classic);
    status = SetInformation(h, info, bytes, RenameInformation);
  }
  return NT_SUCCESS(status) ? HostError::None : FromStatus(status);
}

// Where the reparse point open as `h` leads, if it is a link the DOS may chase.
std::optional<pc::HostLink> LinkOf(HANDLE h) {
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return std::nullopt;
  }
  return LinkFromReparse(std::span(buffer).first(got));
}

// ---- Files and directories ------------------------------------------------------------------

class Win32File : public pc::HostFile {
 public:
  explicit Win32File(Handle h) : h_(std::move(h)) {}

  HostIo Read(std::span<uint8_t> into) override {
    HostIo done;
    while (done.bytes < into.size()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(into.size() - done.bytes, IoChunk));
      if (!ReadFile(h_.get(), into.data() + done.bytes, ask, &n, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return {done.bytes, FromWin32(error)};
      }
      if (n == 0) break;
      done.bytes += n;
    }
    return done;
  }

  HostIo ReadAt(std::span<uint8_t> into, uint64_t offset) override {
    // A read at an offset moves a synchronous handle's position: it is put back.
    const auto position = Position();
    if (!position) return {0, LastError()};
    HostIo done;
    while (done.bytes < into.size()) {
      OVERLAPPED at{};
      const uint64_t from = offset + done.bytes;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(into.size() - done.bytes, IoChunk));
      if (!ReadFile(h_.get(), into.data() + done.bytes, ask, &n, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        done.error = FromWin32(error);
        break;
      }
      if (n == 0) break;
      done.bytes += n;
    }
    if (!Seek(*position) && done.error == HostError::None) done.error = LastError();
    return done;
  }

  HostIo Write(std::span<const uint8_t> data) override {
    HostIo done;
    while (done.bytes < data.size()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size() - done.bytes, IoChunk));
      if (!WriteFile(h_.get(), data.data() + done.bytes, ask, &n, nullptr)) {
        return {done.bytes, LastError()};
      }
      if (n == 0) return {done.bytes, HostError::NoSpace};
      done.bytes += n;
    }
    return done;
  }

  std::optional<uint64_t> Position() override {
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(h_.get(), LARGE_INTEGER{}, &at, FILE_CURRENT)) return std::nullopt;
    return static_cast<uint64_t>(at.QuadPart);
  }
  bool Seek(uint64_t position) override {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN);
  }
  HostError Truncate(uint64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (SetFileInformationByHandle(h_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      return HostError::None;
    }
    return LastError();
  }
  std::optional<HostEntryInfo> Info() const override { return InfoOf(h_.get(), true); }
  HostError SetPermissions(uint32_t permissions) override {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h_.get(), FileBasicInfo, &basic, sizeof basic)) {
      return LastError();
    }
    DWORD attributes = basic.FileAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if ((permissions & pc::permission::OwnerWrite) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    // Zero times stay as they are; no attribute at all is written as "normal".
    FILE_BASIC_INFO changed{};
    changed.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(h_.get(), FileBasicInfo, &changed, sizeof changed)) {
      return HostError::None;
    }
    return LastError();
  }
  HostError Sync() override { return FlushFileBuffers(h_.get()) ? HostError::None : LastError(); }

 private:
  Handle h_;
};

class Win32Dir : public pc::HostDir {
 public:
  // `timesTrackEntries`: the volume stamps a directory when its entries change (not FAT).
  Win32Dir(Handle h, bool timesTrackEntries)
      : h_(std::move(h)), timesTrackEntries_(timesTrackEntries) {}

  HANDLE get() const { return h_.get(); }

  pc::DirHandle Reopen() const override {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), h_.get(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    return std::make_unique<Win32Dir>(Handle(copy), timesTrackEntries_);
  }

  pc::DirHandle OpenDir(const std::string& name) const override {
    const auto wide = Component(name);
    if (!wide) return nullptr;
    Handle dir = OpenRelative(h_.get(), *wide, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN,
                              FILE_DIRECTORY_FILE, nullptr);
    if (!dir) return nullptr;
    // A junction or a link to a directory is not entered here: the DOS chases it itself.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        IsLink(dir.get(), tag.FileAttributes)) {
      return nullptr;
    }
    return std::make_unique<Win32Dir>(std::move(dir), timesTrackEntries_);
  }

  std::optional<HostEntryInfo> Info() const override {
    return InfoOf(h_.get(), timesTrackEntries_);
  }

  std::optional<HostEntryInfo> Stat(const std::string& name) const override {
    const Handle entry = OpenEntry(name, FILE_READ_ATTRIBUTES, 0, nullptr);
    if (!entry) return std::nullopt;
    return InfoOf(entry.get(), timesTrackEntries_);
  }

  std::optional<pc::HostLink> ReadLink(const std::string& name) const override {
    const Handle entry = OpenEntry(name, FILE_READ_ATTRIBUTES, 0, nullptr);
    if (!entry) return std::nullopt;
    return LinkOf(entry.get());
  }

  bool CanList() const override { return static_cast<bool>(OpenListing()); }

  std::optional<std::vector<std::string>> ReadNames() const override {
    const Handle listing = OpenListing();
    if (!listing) return std::nullopt;
    std::vector<std::string> names;
    std::vector<std::byte> buffer(ListingBuffer);
    for (bool first = true;; first = false) {
      const auto kind = first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
      if (!GetFileInformationByHandleEx(listing.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        if (GetLastError() == ERROR_NO_MORE_FILES) return names;
        return std::nullopt;
      }
      for (size_t at = 0;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        std::string name = ToUtf8(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != "." && name != "..") names.push_back(std::move(name));
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
      }
    }
  }

  pc::FileHandle OpenFile(const std::string& name, HostAccess access,
                          HostError* error) const override {
    return Regular(OpenEntry(name, AccessMask(access), FILE_NON_DIRECTORY_FILE, error), error);
  }

  pc::FileHandle CreateFile(const std::string& name, HostAccess access, uint32_t permissions,
                            HostError* error) const override {
    const auto wide = NewComponent(name, error);
    if (!wide) return nullptr;
    const ULONG attributes = (permissions & pc::permission::OwnerWrite) == 0
                                 ? FILE_ATTRIBUTE_READONLY
                                 : FILE_ATTRIBUTE_NORMAL;
    return Regular(OpenRelative(h_.get(), *wide, AccessMask(access), attributes, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE, error),
                   error);
  }

  HostError MakeDir(const std::string& name) const override {
    HostError error = HostError::None;
    const auto wide = NewComponent(name, &error);
    if (!wide) return error;
    const Handle made = OpenRelative(h_.get(), *wide, FILE_LIST_DIRECTORY, FILE_ATTRIBUTE_NORMAL,
                                     FILE_CREATE, FILE_DIRECTORY_FILE, &error);
    return made ? HostError::None : error;
  }

  HostError RemoveDir(const std::string& name) const override {
    HostError error = HostError::None;
    const Handle entry =
        OpenEntry(name, DELETE | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, &error);
    if (!entry) return error;
    const auto info = InfoOf(entry.get(), timesTrackEntries_);
    // A link to a directory is no directory to remove, as rmdir has it.
    if (!info || !info->IsDirectory()) return HostError::NotDirectory;
    return Dispose(entry.get());
  }

  HostError RemoveFile(const std::string& name) const override {
    HostError error = HostError::None;
    const Handle entry = OpenEntry(name, DELETE | FILE_READ_ATTRIBUTES, 0, &error);
    if (!entry) return error;
    const auto info = InfoOf(entry.get(), timesTrackEntries_);
    if (!info || info->IsDirectory()) return HostError::Denied;
    return Dispose(entry.get());
  }

  HostError Rename(const std::string& from, const pc::HostDir& into, const std::string& to,
                   bool replace) const override {
    HostError error = HostError::None;
    const auto wideTo = NewComponent(to, &error);
    if (!wideTo) return error;
    const Handle entry = OpenEntry(from, DELETE | FILE_READ_ATTRIBUTES, 0, &error);
    if (!entry) return error;
    return RenameHandle(entry.get(), static_cast<const Win32Dir&>(into).get(), *wideTo, replace);
  }

 private:
  // The entry `name` itself (a link or junction included), for `access`.
  Handle OpenEntry(const std::string& name, ACCESS_MASK access, ULONG options,
                   HostError* error) const {
    const auto wide = Component(name);
    if (!wide) {
      if (error) *error = HostError::NotFound;
      return Handle();
    }
    return OpenRelative(h_.get(), *wide, access, 0, FILE_OPEN, options, error);
  }

  // This directory again, for reading its entries.
  Handle OpenListing() const {
    return OpenRelative(h_.get(), std::wstring(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, 0, FILE_OPEN,
                        FILE_DIRECTORY_FILE, nullptr);
  }

  // The file open as `h` when it is a regular one; a link, a directory or a device is refused.
  static pc::FileHandle Regular(Handle h, HostError* error) {
    if (!h) return nullptr;
    const auto info = InfoOf(h.get(), true);
    if (!info || !info->IsFile()) {
      *error = HostError::Denied;
      return nullptr;
    }
    return std::make_unique<Win32File>(std::move(h));
  }

  Handle h_;
  bool timesTrackEntries_;
};

// `path` as an absolute link's text would name it: '/' between components, no "\\?\".
std::string LinkText(std::wstring path) {
  constexpr std::wstring_view Verbatim = L"\\\\?\\";
  if (path.starts_with(Verbatim)) path.erase(0, Verbatim.size());
  std::string text = ToUtf8(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // "C:/" keeps its separator; "C:/games/" does not.
  if (text.size() > 3 && text.back() == '/') text.pop_back();
  return text;
}

class Win32Files : public pc::HostFiles {
 public:
  std::optional<pc::HostRoot> OpenRoot(const std::filesystem::path& root) const override {
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(root, failed);
    if (failed) return std::nullopt;
    Handle dir(CreateFileW(absolute.c_str(),
                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION file{};
    if (!dir || !GetFileInformationByHandle(dir.get(), &file) ||
        (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    std::vector<std::string> names;
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetFinalPathNameByHandleW(dir.get(), final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) break;
      if (n < final.size()) {
        final.resize(n);
        names.push_back(LinkText(final));
        break;
      }
      final.resize(n + 1);
    }
    std::string given = LinkText(absolute.lexically_normal().wstring());
    if (names.empty() || given != names.front()) names.push_back(std::move(given));
    // FAT and exFAT leave a directory's stamps alone when its entries change.
    wchar_t system[MAX_PATH + 1] = {};
    bool tracks = true;
    if (GetVolumeInformationByHandleW(dir.get(), nullptr, 0, nullptr, nullptr, nullptr, system,
                                      MAX_PATH + 1)) {
      const std::wstring_view kind = system;
      tracks = kind != L"FAT" && kind != L"FAT32" && kind != L"exFAT";
    }
    return pc::HostRoot{std::make_unique<Win32Dir>(std::move(dir), tracks), std::move(names), true};
  }
};

}  // namespace

const pc::HostFiles& NativeFiles() {
  static const Win32Files files;
  return files;
}

}  // namespace dskhub::host
