#include "host/served_folder.h"

#include <errno.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include <cstring>
#include <optional>
#include <string>

#include "host/host_line.h"

namespace dskhub::host {
namespace {

// For a folder starting with ~, which the shell expands only at the start of a word: the same
// folder written so that it does, or nullopt when the home folder is unknown.
std::optional<std::string> ExpandedForTheShell(const std::string& dir) {
  const size_t slash = dir.find('/');
  const std::string user = dir.substr(1, slash == std::string::npos ? slash : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : dir.substr(slash);
#ifdef _WIN32
  if (user.empty()) return "%USERPROFILE%" + rest;
#else
  if (user.empty()) return "$HOME" + rest;
  if (const passwd* entry = ::getpwnam(user.c_str())) return entry->pw_dir + rest;
#endif
  return std::nullopt;
}

}  // namespace

std::filesystem::path ServedFolder(const DriveOption& drive) {
  const std::string what = "the folder " + drive.dir + " for drive " + drive.letter + ":";
  const std::string option = std::string("--drive=") + drive.letter + ":";
  struct stat info {};
  if (::stat(drive.dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      std::error_code error;
      const std::filesystem::path dir = std::filesystem::weakly_canonical(drive.dir, error);
      if (!error) return dir;
      throw HostError(what + " cannot be resolved: " + error.message());
    }
    throw HostError(what +
                    (S_ISREG(info.st_mode) ? " is a file, not a folder" : " is not a folder") +
                    "; give the folder to serve with " + option + "DIR");
  }
  const int err = errno;
  switch (err) {
    case ENOENT:
      if (drive.dir.front() == '~') {
        const std::optional<std::string> expanded = ExpandedForTheShell(drive.dir);
        throw HostError(what + " does not exist: the shell does not expand ~ after " +
                        drive.letter + ":; " +
                        (expanded ? "write " + option + *expanded
                                  : "write the folder's full path after " + option));
      }
      throw HostError(what + " does not exist; create it or give another with " + option + "DIR");
    case ENOTDIR:
      throw HostError(what +
                      " is not a folder: a part of its path is a file; give the folder to "
                      "serve with " +
                      option + "DIR");
    case EACCES:
      throw HostError(what +
                      " cannot be reached: a folder on its path may not be searched by "
                      "you; give a folder you may use with " +
                      option + "DIR");
    default:
      throw HostError(what + " cannot be served: " + std::strerror(err));
  }
}

}  // namespace dskhub::host
