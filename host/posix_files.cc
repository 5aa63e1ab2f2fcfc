#include "host/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "host/native_files.h"

namespace dskhub::host {
namespace {

using pc::HostAccess;
using pc::HostEntryInfo;
using pc::HostError;
using pc::HostIo;

constexpr int DirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A FIFO or device in a served folder must not block the open: it is refused after it.
constexpr int FileFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr mode_t NewDirectoryMode = 0777;
constexpr mode_t PlaceholderMode = 0700;

HostError FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return HostError::NotFound;
    case ENOTDIR:
      return HostError::NotDirectory;
    case EEXIST:
      return HostError::Exists;
    case ENOTEMPTY:
      return HostError::NotEmpty;
    case EMFILE:
    case ENFILE:
      return HostError::TooManyOpen;
    case ENOSPC:
      return HostError::NoSpace;
    default:
      return HostError::Denied;
  }
}

HostError Outcome(int result) {
  return result == 0 ? HostError::None : FromErrno(errno);
}

pc::HostTime ToTime(const timespec& t) {
  return {static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec)};
}

HostEntryInfo ToInfo(const struct stat& s) {
  HostEntryInfo info;
  if (S_ISREG(s.st_mode)) {
    info.kind = HostEntryInfo::Kind::File;
  } else if (S_ISDIR(s.st_mode)) {
    info.kind = HostEntryInfo::Kind::Directory;
  } else if (S_ISLNK(s.st_mode)) {
    info.kind = HostEntryInfo::Kind::Link;
  }
  info.size = static_cast<uint64_t>(s.st_size);
  // POSIX keeps no creation time: the find record has carried the status change time.
  info.created = ToTime(s.st_ctim);
  info.accessed = ToTime(s.st_atim);
  info.written = ToTime(s.st_mtim);
  info.changed = ToTime(s.st_ctim);
  info.permissions = static_cast<uint32_t>(s.st_mode) & pc::permission::All;
  info.volume = static_cast<uint64_t>(s.st_dev);
  info.fileId = static_cast<uint64_t>(s.st_ino);
  return info;
}

std::optional<HostEntryInfo> StatOf(int fd) {
  struct stat s {};
  if (fstat(fd, &s) != 0) return std::nullopt;
  return ToInfo(s);
}

int OpenFlags(HostAccess access) {
  switch (access) {
    case HostAccess::Read:
      return O_RDONLY;
    case HostAccess::Write:
      return O_WRONLY;
    case HostAccess::ReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

class PosixFile : public pc::HostFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  HostIo Read(std::span<uint8_t> into) override {
    HostIo done;
    while (done.bytes < into.size()) {
      const ssize_t n = read(fd_, into.data() + done.bytes, into.size() - done.bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done.bytes, FromErrno(errno)};
      if (n == 0) break;
      done.bytes += static_cast<size_t>(n);
    }
    return done;
  }

  HostIo ReadAt(std::span<uint8_t> into, uint64_t offset) override {
    HostIo done;
    while (done.bytes < into.size()) {
      const ssize_t n = pread(fd_, into.data() + done.bytes, into.size() - done.bytes,
                              static_cast<off_t>(offset + done.bytes));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done.bytes, FromErrno(errno)};
      if (n == 0) break;
      done.bytes += static_cast<size_t>(n);
    }
    return done;
  }

  HostIo Write(std::span<const uint8_t> data) override {
    HostIo done;
    while (done.bytes < data.size()) {
      const ssize_t n = write(fd_, data.data() + done.bytes, data.size() - done.bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done.bytes, FromErrno(errno)};
      if (n == 0) return {done.bytes, HostError::NoSpace};
      done.bytes += static_cast<size_t>(n);
    }
    return done;
  }

  std::optional<uint64_t> Position() override {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    return static_cast<uint64_t>(at);
  }
  bool Seek(uint64_t position) override {
    return lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
  }
  HostError Truncate(uint64_t length) override {
    return Outcome(ftruncate(fd_, static_cast<off_t>(length)));
  }
  std::optional<HostEntryInfo> Info() const override { return StatOf(fd_); }
  HostError SetPermissions(uint32_t permissions) override {
    return Outcome(fchmod(fd_, static_cast<mode_t>(permissions)));
  }
  HostError Sync() override { return Outcome(fsync(fd_)); }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

class PosixDir : public pc::HostDir {
 public:
  explicit PosixDir(int fd) : fd_(fd) {}
  ~PosixDir() override { close(fd_); }
  PosixDir(const PosixDir&) = delete;
  PosixDir& operator=(const PosixDir&) = delete;

  // An open directory from `fd`; null when `fd` is invalid.
  static std::unique_ptr<PosixDir> From(int fd) {
    return fd < 0 ? nullptr : std::make_unique<PosixDir>(fd);
  }

  pc::DirHandle Reopen() const override { return From(fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }
  pc::DirHandle OpenDir(const std::string& name) const override {
    return From(openat(fd_, name.c_str(), DirFlags));
  }
  std::optional<HostEntryInfo> Info() const override { return StatOf(fd_); }
  std::optional<HostEntryInfo> Stat(const std::string& name) const override {
    struct stat s {};
    if (fstatat(fd_, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return ToInfo(s);
  }
  std::optional<pc::HostLink> ReadLink(const std::string& name) const override {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(fd_, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    const bool absolute = !target.empty() && target.front() == '/';
    return pc::HostLink{std::move(target), absolute};
  }
  bool CanList() const override {
    // Opening "." needs search permission as well as read permission.
    const int readable = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return false;
    close(readable);
    return true;
  }
  std::optional<std::vector<std::string>> ReadNames() const override {
    const int readable = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> d(fdopendir(readable));
    if (!d) {
      close(readable);
      return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d.get())) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
  }
  pc::FileHandle OpenFile(const std::string& name, HostAccess access,
                          HostError* error) const override {
    return Regular(openat(fd_, name.c_str(), OpenFlags(access) | FileFlags), error);
  }
  pc::FileHandle CreateFile(const std::string& name, HostAccess access, uint32_t permissions,
                            HostError* error) const override {
    return Regular(openat(fd_, name.c_str(), OpenFlags(access) | O_CREAT | O_EXCL | FileFlags,
                          static_cast<mode_t>(permissions)),
                   error);
  }
  HostError MakeDir(const std::string& name) const override {
    return Outcome(mkdirat(fd_, name.c_str(), NewDirectoryMode));
  }
  HostError RemoveDir(const std::string& name) const override {
    return Outcome(unlinkat(fd_, name.c_str(), AT_REMOVEDIR));
  }
  HostError RemoveFile(const std::string& name) const override {
    return Outcome(unlinkat(fd_, name.c_str(), 0));
  }
  HostError Rename(const std::string& from, const pc::HostDir& into, const std::string& to,
                   bool replace) const override {
    const int toFd = static_cast<const PosixDir&>(into).fd_;
    if (replace) return Outcome(renameat(fd_, from.c_str(), toFd, to.c_str()));
    const int err = RenameNoReplace(fd_, from, toFd, to);
    return err == 0 ? HostError::None : FromErrno(err);
  }

 private:
  // The file open as `fd` when it is a regular one; anything else is refused.
  static pc::FileHandle Regular(int fd, HostError* error) {
    if (fd < 0) {
      *error = FromErrno(errno);
      return nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd);
    const auto info = file->Info();
    if (!info || !info->IsFile()) {
      *error = HostError::Denied;
      return nullptr;
    }
    return file;
  }

  int fd_;
};

class PosixFiles : public pc::HostFiles {
 public:
  std::optional<pc::HostRoot> OpenRoot(const std::filesystem::path& root) const override {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(root, error);
    auto dir = PosixDir::From(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    char canonical[PATH_MAX];
    if (error || !dir || realpath(root.c_str(), canonical) == nullptr) return std::nullopt;
    pc::HostRoot opened{std::move(dir), {canonical}, false};
    // The root's absolute path, as given and canonical: text that absolute links are
    // matched against, never opened again.
    std::string given = absolute.lexically_normal().string();
    if (given.size() > 1 && given.back() == '/') given.pop_back();
    if (given != opened.names.front()) opened.names.push_back(std::move(given));
    return opened;
  }
};

}  // namespace

const pc::HostFiles& NativeFiles() {
  static const PosixFiles files;
  return files;
}

int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err == EINVAL || err == ENOSYS) return RenameByLink(fromDir, from, toDir, to);
  return err;
}

int RenameByLink(int fromDir, const std::string& from, int toDir, const std::string& to) {
  struct stat info {};
  if (fstatat(fromDir, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(info.st_mode)) {
    // Only the empty directory made here can be replaced by the rename.
    if (mkdirat(toDir, to.c_str(), PlaceholderMode) != 0) return errno;
    if (renameat(fromDir, from.c_str(), toDir, to.c_str()) != 0) {
      const int err = errno;
      unlinkat(toDir, to.c_str(), AT_REMOVEDIR);
      return err;
    }
    return 0;
  }
  if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
  if (unlinkat(fromDir, from.c_str(), 0) != 0) {
    const int err = errno;
    unlinkat(toDir, to.c_str(), 0);
    return err;
  }
  return 0;
}

}  // namespace dskhub::host
