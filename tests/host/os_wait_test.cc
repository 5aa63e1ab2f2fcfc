// The operating system's wait under the wall clock (PollWait on POSIX, Win32Wait on Windows)
// with loopback sockets: what ends it, what it reports, and that readiness is reported for as
// long as it lasts, as poll() reports it.
#include "host/os_wait.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "host/fd.h"
#include "host/poll_events.h"
#include "host/socket_os.h"
#include "tests/host/loopback.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 and a connection to it, accepted.
struct SocketPair {
  UniqueFd listener;
  UniqueFd client;
  UniqueFd server;
};

using loopback::AwaitReady;
using loopback::ConnectTo;
using loopback::Listener;
using loopback::PortOf;

SocketPair Connected() {
  SocketPair pair;
  pair.listener = Listener();
  pair.client = ConnectTo(PortOf(pair.listener.get()));
  AwaitReady(pair.listener.get(), POLLIN);
  pair.server = net::AcceptWaiting(pair.listener.get());
  EXPECT_TRUE(pair.server);
  AwaitReady(pair.client.get(), POLLOUT);  // the connect has completed
  return pair;
}

void Send(int fd, const std::string& text) {
  loopback::WriteAll(fd, std::vector<uint8_t>(text.begin(), text.end()));
}

// Reads what waits, up to `most` bytes.
std::string ReadWaiting(int fd, size_t most = 4096) {
  std::string text;
  std::array<uint8_t, 4096> chunk;
  while (text.size() < most) {
    size_t got = 0;
    if (ReadSome(fd, true, {chunk.data(), std::min(chunk.size(), most - text.size())}, got) !=
        ReadOutcome::Got)
      break;
    text.append(reinterpret_cast<const char*>(chunk.data()), got);
  }
  return text;
}

// A wake from another thread ends a wait without a limit, and only one: the next wait with a
// passed deadline finds nothing. A wait with a deadline and nothing ready ends unready.
TEST(OsWaitTest, AWakeFromAnotherThreadEndsOneWait) {
  OsWait wait;
  std::thread waker([&] { wait.Wake(); });
  EXPECT_TRUE(wait.Wait(std::nullopt));
  waker.join();
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_FALSE(wait.Wait(1ms));
  EXPECT_EQ(wait.waits(), 3u);
}

// A deadline ends a wait with nothing ready no sooner than it says (the timer's due time is
// relative, and counted in its own units).
TEST(OsWaitTest, ADeadlineEndsTheWaitNoSooner) {
  OsWait wait;
  for (const std::chrono::nanoseconds timeout :
       {std::chrono::nanoseconds(300us), std::chrono::nanoseconds(3ms)}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait.Wait(timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
  }
}

// A waiting connection makes the listener ready; once accepted, the listener is quiet again.
TEST(OsWaitTest, AListenerIsReadyWhileAConnectionWaits) {
  const UniqueFd listener = Listener();
  OsWait wait;
  wait.Watch(listener.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(0ns));
  const UniqueFd client = ConnectTo(PortOf(listener.get()));
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_NE(wait.Reported(listener.get()) & POLLIN, 0);
  const UniqueFd accepted = net::AcceptWaiting(listener.get());
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(listener.get()), 0);
  EXPECT_FALSE(net::AcceptWaiting(listener.get()));
}

// Input that waits is reported at every wait until it is read, not only at the wait after it
// came (a line that holds off reading still finds it), and a socket not ready reports nothing.
TEST(OsWaitTest, InputIsReportedUntilItIsRead) {
  const SocketPair pair = Connected();
  OsWait wait;
  wait.Watch(pair.server.get(), POLLIN);
  wait.Watch(pair.client.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(0ns));
  Send(pair.client.get(), "hello");
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_NE(wait.Reported(pair.server.get()) & POLLIN, 0);
  EXPECT_EQ(wait.Reported(pair.client.get()), 0);
  EXPECT_TRUE(wait.Wait(0ns));  // not read yet
  EXPECT_NE(wait.Reported(pair.server.get()) & POLLIN, 0);
  EXPECT_EQ(ReadWaiting(pair.server.get(), 2), "he");
  EXPECT_TRUE(wait.Wait(0ns));  // three bytes still wait
  EXPECT_EQ(ReadWaiting(pair.server.get()), "llo");
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(pair.server.get()), 0);
  // Nothing that was reported and consumed ends a later wait early (which would spin).
  EXPECT_FALSE(wait.Wait(1ms));
  // Watched for output alone, a socket with input waiting does not end a wait.
  Send(pair.client.get(), "x");
  wait.Watch(pair.server.get(), POLLOUT);
  EXPECT_TRUE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(pair.server.get()) & POLLIN, 0);
  EXPECT_NE(wait.Reported(pair.server.get()) & POLLOUT, 0);
}

// A socket no longer watched ends no wait, whatever comes for it; watched again, it reports
// what came meanwhile and what comes while the wait blocks.
TEST(OsWaitTest, ASocketWatchedAgainReportsWhatCameMeanwhile) {
  const SocketPair pair = Connected();
  OsWait wait;
  wait.Watch(pair.server.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(0ns));
  wait.Unwatch(pair.server.get());
  Send(pair.client.get(), "a");
  EXPECT_FALSE(wait.Wait(1ms));
  EXPECT_EQ(wait.Reported(pair.server.get()), 0);
  wait.Watch(pair.server.get(), POLLIN);
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_NE(wait.Reported(pair.server.get()) & POLLIN, 0);
  EXPECT_EQ(ReadWaiting(pair.server.get()), "a");
  std::thread sender([&] { Send(pair.client.get(), "b"); });
  while (!(wait.Wait(std::nullopt) && (wait.Reported(pair.server.get()) & POLLIN))) {
  }
  sender.join();
  EXPECT_EQ(ReadWaiting(pair.server.get()), "b");
}

// The far end's close ends a wait and reads as the end.
TEST(OsWaitTest, TheFarEndsCloseEndsTheWait) {
  SocketPair pair = Connected();
  OsWait wait;
  wait.Watch(pair.server.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(0ns));
  pair.client.reset();
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_NE(wait.Reported(pair.server.get()), 0);
  std::array<uint8_t, 16> chunk;
  size_t got = 0;
  EXPECT_EQ(ReadSome(pair.server.get(), true, chunk, got), ReadOutcome::Ended);
}

// Output the kernel would not take: the socket is reported writable again once the far end
// has read, and until then a wait for output alone does not end.
TEST(OsWaitTest, OutputRoomIsReportedWhenTheFarEndReads) {
  const SocketPair pair = Connected();
  OutputQueue queue;
  const std::string block(64 * 1024, 'z');
  size_t queued = 0;
  for (int i = 0; i < 1024; ++i) {  // far more than two kernel buffers hold
    queue.Append({reinterpret_cast<const uint8_t*>(block.data()), block.size()});
    queued += block.size();
    if (queue.FlushTo(pair.client.get(), true) == OutputQueue::Result::Pending) break;
  }
  ASSERT_FALSE(queue.empty());
  OsWait wait;
  wait.Watch(pair.client.get(), POLLOUT);
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(pair.client.get()), 0);
  size_t read = 0;
  for (int pass = 0; pass < 100000 && !queue.empty(); ++pass) {
    AwaitReady(pair.server.get(), POLLIN);
    read += ReadWaiting(pair.server.get(), 1 << 20).size();
    if (wait.Wait(0ns) && (wait.Reported(pair.client.get()) & POLLOUT))
      queue.FlushTo(pair.client.get(), true);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_LE(read, queued);
}

}  // namespace
}  // namespace dskhub::host
