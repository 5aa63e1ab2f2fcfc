// dskpeer's system side on POSIX: termios, TIOCGWINSZ, mkstemp and signals.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/dskpeer_system.h"

namespace dskhub::dskpeer::system {
namespace {

void (*stopCleanup)() = nullptr;

// Runs the cleanup, then ends as the signal would have.
void OnSignal(int signal) {
  if (stopCleanup) stopCleanup();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

bool TakesAnsi(std::FILE* stream) {
  return IsTerminal(stream);
}

void MakeBinary(std::FILE*) {}

size_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

struct LineEditing::Saved {
  termios mode{};
};

LineEditing::LineEditing() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  constexpr tcflag_t Local = ICANON | ECHO | ECHOE | ECHOK;
  // Most terminals edit already: then their settings are left untouched.
  if ((saved.c_lflag & Local) == Local && (saved.c_iflag & ICRNL) != 0) return;
  termios editing = saved;
  editing.c_lflag |= Local;
  editing.c_iflag |= ICRNL;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &editing) == 0)
    saved_ = std::make_unique<Saved>(Saved{saved});
}

LineEditing::~LineEditing() {
  if (saved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

NewFile CreateBeside(const std::string& target) {
  NewFile made;
  made.path = target + ".dskpeer-XXXXXX";
  const int fd = mkstemp(made.path.data());
  if (fd < 0) {
    made.problem = "cannot create a file beside " + target;
    return made;
  }
  made.file = fdopen(fd, "wb");
  if (!made.file) {
    made.problem = "cannot write " + target + ": " + std::strerror(errno);
    close(fd);
    unlink(made.path.c_str());
  }
  return made;
}

bool Replace(const std::string& from, const std::string& to) {
  // mkstemp made it for its owner alone; a finished file gets what the umask lets a new one.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(from.c_str(), 0666 & ~mask);
  return std::rename(from.c_str(), to.c_str()) == 0;
}

SaveSource OpenToSave(const std::string& path) {
  SaveSource source;
  const auto cannot = [&](const std::string& why) {
    source.problem = "cannot read " + path + ": " + why;
    return source;
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int cause = errno;
    close(fd);
    return cannot(std::strerror(cause));
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return cannot("it is a folder");
  }
  source.file = fdopen(fd, "rb");
  if (!source.file) {
    const int cause = errno;
    close(fd);
    return cannot(std::strerror(cause));
  }
  if (S_ISREG(info.st_mode)) source.size = static_cast<size_t>(info.st_size);
  return source;
}

void OnStop(void (*cleanup)()) {
  stopCleanup = cleanup;
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnSignal);
}

void RemoveInCleanup(const char* path) {
  unlink(path);
}

}  // namespace dskhub::dskpeer::system
