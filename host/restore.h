// Last-resort restoring of what the process changed on the host: terminal settings of the
// console and the serial ports, and symlinks it made (on Windows the console's input mode and the
// COM ports' settings). The owners (TerminalGuard, SerialLine, PtyLine) restore in their
// destructors and register here too, so that a fatal signal, a console control event or
// std::terminate still puts things back. RunAll() is async-signal-safe.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

namespace dskhub::host::restore {

// Each returns a slot for Forget(), or -1 when every slot is taken.
#ifdef _WIN32
// `console` is a console handle, `mode` its mode to put back.
int RememberConsoleMode(void* console, unsigned long mode);
#else
int RememberTermios(int fd, const termios& saved);
int RememberSymlink(const char* path);
#endif
void Forget(int slot);

// Restores every remembered termios and removes every remembered symlink.
void RunAll() noexcept;

}  // namespace dskhub::host::restore
