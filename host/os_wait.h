// OsWait: the operating system's wait the wall clock sleeps in, PollWait on POSIX and
// Win32Wait on Windows (the same members).
#pragma once

#ifdef _WIN32
#include "host/win32_wait.h"
namespace dskhub::host {
using OsWait = Win32Wait;
}
#else
#include "host/poll_wait.h"
namespace dskhub::host {
using OsWait = PollWait;
}
#endif
