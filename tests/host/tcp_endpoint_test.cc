// The TCP endpoints as the server runs them: on the wall clock, waiting in the operating
// system's wait (PollWait, or Win32Wait on Windows) through the clock's watcher, against
// loopback peers. The same tests on every platform.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "host/os_wait.h"
#include "host/poll_events.h"
#include "host/socket_os.h"
#include "host/tcp_line.h"
#include "host/wall_clock.h"
#include "tests/host/loopback.h"

namespace dskhub::host {
namespace {

using Bytes = std::vector<uint8_t>;

using loopback::AwaitReady;
using loopback::ConnectTo;
using loopback::WriteAll;

// `count` bytes from a peer's socket; fewer when the line closes it first.
Bytes ReadCount(int fd, size_t count) {
  Bytes got;
  std::array<uint8_t, 256> chunk;
  while (got.size() < count) {
    AwaitReady(fd, POLLIN);
    size_t n = 0;
    const ReadOutcome outcome =
        ReadSome(fd, true, {chunk.data(), std::min(chunk.size(), count - got.size())}, n);
    if (outcome == ReadOutcome::Ended) break;
    if (outcome == ReadOutcome::Got) got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  return got;
}

bool ClosedByLine(int fd) {
  return ReadCount(fd, 1).empty();
}

class TcpEndpointTest : public ::testing::Test {
 protected:
  LineContext Context() {
    return {watcher_, [this](const std::string& text) { notices_.push_back(text); }};
  }

  // Services `line` after each wait of the clock, as the machine does, until `done` holds.
  void PumpUntil(HostLine& line, const std::function<bool()>& done) {
    for (int pass = 0; pass < 100000; ++pass) {
      line.Service(clock_.Now());
      if (done()) return;
      clock_.WaitUntil(pc::Time::max());
    }
    FAIL() << "the line never got there";
  }

  Bytes TakeCount(HostLine& line, size_t count) {
    Bytes got;
    PumpUntil(line, [&] {
      while (std::optional<pc::ReceivedByte> byte = line.Take(clock_.Now()))
        got.push_back(byte->value);
      return got.size() >= count;
    });
    return got;
  }

  WallClock clock_;
  ClockWatcher watcher_{clock_};
  std::vector<std::string> notices_;
};

// A peer connects and bytes go both ways; a new peer takes over (the old one is closed, what
// it sent first still comes first); a peer that leaves makes the line silent, and the next
// one is taken.
TEST_F(TcpEndpointTest, APeerConnectsIsTakenOverAndLeaves) {
  TcpListenLine line("COM1", Context(), "127.0.0.1", 0, false);
  ASSERT_TRUE(line.loopbackOnly());
  UniqueFd first = ConnectTo(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  EXPECT_EQ(notices_.back(), "COM1: a peer connected");
  EXPECT_TRUE(line.Modem().cts);
  WriteAll(first.get(), {'a', 0x00, 0xFF});
  EXPECT_EQ(TakeCount(line, 3), (Bytes{'a', 0x00, 0xFF}));
  line.Send('y', clock_.Now());
  line.Send('z', clock_.Now());
  clock_.WaitUntil(pc::Time{});  // the machine's next wait writes what is held
  EXPECT_EQ(ReadCount(first.get(), 2), (Bytes{'y', 'z'}));

  WriteAll(first.get(), {'b'});
  UniqueFd second = ConnectTo(line.port());
  WriteAll(second.get(), {'c'});
  EXPECT_EQ(TakeCount(line, 2), (Bytes{'b', 'c'}));
  EXPECT_EQ(notices_.back(), "COM1: a new peer took over the connection");
  EXPECT_TRUE(ClosedByLine(first.get()));
  line.Send('x', clock_.Now());
  line.Service(clock_.Now());
  EXPECT_EQ(ReadCount(second.get(), 1), Bytes{'x'});

  second.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  EXPECT_EQ(notices_.back(), "COM1: the peer disconnected");
  EXPECT_FALSE(line.Modem().cts);
  UniqueFd third = ConnectTo(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  WriteAll(third.get(), {'d'});
  EXPECT_EQ(TakeCount(line, 1), Bytes{'d'});
}

// The connecting endpoint reaches its peer, tells of a loss and connects again; with ip232 the
// far end learns DTR on connect.
TEST_F(TcpEndpointTest, AConnectingLineReconnectsAfterALoss) {
  const UniqueFd server = loopback::Listener();
  const uint16_t port = loopback::PortOf(server.get());

  TcpConnectLine line("COM2", Context(), "127.0.0.1", port, true);
  line.SetModemControl(true, true);
  PumpUntil(line, [&] { return line.connected(); });
  EXPECT_EQ(notices_.back(), "COM2: connected to 127.0.0.1:" + std::to_string(port));
  AwaitReady(server.get(), POLLIN);
  UniqueFd peer = net::AcceptWaiting(server.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(ReadCount(peer.get(), 2), (Bytes{0xFF, 0x01}));  // DTR, in ip232's framing
  WriteAll(peer.get(), {0xFF, 0xFF, 0x41});
  EXPECT_EQ(TakeCount(line, 2), (Bytes{0xFF, 0x41}));

  peer.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  EXPECT_EQ(notices_.back(), "COM2: lost the connection to 127.0.0.1:" + std::to_string(port));
  PumpUntil(line, [&] { return line.connected(); });
  AwaitReady(server.get(), POLLIN);
  peer = net::AcceptWaiting(server.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(ReadCount(peer.get(), 2), (Bytes{0xFF, 0x01}));
}

// A port another endpoint listens on is refused with what to do.
TEST_F(TcpEndpointTest, APortThatIsTakenIsRefusedPlainly) {
  TcpListenLine first("COM1", Context(), "127.0.0.1", 0, false);
  try {
    TcpListenLine second("COM2", Context(), "127.0.0.1", first.port(), false);
    FAIL() << "the port was bound twice";
  } catch (const HostError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": ", 0),
              0u)
        << text;
    EXPECT_NE(text.find("; choose another port or stop what holds it"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dskhub::host
