// What dskpeer asks of the system it runs on, kept out of its one code path: whether a
// standard stream is a terminal and how wide it is, the shell's line editing, the files a load
// and a save open, and what runs when a stop (a signal, Ctrl+C, a closed console) ends the
// tool. dskpeer_posix.cc implements it with termios and POSIX files, dskpeer_win32.cc with the
// console API and Win32 files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace dskhub::dskpeer::system {

// Whether `stream` (stdin, stdout or stderr) is a terminal the user sees.
bool IsTerminal(std::FILE* stream);
// Whether `stream` is a terminal that takes ANSI control sequences (on Windows the console's
// virtual terminal mode is turned on for it, and off again at the end).
bool TakesAnsi(std::FILE* stream);
// Sets `stream` to pass bytes unchanged (Windows' text mode would turn 0Ah into 0Dh 0Ah).
void MakeBinary(std::FILE* stream);
// The width of the terminal `stream` is, in columns; 0 when unknown.
size_t TerminalColumns(std::FILE* stream);

// Standard input's terminal set to edit lines itself (with echo) while the shell reads it;
// its settings come back at the end. A terminal that edits already is left untouched.
class LineEditing {
 public:
  LineEditing();
  ~LineEditing();
  LineEditing(const LineEditing&) = delete;
  LineEditing& operator=(const LineEditing&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// A new file beside `target`, for writing, under a name no other file has; on failure `file`
// is null and `problem` says why.
struct NewFile {
  std::FILE* file = nullptr;
  std::string path;
  std::string problem;
};
NewFile CreateBeside(const std::string& target);
// Gives the finished file `from` the name `to`, replacing a file of that name, with the
// permissions a new file gets; false when it cannot.
bool Replace(const std::string& from, const std::string& to);

// The local file of a save, opened for reading, or why it cannot be read.
struct SaveSource {
  std::FILE* file = nullptr;
  std::optional<size_t> size;  // for a regular file
  std::string problem;
};
SaveSource OpenToSave(const std::string& path);

// Runs `cleanup` when a stop ends the tool (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break, a
// closed console), which then ends as the stop would have. `cleanup` may run on a signal or on
// another thread: it does only what is safe there. Also ignores SIGPIPE where there is one.
void OnStop(void (*cleanup)());
// Removes `path` from a stop's cleanup: safe there.
void RemoveInCleanup(const char* path);

}  // namespace dskhub::dskpeer::system
