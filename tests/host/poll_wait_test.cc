// The operating system's wait under the wall clock: what ends it and what it reports.
#include "host/poll_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/fd.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

// A signal handler's wake-up leaves errno as the interrupted code had it, also when the pipe is
// full and the write fails.
TEST(PollWaitTest, WakeKeepsErrno) {
  PollWait wait;
  for (int i = 0; i < 1 << 17; ++i) wait.Wake();  // more than a pipe holds
  errno = EINTR;
  wait.Wake();
  EXPECT_EQ(errno, EINTR);
}

// A wake ends a wait without a limit, once: the next wait with a passed deadline finds
// nothing. A watched descriptor's readiness ends a wait and is reported for it alone.
TEST(PollWaitTest, AWakeOrAReadyDescriptorEndsTheWaitAndIsReported) {
  PollWait wait;
  wait.Wake();
  wait.Wake();
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.waits(), 2u);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const UniqueFd reader(fds[0]);
  const UniqueFd writer(fds[1]);
  wait.Watch(reader.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(-1ms));
  EXPECT_EQ(wait.Reported(reader.get()), 0);
  const char byte = 'x';
  ASSERT_EQ(write(writer.get(), &byte, 1), 1);
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_EQ(wait.Reported(reader.get()), POLLIN);
  EXPECT_EQ(wait.Reported(writer.get()), 0);
  // Unwatched, the byte that waits no longer ends a wait.
  wait.Unwatch(reader.get());
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(reader.get()), 0);
}

}  // namespace
}  // namespace dskhub::host
