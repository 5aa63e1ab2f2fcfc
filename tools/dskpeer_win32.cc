// dskpeer's system side on Windows: the console API, Win32 files and the console's stops.
// Names are in the code page of the command line, as the C runtime hands them over.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/win32_serial_device.h"
#include "tools/dskpeer_system.h"

namespace dskhub::dskpeer::system {
namespace {

void (*stopCleanup)() = nullptr;

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Runs on a thread of its own when the console is stopped: cleans up and restores the COM
// port's settings, then lets Windows end the tool as it would have.
BOOL WINAPI OnConsoleStop(DWORD) {
  if (stopCleanup) stopCleanup();
  host::Win32SerialDevice::RestoreAllOpen();
  return FALSE;
}

// Console output modes changed for ANSI sequences, put back at the end.
struct ConsoleModes {
  HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  DWORD modes[2] = {0, 0};
  ConsoleModes() = default;
  ConsoleModes(const ConsoleModes&) = delete;
  ConsoleModes& operator=(const ConsoleModes&) = delete;
  ~ConsoleModes() {
    for (int i = 0; i < 2; ++i)
      if (handles[i] != INVALID_HANDLE_VALUE) SetConsoleMode(handles[i], modes[i]);
  }
};
ConsoleModes consoleModes;

}  // namespace

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

bool TakesAnsi(std::FILE* stream) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  for (int i = 0; i < 2; ++i) {
    if (consoleModes.handles[i] != INVALID_HANDLE_VALUE) continue;
    consoleModes.handles[i] = handle;
    consoleModes.modes[i] = mode;
    break;
  }
  return true;
}

void MakeBinary(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

size_t TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

struct LineEditing::Saved {
  HANDLE input;
  DWORD mode;
};

LineEditing::LineEditing() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  constexpr DWORD Editing = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  // A console edits lines by default: then its mode is left untouched.
  if ((mode & Editing) == Editing) return;
  if (SetConsoleMode(input, mode | Editing)) saved_ = std::make_unique<Saved>(Saved{input, mode});
}

LineEditing::~LineEditing() {
  if (saved_) SetConsoleMode(saved_->input, saved_->mode);
}

NewFile CreateBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  NewFile made;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.path = target + ".dskpeer-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter++);
    // Shared for deletion: a stop's cleanup removes it while the load still writes it.
    const HANDLE handle = CreateFileA(made.path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    made.file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (made.file) return made;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    DeleteFileA(made.path.c_str());
    made.problem = "cannot write " + target + ": " + std::strerror(errno);
    return made;
  }
  made.problem = "cannot create a file beside " + target;
  return made;
}

bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

SaveSource OpenToSave(const std::string& path) {
  SaveSource source;
  const auto cannot = [&](const std::string& why) {
    source.problem = "cannot read " + path + ": " + why;
    return source;
  };
  // Other programs may read the file meanwhile, but not change it.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return cannot(host::Win32ErrorText(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD cause = GetLastError();
    CloseHandle(handle);
    return cannot(host::Win32ErrorText(cause));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(handle);
    return cannot("it is a folder");
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  source.file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (!source.file) {
    const int cause = errno;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    return cannot(std::strerror(cause));
  }
  if (GetFileType(handle) == FILE_TYPE_DISK)
    source.size = static_cast<size_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return source;
}

void OnStop(void (*cleanup)()) {
  stopCleanup = cleanup;
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

void RemoveInCleanup(const char* path) {
  DeleteFileA(path);
}

}  // namespace dskhub::dskpeer::system
