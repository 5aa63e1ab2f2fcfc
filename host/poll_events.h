// The readiness bits an FdWatcher takes and reports: POLLIN, POLLOUT, POLLHUP and POLLERR, as
// poll() defines them, and on Windows as Winsock defines them for WSAPoll (other values, the
// same meaning).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
