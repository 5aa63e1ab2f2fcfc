// BoundedOutput to a pipe whose reader stops reading: a write never waits for it, what does
// not fit is dropped, and once the reader has taken all that waited one notice tells how
// much it missed, so that nothing is lost without a word.
#include "host/fd.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

namespace dskhub::host {
namespace {

struct Pipe {
  Pipe() {
#ifdef _WIN32
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    read = ::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    write = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
#else
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
#endif
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
  static void Close(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
  }
  // Blocks until some bytes come.
  std::string ReadSomeBytes() const {
    char chunk[4096];
#ifdef _WIN32
    const int n = ::_read(read, chunk, sizeof chunk);
#else
    const ssize_t n = ::read(read, chunk, sizeof chunk);
#endif
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : std::string();
  }

  int read = -1;
  int write = -1;
};

TEST(BoundedOutputTest, AReaderThatStopsHoldsNothingUpAndLearnsWhatItMissed) {
  const Pipe pipe;
  constexpr size_t Capacity = 4096;
  BoundedOutput output(pipe.write, Capacity, "screen output", "\n");
  const std::string line = std::string(99, 'a') + "\n";
  constexpr size_t Lines = 5000;  // 500 KB: far more than the pipe and the capacity hold
  for (size_t i = 0; i < Lines; ++i) output.Write(line);
  EXPECT_TRUE(output.Waiting());

  // The reader comes back and takes everything until the notice, while the program offers
  // what waits again and again, as the machine does while output waits.
  const std::regex notice(
      "\\[dskhub: (\\d+) bytes of screen output dropped: the terminal does not read\\]\n$");
  std::string got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!got.ends_with("dropped: the terminal does not read]\n")) {
      const std::string more = pipe.ReadSomeBytes();
      if (more.empty()) break;  // the pipe ended
      got += more;
    }
    done = true;
  });
  while (!done) {
    output.Retry();
    std::this_thread::yield();
  }
  reader.join();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(got, match, notice)) << got.size();
  const size_t shown = got.size() - match.length(0);
  EXPECT_EQ(shown % line.size(), 0u) << "a line was cut";
  EXPECT_EQ(shown + std::stoul(match[1].str()), Lines * line.size());
  EXPECT_LT(shown, Lines * line.size());
  EXPECT_FALSE(output.Waiting());
}

}  // namespace
}  // namespace dskhub::host
