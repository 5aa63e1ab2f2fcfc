// NativeFiles: the host file system of the platform the program was built for (POSIX calls
// on Linux, the Win32 and native NT calls on Windows), as the virtual DOS reaches it. One
// instance for the whole process; handed to the virtual DOS where the program is put together.
#pragma once

#include "pc/host_files.h"

namespace dskhub::host {

const pc::HostFiles& NativeFiles();

}  // namespace dskhub::host
