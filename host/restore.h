// Last-resort restoring of what the process changed on the host: terminal settings of the
// console and the serial ports, and symlinks it made. The owners (TerminalGuard, SerialLine,
// PtyLine) restore in their destructors and register here too, so that a fatal signal or
// std::terminate still puts things back. RunAll() is async-signal-safe.
#pragma once

#include <termios.h>

namespace dskhub::host::restore {

// Returns a slot for Forget(), or -1 when every slot is taken.
int RememberTermios(int fd, const termios& saved);
int RememberSymlink(const char* path);
void Forget(int slot);

// Restores every remembered termios and removes every remembered symlink.
void RunAll() noexcept;

}  // namespace dskhub::host::restore
