// The operating system's side of host/fd.h: one write, one wait for room, how an output is
// reached without waiting, and closing. fd_posix.cc and win32_fd.cc define them; only fd.cc
// and the platform files use this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/fd.h"

namespace dskhub::host::os {

enum class WriteOutcome : uint8_t { Wrote, Again, Failed };

// One write: counts what went, retries an interrupted call, reports a full buffer and
// failures. A socket is sent to without waiting and without raising a signal.
WriteOutcome WriteSome(int fd, const uint8_t* data, size_t size, bool socket, size_t& written);

// Waits until `fd` takes more output, `limit` at most (a negative limit: no limit).
void AwaitWritable(int fd, std::chrono::milliseconds limit);

// How BoundedOutput reaches a reader without waiting for it.
struct OutputTarget {
  int fd;               // the descriptor written
  UniqueFd own;         // a descriptor of its own, when one was opened for it
  bool socket = false;  // written with send()
  bool gated = false;   // written only when WritableNow(), GatedChunk() bytes at a time
};
OutputTarget OpenOutput(int fd);
bool WritableNow(int fd);
size_t GatedChunk();

void Close(int fd);

}  // namespace dskhub::host::os
