// The Windows side of host/fd.h. Sockets are Winsock's (recv, send, select for room). A C
// runtime descriptor is written through its handle: a console or a file takes what it is
// given at once; a pipe, whose reader may stop reading, is written by a thread of its own
// (PipeWriter) from a buffer of a pipe's usual size, so that a write never waits: a full
// buffer answers as a full non-blocking pipe does on POSIX.
#include <io.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/fd_os.h"
#include "host/win32_system.h"
#include "host/win32_wait.h"

namespace dskhub::host {
namespace {

// What a pipe holds for its reader before a write would wait (a Linux pipe's 64 KiB).
constexpr size_t PipeCapacity = 64 * 1024;
// At the end a pipe's reader gets this long to take what the writer still holds.
constexpr std::chrono::milliseconds PipeCloseLimit{1000};

class PipeWriter {
 public:
  explicit PipeWriter(HANDLE handle) : handle_(handle) {}
  ~PipeWriter() { ::CloseHandle(handle_); }

  static std::shared_ptr<PipeWriter> Start(HANDLE handle) {
    auto writer = std::make_shared<PipeWriter>(handle);
    std::thread([writer] { writer->Run(); }).detach();
    return writer;
  }

  os::WriteOutcome Offer(const uint8_t* data, size_t size, size_t& written) {
    std::lock_guard lock(mutex_);
    if (failed_) return os::WriteOutcome::Failed;
    const size_t room = PipeCapacity - std::min(PipeCapacity, held_.size() + writing_);
    if (room == 0) return os::WriteOutcome::Again;
    written = std::min(room, size);
    held_.insert(held_.end(), data, data + written);
    changed_.notify_all();
    return os::WriteOutcome::Wrote;
  }

  bool HasRoom() {
    std::lock_guard lock(mutex_);
    return failed_ || held_.size() + writing_ < PipeCapacity;
  }

  void AwaitRoom(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto room = [&] { return failed_ || held_.size() + writing_ < PipeCapacity; };
    if (limit.count() < 0) {
      changed_.wait(lock, room);
    } else {
      changed_.wait_for(lock, limit, room);
    }
  }

  // Gives the reader up to `limit` to take what is held, then lets the thread end. A thread
  // still blocked in its write ends with the process.
  void Finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return failed_ || (held_.empty() && writing_ == 0); });
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  void Run() {
    std::vector<uint8_t> chunk;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !held_.empty(); });
      if (held_.empty() || failed_) return;
      chunk.swap(held_);
      writing_ = chunk.size();
      lock.unlock();
      bool ok = true;
      for (size_t done = 0; ok && done < chunk.size();) {
        DWORD wrote = 0;
        const DWORD size = static_cast<DWORD>(std::min<size_t>(chunk.size() - done, INT_MAX));
        ok = ::WriteFile(handle_, chunk.data() + done, size, &wrote, nullptr) && wrote > 0;
        done += wrote;
      }
      chunk.clear();
      lock.lock();
      writing_ = 0;
      if (!ok) {
        failed_ = true;
        held_.clear();
      }
      changed_.notify_all();
      if (failed_) return;
    }
  }

  HANDLE handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> held_;
  size_t writing_ = 0;  // bytes the thread is writing now
  bool failed_ = false;
  bool stopping_ = false;
};

// The pipe writers, by the descriptor of its own that each output holds.
std::mutex writersMutex;
std::map<int, std::shared_ptr<PipeWriter>> writers;

std::shared_ptr<PipeWriter> WriterFor(int fd) {
  std::lock_guard lock(writersMutex);
  const auto found = writers.find(fd);
  return found == writers.end() ? nullptr : found->second;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool SelectWritable(SOCKET socket, std::chrono::milliseconds limit) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(socket, &writable);
  timeval wait{static_cast<long>(limit.count() / 1000),
               static_cast<long>(limit.count() % 1000) * 1000};
  return ::select(0, nullptr, &writable, nullptr, limit.count() < 0 ? nullptr : &wait) > 0;
}

}  // namespace

bool MakeNonBlocking(int fd) {
  u_long on = 1;
  return IsSocket(fd) && ::ioctlsocket(AsSocket(fd), FIONBIO, &on) == 0;
}

bool IsSocket(int fd) {
  if (fd < 0) return false;
  StartWinsock();
  int type = 0;
  int length = sizeof type;
  return ::getsockopt(AsSocket(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) ==
         0;
}

ReadOutcome ReadSome(int fd, bool socket, std::span<uint8_t> into, size_t& got) {
  const int most = static_cast<int>(std::min<size_t>(into.size(), INT_MAX));
  if (!socket) {
    const int n = ::_read(fd, into.data(), static_cast<unsigned>(most));
    if (n <= 0) return ReadOutcome::Ended;
    got = static_cast<size_t>(n);
    return ReadOutcome::Got;
  }
  for (;;) {
    const int n = ::recv(AsSocket(fd), reinterpret_cast<char*>(into.data()), most, 0);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return ReadOutcome::Got;
    }
    if (n == 0) return ReadOutcome::Ended;
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return ReadOutcome::Nothing;
    return ReadOutcome::Ended;
  }
}

void AwaitWritable(int fd, bool output, std::chrono::milliseconds limit) {
  if (output && IsSocket(fd)) {
    SelectWritable(AsSocket(fd), limit);
  } else {
    ::Sleep(static_cast<DWORD>(std::max<int64_t>(limit.count(), 0)));
  }
}

namespace os {

WriteOutcome WriteSome(int fd, const uint8_t* data, size_t size, bool socket, size_t& written) {
  const size_t most = std::min<size_t>(size, INT_MAX);
  if (socket) {
    for (;;) {
      const int n =
          ::send(AsSocket(fd), reinterpret_cast<const char*>(data), static_cast<int>(most), 0);
      if (n > 0) {
        written = static_cast<size_t>(n);
        return WriteOutcome::Wrote;
      }
      const int error = ::WSAGetLastError();
      if (n < 0 && error == WSAEINTR) continue;
      if (n < 0 && error == WSAEWOULDBLOCK) return WriteOutcome::Again;
      return WriteOutcome::Failed;
    }
  }
  if (const std::shared_ptr<PipeWriter> writer = WriterFor(fd))
    return writer->Offer(data, most, written);
  DWORD wrote = 0;
  if (!::WriteFile(HandleOf(fd), data, static_cast<DWORD>(most), &wrote, nullptr) || wrote == 0)
    return WriteOutcome::Failed;
  written = wrote;
  return WriteOutcome::Wrote;
}

void AwaitWritable(int fd, std::chrono::milliseconds limit) {
  if (const std::shared_ptr<PipeWriter> writer = WriterFor(fd)) return writer->AwaitRoom(limit);
  if (IsSocket(fd)) SelectWritable(AsSocket(fd), limit);
}

OutputTarget OpenOutput(int fd) {
  OutputTarget target{fd, UniqueFd(), IsSocket(fd), false};
  if (target.socket) return target;
  const HANDLE handle = HandleOf(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) ||
      ::GetFileType(handle) != FILE_TYPE_PIPE)
    return target;  // a console or a file takes what it is given
  HANDLE own = nullptr;
  const int ownFd = ::_dup(fd);
  if (ownFd < 0 || !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0,
                                      FALSE, DUPLICATE_SAME_ACCESS)) {
    if (ownFd >= 0) ::_close(ownFd);
    return target;
  }
  {
    std::lock_guard lock(writersMutex);
    writers[ownFd] = PipeWriter::Start(own);
  }
  target.fd = ownFd;
  target.own.reset(ownFd);
  return target;
}

bool WritableNow(int fd) {
  const std::shared_ptr<PipeWriter> writer = WriterFor(fd);
  return !writer || writer->HasRoom();
}

size_t GatedChunk() {
  return PipeCapacity;
}

void Close(int fd) {
  if (IsSocket(fd)) {
    Win32Wait::SocketClosed(fd);
    ::closesocket(AsSocket(fd));
    return;
  }
  std::shared_ptr<PipeWriter> writer;
  {
    std::lock_guard lock(writersMutex);
    const auto found = writers.find(fd);
    if (found != writers.end()) {
      writer = found->second;
      writers.erase(found);
    }
  }
  if (writer) writer->Finish(PipeCloseLimit);
  ::_close(fd);
}

}  // namespace os
}  // namespace dskhub::host
