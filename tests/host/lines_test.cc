// Host lines over real descriptors: a pty and TCP loopback. Machine time is the test's own
// counter; poll() with a long time-out is only a safety net against a hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "host/line_rate_device.h"
#include "host/pty_line.h"
#include "host/serial_line.h"
#include "host/tcp_line.h"
#include "host/wall_clock.h"
#include "pc/serial_timing.h"
#include "tests/host/loopback.h"
#include "tests/host/recording_watcher.h"
#include "tests/support/temp_folder.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int SafetyNetMs = 5000;

class LineTest : public ::testing::Test {
 protected:
  LineContext Context() {
    return {watcher_, [this](const std::string& text) { notices_.push_back(text); }};
  }

  // Services `line` as the machine does after each wait, until `done` holds.
  void PumpUntil(HostLine& line, const std::function<bool()>& done) {
    for (int pass = 0; pass < 1000; ++pass) {
      now_ += 1s;  // past any retry interval
      line.Service(now_);
      if (done()) return;
      std::vector<pollfd> set;
      for (const auto& [fd, events] : watcher_.watched) set.push_back({fd, events, 0});
      if (!set.empty() && ::poll(set.data(), set.size(), SafetyNetMs) == 0) break;
    }
    FAIL() << "the line never got there";
  }

  Bytes TakeCount(HostLine& line, size_t count) {
    Bytes got;
    PumpUntil(line, [&] {
      while (std::optional<pc::ReceivedByte> byte = line.Take(now_)) got.push_back(byte->value);
      return got.size() >= count;
    });
    return got;
  }

  static void WriteAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  static Bytes ReadCount(int fd, size_t count) {
    Bytes got;
    while (got.size() < count) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, SafetyNetMs) <= 0) break;
      uint8_t buffer[256];
      const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // True when the peer of `fd` has closed it (read gives end of file).
  static bool ClosedByPeer(int fd) {
    pollfd ready{fd, POLLIN, 0};
    uint8_t byte;
    return ::poll(&ready, 1, SafetyNetMs) == 1 && ::read(fd, &byte, 1) == 0;
  }

  static UniqueFd Connect(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  static void ExpectSilent(HostLine& line, pc::Time now) {
    EXPECT_FALSE(line.connected());
    EXPECT_FALSE(line.Modem().cts);
    EXPECT_FALSE(line.Take(now));
    line.Send(0x55, now);  // goes nowhere, and does no harm
    EXPECT_EQ(line.Unsent(), 0u);
  }

  RecordingWatcher watcher_;
  std::vector<std::string> notices_;
  pc::Time now_{};
};

TEST_F(LineTest, PtyCarriesBytesBothWaysAndComesBackAfterThePeerLeaves) {
  PtyLine line("COM1", Context());
  line.Service(now_);
  ExpectSilent(line, now_);  // nobody holds the slave yet

  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  PumpUntil(line, [&] { return line.connected(); });
  EXPECT_TRUE(line.Modem().cts);
  EXPECT_TRUE(line.PacedByHost());

  const Bytes fromC64 = {0x10, 0xFF, 0x00, 0x0D, 0x0A};
  WriteAll(peer.get(), fromC64);
  EXPECT_EQ(TakeCount(line, fromC64.size()), fromC64);
  for (uint8_t b : {0xEF, 0xFF, 0x0A}) line.Send(b, now_);
  line.Service(now_);  // the machine's next wait ends at once
  EXPECT_EQ(line.Unsent(), 0u);
  EXPECT_EQ(ReadCount(peer.get(), 3), (Bytes{0xEF, 0xFF, 0x0A}));

  peer.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  ExpectSilent(line, now_);

  peer.reset(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  PumpUntil(line, [&] { return line.connected(); });
  WriteAll(peer.get(), {0x42});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0x42});
}

UniqueFd OpenPtyMaster() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return {};
  return master;
}

// A pty's slave stands in for a serial device (it has no modem lines, so they read as up):
// bytes go both ways, and the transmitter reads as empty once the far end has taken them.
TEST_F(LineTest, SerialDeviceCarriesBytesBothWays) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0);
  SerialLine line("COM1", Context(), ::ptsname(master.get()));
  line.Configure(1, pc::lcr::EightNoneOne);
  ASSERT_TRUE(line.connected());
  EXPECT_TRUE(line.Modem().cts);
  for (uint8_t b : {0x10, 0x20, 0x30}) line.Send(b, now_);
  line.Service(now_);
  EXPECT_EQ(ReadCount(master.get(), 3), (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(line.Unsent(), 0u);
  WriteAll(master.get(), {0x01, 0x7F, 0x80});
  EXPECT_EQ(TakeCount(line, 3), (Bytes{0x01, 0x7F, 0x80}));
}

// A serial device that goes away (an unplugged adapter) reads as a silent line with CTS off
// and is opened again once its path leads to a device once more. A link to a pty's slave
// stands in for the device path: removing it and closing the master takes the device away,
// and a new pty behind the same path brings one back, which gets the line's speed and frame
// again.
TEST_F(LineTest, SerialDeviceThatGoesAwayIsOpenedAgainWhenItComesBack) {
  const dskhub::testing::TempFolder folder("host");
  const std::filesystem::path device = folder / "ttyUSB0";
  const auto plugIn = [&](const UniqueFd& master) {
    const std::filesystem::path fresh = folder / "fresh";
    std::filesystem::create_symlink(::ptsname(master.get()), fresh);
    std::filesystem::rename(fresh, device);  // replaces the old link at once
  };
  UniqueFd master = OpenPtyMaster();
  ASSERT_TRUE(master);
  plugIn(master);
  SerialLine line("COM1", Context(), device.string());
  line.Configure(2, 0x07);  // 57600 bit/s, 8N2 (a pty takes no parity)
  ASSERT_TRUE(line.connected());
  WriteAll(master.get(), {0x01});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0x01});

  // Unplugged: the device path goes first, as an adapter's node does, so that a pty another
  // process opens meanwhile under the old number is not taken for the device.
  std::filesystem::remove(device);
  master.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  ExpectSilent(line, now_);
  ASSERT_FALSE(notices_.empty());
  EXPECT_NE(notices_.back().find("went away"), std::string::npos) << notices_.back();
  now_ += 1s;  // past the retry interval: tried again, and nothing there yet
  line.Service(now_);
  EXPECT_FALSE(line.connected());

  master = OpenPtyMaster();
  ASSERT_TRUE(master);
  plugIn(master);
  now_ += 1s;
  line.Service(now_);
  ASSERT_TRUE(line.connected());
  EXPECT_EQ(notices_.back(), "COM1: " + device.string() + " is back");
  EXPECT_TRUE(line.Modem().cts);
  termios mode{};
  ASSERT_EQ(::tcgetattr(master.get(), &mode), 0);  // a pty's two sides share their settings
  EXPECT_EQ(::cfgetospeed(&mode), speed_t{B57600});
  EXPECT_EQ(mode.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t{CS8 | CSTOPB});
  for (uint8_t b : {0x10, 0x20}) line.Send(b, now_);
  line.Service(now_);  // held output goes out at the next service
  EXPECT_EQ(ReadCount(master.get(), 2), (Bytes{0x10, 0x20}));
  WriteAll(master.get(), {0x30});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0x30});
}

// Stands in for an adapter that takes only part of what is set: `refusedSpeed` and, with
// `noFlowControl`, hardware flow control stay as they were. `onSet` runs before each set.
class PickyControl : public SerialControl {
 public:
  int SetAttributes(int fd, const termios& mode) override {
    if (onSet) onSet();
    termios taken = mode;
    termios before{};
    SerialControl::GetAttributes(fd, before);
    if (refusedSpeed && ::cfgetospeed(&mode) == *refusedSpeed) {
      ::cfsetospeed(&taken, ::cfgetospeed(&before));
      ::cfsetispeed(&taken, ::cfgetispeed(&before));
    }
    if (noFlowControl) taken.c_cflag = (taken.c_cflag & ~CRTSCTS) | (before.c_cflag & CRTSCTS);
    return SerialControl::SetAttributes(fd, taken);
  }

  std::optional<speed_t> refusedSpeed;
  bool noFlowControl = false;
  std::function<void()> onSet;
};

// What waits on `fd` now (a poll of a pty also takes in what the kernel has not passed on).
Bytes Waiting(int fd) {
  Bytes got;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    uint8_t buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// A setting the device does not take is told once, in plain words; one it takes is not told.
TEST_F(LineTest, SerialDeviceTellsOnceWhatItRefused) {
  struct Case {
    std::optional<speed_t> refusedSpeed;
    bool noFlowControl;
    std::string refused;  // "" when nothing is refused
  };
  const Case cases[] = {
      {B115200, false, "refused 115200 bit/s"},
      {std::nullopt, true, "refused hardware flow control (RTS/CTS)"},
      {B9600, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    notices_.clear();
    const UniqueFd master = OpenPtyMaster();
    ASSERT_TRUE(master);
    const std::string path = ::ptsname(master.get());
    PickyControl control;
    control.refusedSpeed = c.refusedSpeed;
    control.noFlowControl = c.noFlowControl;
    SerialLine line("COM1", Context(), path, control);
    for (int round = 0; round < 2; ++round) line.Configure(1, pc::lcr::EightNoneOne);
    std::vector<std::string> expected;
    if (!c.refused.empty()) expected.push_back("COM1: " + path + " " + c.refused);
    EXPECT_EQ(notices_, expected);
  }
}

// The output still queued at shutdown goes out before the device gets its old settings back:
// nothing reaches the far end after that.
TEST_F(LineTest, SerialDeviceWritesItsLastOutputBeforeItsSettingsGoBack) {
  const UniqueFd master = OpenPtyMaster();
  ASSERT_TRUE(master);
  PickyControl control;
  Bytes beforeLastSet;
  control.onSet = [&] {
    const Bytes got = Waiting(master.get());
    beforeLastSet.insert(beforeLastSet.end(), got.begin(), got.end());
  };
  {
    SerialLine line("COM1", Context(), ::ptsname(master.get()), control);
    line.Configure(1, pc::lcr::EightNoneOne);
    for (uint8_t b : {0x80, 0x80, 0x00}) line.Send(b, now_);  // the last two are gathered
  }
  EXPECT_EQ(beforeLastSet, (Bytes{0x80, 0x80, 0x00}));
  EXPECT_EQ(Waiting(master.get()), Bytes{});
}

// The stand-in for a UART's transmitter drains its queue one character a character time of
// the speed and frame set, on its clock, without drifting over a long run; a write takes only
// what fits, and a writer refused room gets it back once the queue is below the threshold.
TEST(LineRateDeviceTest, QueueDrainsAtTheLineRate) {
  struct Case {
    speed_t speed;
    tcflag_t frame;
    std::chrono::nanoseconds character;  // one frame, rounded down
  };
  const Case cases[] = {
      {B115200, CS8, 86'805ns},            // 10 bits
      {B9600, CS8 | CSTOPB, 1'145'833ns},  // 11 bits
      {B57600, CS7 | PARENB, 173'611ns},   // 10 bits
      {B2400, CS5 | CSTOPB, 3'125'000ns},  // 7.5 bits: one and a half stop bits
  };
  const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0);
  const UniqueFd device(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character.count());
    std::chrono::nanoseconds now{1'000'000};
    LineRateDevice queue(1000, [&] { return now; });
    termios mode{};
    ASSERT_EQ(queue.GetAttributes(device.get(), mode), 0);
    ::cfmakeraw(&mode);
    mode.c_cflag = (mode.c_cflag & ~(CSIZE | CSTOPB | PARENB)) | c.frame;
    ::cfsetospeed(&mode, c.speed);
    ::cfsetispeed(&mode, c.speed);
    queue.SetAttributes(device.get(), mode);
    EXPECT_EQ(queue.FramesTime(1), c.character);

    EXPECT_EQ(queue.WriteRoom(device.get()), 1000u);
    queue.Wrote(device.get(), 1200);  // more than fits: the queue holds its capacity
    EXPECT_EQ(queue.Queued(), 1000u);
    EXPECT_EQ(queue.WriteRoom(device.get()), 0u);
    const auto start = now;
    now = start + queue.FramesTime(10) - 1ns;
    EXPECT_EQ(queue.Queued(), 991u);  // the tenth character is not out yet
    now = start + queue.FramesTime(10);
    EXPECT_EQ(queue.Queued(), 990u);
    int told = 0;
    ASSERT_EQ(queue.OutputQueued(device.get(), told), 0);
    EXPECT_EQ(told, 990);
    // Room comes back once 255 characters wait, 745 character times after the start.
    EXPECT_EQ(queue.RoomAfter(device.get()), queue.FramesTime(745) - queue.FramesTime(10));
    now = start + queue.FramesTime(745);
    EXPECT_EQ(queue.Queued(), 255u);
    EXPECT_EQ(queue.RoomAfter(device.get()), 0ns);
    // Read often or once, the queue is empty exactly when its last character has gone out.
    for (size_t left = 254; left > 0; --left) {
      now = start + queue.FramesTime(1000 - left);
      ASSERT_EQ(queue.Queued(), left);
    }
    now = start + queue.FramesTime(1000) - 1ns;
    EXPECT_EQ(queue.Queued(), 1u);
    now = start + queue.FramesTime(1000);
    EXPECT_EQ(queue.Queued(), 0u);
    queue.Wrote(device.get(), 5);
    now += queue.FramesTime(2);
    EXPECT_EQ(queue.Queued(), 3u);  // an idle queue starts draining when it is written
  }
}

// A serial line over the stand-in offers the device no more than its queue takes, does not
// wait for a poll that would always say "writable" (the pty under it), and writes the rest
// once the queue has drained below the threshold; what is unsent counts the device's queue.
TEST_F(LineTest, SerialLineWaitsForTheRoomOfTheDevicesQueue) {
  const UniqueFd master = OpenPtyMaster();
  ASSERT_TRUE(master);
  std::chrono::nanoseconds deviceNow{1'000'000};
  auto layer =
      std::make_unique<LineRateDevice>(LineRateDevice::DefaultCapacity, [&] { return deviceNow; });
  LineRateDevice& queue = *layer;
  SerialLine line("COM1", Context(), ::ptsname(master.get()), std::move(layer));
  line.Configure(1, pc::lcr::EightNoneOne);
  ASSERT_TRUE(line.connected());
  constexpr size_t Sent = 5000;
  for (size_t i = 0; i < Sent; ++i) line.Send(0x41, now_);
  line.Service(now_);
  // The line's wake timer (the watched timerfd) is set for when the queue falls below the
  // threshold, as a driver's wake-up would come (read at once, before it can expire).
  const std::optional<std::chrono::nanoseconds> room = queue.RoomAfter(0);
  ASSERT_TRUE(room);
  EXPECT_EQ(*room, queue.FramesTime(LineRateDevice::DefaultCapacity - 255));
  std::optional<std::chrono::nanoseconds> timer;
  for (const auto& [fd, events] : watcher_.watched) {
    itimerspec left{};
    if (::timerfd_gettime(fd, &left) == 0)
      timer = std::chrono::seconds(left.it_value.tv_sec) +
              std::chrono::nanoseconds(left.it_value.tv_nsec);
  }
  ASSERT_TRUE(timer);
  EXPECT_GT(*timer, 0ns);
  EXPECT_LE(*timer, *room);
  EXPECT_EQ(ReadCount(master.get(), LineRateDevice::DefaultCapacity).size(),
            LineRateDevice::DefaultCapacity);
  EXPECT_EQ(Waiting(master.get()).size(), 0u);
  EXPECT_EQ(line.Unsent(), Sent);
  for (const auto& [fd, events] : watcher_.watched) EXPECT_FALSE(events & POLLOUT) << fd;

  deviceNow += queue.FramesTime(10);
  line.Service(now_);  // ten characters went out: ten more fit
  EXPECT_EQ(ReadCount(master.get(), 10).size(), 10u);
  EXPECT_EQ(Waiting(master.get()).size(), 0u);
  EXPECT_EQ(line.Unsent(), Sent - 10);
  deviceNow += *room;
  line.Service(now_);
  constexpr size_t Rest = Sent - LineRateDevice::DefaultCapacity - 10;
  EXPECT_EQ(ReadCount(master.get(), Rest).size(), Rest);
  EXPECT_EQ(line.Unsent(), queue.Queued());  // nothing waits on the line's side
  // All of it sent: closing the line waits for nothing.
  deviceNow += queue.FramesTime(LineRateDevice::DefaultCapacity);
}

// The stand-in for a UART's transmitter on the test's clock, counting what the line asks the
// device: readings of the output queue and of the modem lines, which answer `modem`.
class CountingDevice : public SerialControl {
 public:
  explicit CountingDevice(const std::chrono::nanoseconds& now)
      : queue(LineRateDevice::DefaultCapacity, [&now] { return now; }) {}
  int SetAttributes(int fd, const termios& mode) override { return queue.SetAttributes(fd, mode); }
  int Control(int fd, unsigned long request, int* argument) override {
    if (request != TIOCMGET) return SerialControl::Control(fd, request, argument);
    ++modemReads;
    *argument = modem;
    return 0;
  }
  int OutputQueued(int fd, int& bytes) override {
    ++queueReads;
    return queue.OutputQueued(fd, bytes);
  }
  int DiscardOutput(int fd) override { return queue.DiscardOutput(fd); }
  size_t WriteRoom(int fd) override { return queue.WriteRoom(fd); }
  void Wrote(int fd, size_t bytes) override { queue.Wrote(fd, bytes); }
  std::optional<std::chrono::nanoseconds> RoomAfter(int fd) override { return queue.RoomAfter(fd); }
  std::chrono::nanoseconds Now() override { return queue.Now(); }

  LineRateDevice queue;
  int modem = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  int modemReads = 0;
  int queueReads = 0;
};

// What is left of the line's wake timer (the watched timerfd), or nullopt when it has none.
std::optional<std::chrono::nanoseconds> TimerLeft(const RecordingWatcher& watcher) {
  for (const auto& [fd, events] : watcher.watched) {
    itimerspec left{};
    if (::timerfd_gettime(fd, &left) == 0)
      return std::chrono::seconds(left.it_value.tv_sec) +
             std::chrono::nanoseconds(left.it_value.tv_nsec);
  }
  return std::nullopt;
}

// A writer that found the transmitter full (more than a FIFO's worth queued) is woken once the
// device holds 6 characters, so that one wake-up refills a FIFO's worth; output nobody asked
// about wakes nobody. The queue is not read again before it could have drained to a FIFO's
// worth.
TEST_F(LineTest, SerialLineWakesAWaitingWriterOnceAFifosWorthCanBeRefilled) {
  const UniqueFd master = OpenPtyMaster();
  ASSERT_TRUE(master);
  std::chrono::nanoseconds deviceNow{1'000'000};
  auto layer = std::make_unique<CountingDevice>(deviceNow);
  CountingDevice& device = *layer;
  SerialLine line("COM1", Context(), ::ptsname(master.get()), std::move(layer));
  line.Configure(1, pc::lcr::EightNoneOne);
  for (int i = 0; i < 40; ++i) line.Send(0x41, now_);
  line.Service(now_);
  EXPECT_EQ(TimerLeft(watcher_), std::chrono::nanoseconds::zero());
  EXPECT_EQ(line.Unsent(), 40u);  // the program finds the transmitter full
  // The timer runs on the host's clock: what is left of it is a little less than it was set to
  // (34 characters), and more than the time to a FIFO's worth (24).
  const std::optional<std::chrono::nanoseconds> timer = TimerLeft(watcher_);
  ASSERT_TRUE(timer);
  EXPECT_GT(*timer, device.queue.FramesTime(30));
  EXPECT_LE(*timer, device.queue.FramesTime(34));
  EXPECT_EQ(ReadCount(master.get(), 40).size(), 40u);

  const int reads = device.queueReads;
  const std::chrono::nanoseconds start = deviceNow;
  deviceNow = start + device.queue.FramesTime(23);
  EXPECT_EQ(line.Unsent(), 40u);  // still above a FIFO's worth: not asked
  EXPECT_EQ(device.queueReads, reads);
  deviceNow = start + device.queue.FramesTime(24);
  EXPECT_EQ(line.Unsent(), 16u);
  EXPECT_EQ(device.queueReads, reads + 1);

  // An empty queue stays empty until the line writes again: it is not read in between.
  deviceNow = start + device.queue.FramesTime(40);
  EXPECT_EQ(line.Unsent(), 0u);
  EXPECT_EQ(device.queueReads, reads + 2);
  deviceNow += 1s;
  EXPECT_EQ(line.Unsent(), 0u);
  EXPECT_EQ(device.queueReads, reads + 2);
  now_ += 1s;
  line.Send(0x42, now_);
  line.Service(now_);
  EXPECT_EQ(ReadCount(master.get(), 1).size(), 1u);
  EXPECT_EQ(line.Unsent(), 1u);
  EXPECT_EQ(device.queueReads, reads + 3);
  deviceNow += device.queue.FramesTime(1);  // sent: closing the line waits for nothing
}

// The modem lines are read every millisecond at most while CTS is off, so that a C64 that
// becomes ready is noticed at once, and every 10 ms while it is on: the device itself stops
// its output when CTS drops.
TEST_F(LineTest, SerialLineReadsTheModemLinesLessOftenWhileCtsIsOn) {
  struct Case {
    int modem;
    int reads;  // over 20 ms, looked at every millisecond
  };
  const Case cases[] = {
      {TIOCM_CTS | TIOCM_DSR | TIOCM_CD, 2},
      {TIOCM_DSR | TIOCM_CD, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modem);
    const UniqueFd master = OpenPtyMaster();
    ASSERT_TRUE(master);
    std::chrono::nanoseconds deviceNow{1'000'000};
    auto layer = std::make_unique<CountingDevice>(deviceNow);
    CountingDevice& device = *layer;
    device.modem = c.modem;
    SerialLine line("COM1", Context(), ::ptsname(master.get()), std::move(layer));
    line.Configure(1, pc::lcr::EightNoneOne);
    const int before = device.modemReads;
    for (int ms = 0; ms < 20; ++ms) {
      now_ += 1ms;
      line.Service(now_);
      EXPECT_EQ(line.Modem().cts, (c.modem & TIOCM_CTS) != 0);
    }
    EXPECT_EQ(device.modemReads - before, c.reads);
  }
}

// An answer's first byte goes out at once; the rest of the busy stretch is held for the next
// service, and written before the machine's next wait so that nothing is held over a sleep
// (a watcher without a clock ends that wait at once instead).
// Input is held as the line's WakePolicy says: a burst that follows a longer one is left
// unread for half the time it is expected to go on.
TEST_F(LineTest, PtyHoldsOutputForTheNextServiceAndInputByThePolicy) {
  PtyLine line("COM1", Context());
  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  PumpUntil(line, [&] { return line.connected(); });
  const int fd = watcher_.watched.begin()->first;

  watcher_.wakeAt = pc::Time::max();
  line.Send(0x01, now_);  // the first byte of an answer goes out at once
  EXPECT_EQ(ReadCount(peer.get(), 1), (Bytes{0x01}));
  EXPECT_EQ(watcher_.wakeAt, pc::Time::max());
  for (uint8_t b : {0x02, 0x03}) line.Send(b, now_);
  EXPECT_EQ(line.Unsent(), 0u);  // held bytes still read as sent to the program
  EXPECT_EQ(watcher_.wakeAt, FdWatcher::AtOnce);
  pollfd ready{peer.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  line.Service(now_);
  EXPECT_EQ(ReadCount(peer.get(), 2), (Bytes{0x02, 0x03}));

  line.Configure(1, pc::lcr::EightNoneOne);  // 115200 bit/s: 86.8 us a character
  const pc::Duration frame = pc::FrameTime(1, pc::lcr::EightNoneOne);
  struct Case {
    size_t bytes;
    pc::Duration hold;  // zero: not held
  };
  const Case cases[] = {
      {3, {}},                            // a short burst after nothing
      {100, 3 * frame},                   // a long one
      {3, 97 * frame - 97 * frame / 16},  // the next burst after an answer: 97 left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    now_ += 1s;
    watcher_.wakeAt = pc::Time::max();
    WriteAll(peer.get(), Bytes(c.bytes, 0x55));
    size_t taken = 0;
    pollfd input{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&input, 1, SafetyNetMs), 1);
    line.Service(now_);
    while (line.Take(now_)) ++taken;
    // The pty may hand a burst over in parts: the rest is read once the hold has passed.
    if (taken == c.bytes) {
      EXPECT_EQ((watcher_.watched[fd] & POLLIN) == 0, c.hold != pc::Duration::zero());
      if (c.hold != pc::Duration::zero()) {
        EXPECT_EQ(watcher_.wakeAt, now_ + c.hold);
      }
    }
    while (taken < c.bytes) {
      now_ += c.hold;
      ASSERT_EQ(::poll(&input, 1, SafetyNetMs), 1);
      line.Service(now_);
      while (line.Take(now_)) ++taken;
    }
    line.Send(0x80, now_);  // the answer ends the burst
    ReadCount(peer.get(), 1);
  }
}

// On the machine's clock, held bytes go out as the clock starts its next wait: that wait is the
// only one, with no service before it.
TEST_F(LineTest, PtyHeldOutputGoesOutAsTheClockWaits) {
  WallClock clock;
  ClockWatcher watcher(clock);
  PtyLine line("COM1", LineContext{watcher, {}});
  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  for (int pass = 0; pass < 1000 && !line.connected(); ++pass) {
    now_ += 1s;
    line.Service(now_);
    if (!line.connected()) clock.WaitUntil(clock.Now() + std::chrono::milliseconds(SafetyNetMs));
  }
  ASSERT_TRUE(line.connected());

  line.Send(0x01, now_);  // goes out at once
  EXPECT_EQ(ReadCount(peer.get(), 1), (Bytes{0x01}));
  for (uint8_t b : {0x02, 0x03}) line.Send(b, now_);
  pollfd ready{peer.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  const uint64_t waits = clock.wait().waits();
  clock.WaitUntil(pc::Time{});  // its time has passed: one look
  EXPECT_EQ(clock.wait().waits(), waits + 1);
  EXPECT_EQ(ReadCount(peer.get(), 2), (Bytes{0x02, 0x03}));
}

// With the waits known, the rest of an answer stays held for MinHold after its first byte and
// while the far end still has bytes of it to take at the line's speed, and goes out in one write
// at the service after a wait.
TEST_F(LineTest, PtyWritesAnAnswerInAsFewPiecesAsTheLineAllows) {
  PtyLine line("COM1", Context());
  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  PumpUntil(line, [&] { return line.connected(); });
  line.Configure(1, pc::lcr::EightNoneOne);  // 115200 bit/s: 86.8 us a character
  const pc::Duration frame = pc::FrameTime(1, pc::lcr::EightNoneOne);
  watcher_.report = FdWatcher::Report{100, 0};
  line.Service(now_);

  pollfd ready{peer.get(), POLLIN, 0};
  line.Send(0x01, now_);  // goes out at once
  EXPECT_EQ(ReadCount(peer.get(), 1), (Bytes{0x01}));
  for (uint8_t b = 2; b < 20; ++b) line.Send(b, now_ + frame / 4);
  line.Service(now_ + frame / 2);  // within MinHold of the answer's first byte: held
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  line.Service(now_ + 3 * frame);  // past it, and the far end has run out: written
  EXPECT_EQ(ReadCount(peer.get(), 18).size(), 18u);
  for (uint8_t b = 20; b < 40; ++b) line.Send(b, now_ + 4 * frame);
  line.Service(now_ + 5 * frame);  // 16 character times of bytes still to take: held
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  line.Service(now_ + 18 * frame);  // within MinHold of their end
  EXPECT_EQ(ReadCount(peer.get(), 20).size(), 20u);
  for (uint8_t b = 40; b < 60; ++b) line.Send(b, now_ + 19 * frame);
  line.Service(now_ + 20 * frame);
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  watcher_.report = FdWatcher::Report{101, 0};  // the machine waited
  line.Service(now_ + 20 * frame);
  EXPECT_EQ(ReadCount(peer.get(), 20).size(), 20u);
}

// The far end takes bytes in real time. In a busy stretch machine time runs ahead of it, so
// the rest of an answer stays held until MinHold of real time has passed after its first byte,
// however much machine time the program spent meanwhile: a packet the program makes at once
// goes out in two writes, not in a piece every MinHold of machine time.
TEST_F(LineTest, AnAnswerIsHeldByRealTimeNotByMachineTime) {
  PtyLine line("COM1", Context());
  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  PumpUntil(line, [&] { return line.connected(); });
  line.Configure(1, pc::lcr::EightNoneOne);
  const pc::Duration frame = pc::FrameTime(1, pc::lcr::EightNoneOne);
  watcher_.report = FdWatcher::Report{100, 0};
  line.Service(now_);

  watcher_.realTime = now_;
  line.Send(0x01, now_);
  EXPECT_EQ(ReadCount(peer.get(), 1), (Bytes{0x01}));
  pollfd ready{peer.get(), POLLIN, 0};
  for (int step = 1; step <= 10; ++step) {  // 10 MinHolds of machine time, little real time
    for (uint8_t b = 0; b < 10; ++b) line.Send(b, now_ + step * 3 * frame);
    watcher_.realTime = now_ + step * frame / 10;
    line.Service(now_ + step * 3 * frame);
  }
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  watcher_.realTime = now_ + 3 * frame;  // the far end has taken the first byte
  line.Service(now_ + 31 * frame);
  EXPECT_EQ(ReadCount(peer.get(), 100).size(), 100u);
}

// A pty nobody holds open asks for no early wake-up: a peer's open of the slave makes a watched
// descriptor ready, and the next service connects.
TEST_F(LineTest, APtyNobodyHoldsOpenWaitsForThePeerWithoutWakingUp) {
  PtyLine line("COM1", Context());
  watcher_.wakeAt = pc::Time::max();
  line.Service(now_);
  EXPECT_FALSE(line.connected());
  EXPECT_GE(watcher_.wakeAt, now_ + 10s);
  ASSERT_EQ(watcher_.watched.size(), 1u);
  std::vector<pollfd> set;
  for (const auto& [fd, events] : watcher_.watched) set.push_back({fd, events, 0});
  EXPECT_EQ(::poll(set.data(), set.size(), 0), 0);

  UniqueFd peer(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(peer);
  EXPECT_EQ(::poll(set.data(), set.size(), SafetyNetMs), 1);
  now_ += 1ms;
  line.Service(now_);
  EXPECT_TRUE(line.connected());
}

TEST_F(LineTest, PtyLinkLivesAsLongAsTheLineAndReplacesNoFile) {
  const dskhub::testing::TempFolder folder("host");
  const std::string link = folder / "pty-link";
  {
    PtyLine line("COM2", Context(), link);
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(line.slavePath(), target);
  }
  EXPECT_NE(::access(link.c_str(), F_OK), 0);

  // A file of the user's at that path is never replaced.
  UniqueFd file(::open(link.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_THROW(PtyLine("COM2", Context(), link), HostError);
  EXPECT_EQ(::access(link.c_str(), F_OK), 0);
  ::unlink(link.c_str());
}

TEST_F(LineTest, ANewTcpConnectionTakesOver) {
  TcpListenLine line("COM1", Context(), "127.0.0.1", 0, false);
  EXPECT_TRUE(line.loopbackOnly());
  ASSERT_NE(line.port(), 0);

  UniqueFd first = Connect(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  WriteAll(first.get(), {'a'});
  EXPECT_EQ(TakeCount(line, 1), Bytes{'a'});

  UniqueFd second = Connect(line.port());
  WriteAll(second.get(), {'b'});
  EXPECT_EQ(TakeCount(line, 1), Bytes{'b'});
  EXPECT_TRUE(ClosedByPeer(first.get()));
  line.Send('x', now_);
  line.Service(now_);  // the machine's next wait ends at once
  EXPECT_EQ(ReadCount(second.get(), 1), Bytes{'x'});
  EXPECT_EQ(notices_.back(), "COM1: a new peer took over the connection");

  second.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  ExpectSilent(line, now_);
  UniqueFd third = Connect(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  EXPECT_TRUE(line.Modem().cts);
}

// Every byte a peer sent before it left reaches the UART, in order, before the first byte of
// the peer that takes over: those already read and held for the UART, and those the kernel
// still holds for the old connection.
TEST_F(LineTest, ATakeoverKeepsWhatTheOldPeerSentBeforeIt) {
  TcpListenLine line("COM1", Context(), "127.0.0.1", 0, false);
  const auto bytes = [](size_t count, uint8_t seed) {
    Bytes run(count);
    for (size_t i = 0; i < count; ++i) run[i] = static_cast<uint8_t>(seed + i % 251);
    return run;
  };
  const Bytes held = bytes(HostLine::ReceiveCapacity + 1000, 1);
  const Bytes unread = bytes(3000, 2);
  const Bytes next = bytes(500, 3);

  UniqueFd first = Connect(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  const int fd = watcher_.watched.rbegin()->first;  // the connection, after the listener
  WriteAll(first.get(), held);
  pollfd input{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&input, 1, SafetyNetMs), 1);
  now_ += 1s;
  line.Service(now_);  // the receive buffer fills; the rest waits in the kernel
  WriteAll(first.get(), unread);
  first.reset();
  UniqueFd second = Connect(line.port());
  WriteAll(second.get(), next);

  Bytes expected = held;
  expected.insert(expected.end(), unread.begin(), unread.end());
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(TakeCount(line, expected.size()), expected);
}

// The last output of a TCP line goes out as on a socket: a connection that can no longer be
// written ends the line without SIGPIPE.
TEST_F(LineTest, TcpLineWritesItsLastOutputAsASocket) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe, &before), 0);
  UniqueFd peer;  // outlives the line, so that its close resets nothing before the last write
  {
    TcpListenLine line("COM1", Context(), "127.0.0.1", 0, false);
    peer = Connect(line.port());
    PumpUntil(line, [&] { return line.connected(); });
    for (uint8_t b : {0x80, 0x80, 0x00}) line.Send(b, now_);  // the last two are gathered
    ASSERT_EQ(::shutdown(watcher_.watched.rbegin()->first, SHUT_WR), 0);
  }
  sigset_t pending;
  sigpending(&pending);
  const bool raised = sigismember(&pending, SIGPIPE) == 1;
  if (raised) {
    int taken = 0;
    sigwait(&pipe, &taken);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_FALSE(raised);
}

TEST_F(LineTest, Ip232FramingDrivesCtsAndEscapesData) {
  TcpListenLine line("COM1", Context(), "127.0.0.1", 0, true);
  line.SetModemControl(true, true);
  UniqueFd emulator = Connect(line.port());
  PumpUntil(line, [&] { return line.connected(); });
  EXPECT_EQ(ReadCount(emulator.get(), 2), (Bytes{0xFF, 0x01}));  // our DTR, on connect
  EXPECT_TRUE(line.Modem().cts);

  WriteAll(emulator.get(), {0xFF, 0x00, 0x41});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0x41});
  EXPECT_FALSE(line.Modem().cts);
  WriteAll(emulator.get(), {0xFF, 0x01, 0xFF, 0xFF});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0xFF});
  EXPECT_TRUE(line.Modem().cts);

  line.Send(0xFF, now_);
  line.Service(now_);  // the machine's next wait ends at once
  line.SetModemControl(false, true);
  EXPECT_EQ(ReadCount(emulator.get(), 4), (Bytes{0xFF, 0xFF, 0xFF, 0x00}));
}

TEST_F(LineTest, TcpClientReconnectsAfterALoss) {
  UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(server.get(), 2), 0);
  ::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length);

  TcpConnectLine line("COM1", Context(), "127.0.0.1", ntohs(address.sin_port), false);
  PumpUntil(line, [&] { return line.connected(); });
  UniqueFd peer(::accept(server.get(), nullptr, nullptr));
  line.Send(0x10, now_);
  line.Service(now_);  // the machine's next wait ends at once
  EXPECT_EQ(ReadCount(peer.get(), 1), Bytes{0x10});

  peer.reset();
  PumpUntil(line, [&] { return !line.connected(); });
  ExpectSilent(line, now_);
  PumpUntil(line, [&] { return line.connected(); });
  peer.reset(::accept(server.get(), nullptr, nullptr));
  WriteAll(peer.get(), {0x20});
  EXPECT_EQ(TakeCount(line, 1), Bytes{0x20});
}

// Refused attempts, every second, say so once; the socket a refusal leaves connects again, and
// connects once something listens.
TEST_F(LineTest, TcpClientConnectsWhenAListenerComesAfterRefusals) {
  const uint16_t port = loopback::PortOf(loopback::Listener().get());  // free once closed
  TcpConnectLine client("COM1", Context(), "127.0.0.1", port, false);
  for (int attempt = 0; attempt < 3; ++attempt) {
    now_ += 1s;
    client.Service(now_);
    EXPECT_FALSE(client.connected());
  }
  EXPECT_EQ(std::count_if(notices_.begin(), notices_.end(),
                          [](const std::string& text) {
                            return text.find("cannot reach") != std::string::npos;
                          }),
            1);

  const UniqueFd server = loopback::Listener(port);
  PumpUntil(client, [&] { return client.connected(); });
  UniqueFd peer(::accept(server.get(), nullptr, nullptr));
  WriteAll(peer.get(), {0x30});
  EXPECT_EQ(TakeCount(client, 1), Bytes{0x30});
}

// With the waits known, a listener is asked for a connection only after a wait that saw one
// waiting, and a refused connect is told at the attempt itself: a service between waits makes
// no system call that could find nothing.
TEST_F(LineTest, TcpEndpointsLookOnlyWhereAWaitSawSomething) {
  uint16_t closed = 0;
  {
    TcpListenLine listener("COM1", Context(), "127.0.0.1", 0, false);
    watcher_.report = FdWatcher::Report{1, 0};
    UniqueFd peer = Connect(listener.port());
    pollfd ready{watcher_.watched.begin()->first, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, SafetyNetMs), 1);
    listener.Service(now_);
    EXPECT_FALSE(listener.connected());  // the last wait saw nothing
    watcher_.report = FdWatcher::Report{2, POLLIN};
    listener.Service(now_);
    EXPECT_TRUE(listener.connected());
    closed = listener.port();
  }
  // Nobody listens there now: the first attempt fails without leaving a socket to watch.
  ASSERT_TRUE(watcher_.watched.empty());
  TcpConnectLine client("COM1", Context(), "127.0.0.1", closed, false);
  client.Service(now_);
  EXPECT_FALSE(client.connected());
  EXPECT_TRUE(watcher_.watched.empty());
  ASSERT_FALSE(notices_.empty());
  EXPECT_EQ(notices_.back().rfind("COM1: cannot reach 127.0.0.1:", 0), 0u);
}

TEST_F(LineTest, NonLoopbackListenerIsFlagged) {
  TcpListenLine line("COM1", Context(), "0.0.0.0", 0, false);
  EXPECT_FALSE(line.loopbackOnly());
}

// Connections that come faster than the line takes them over complete their handshake at
// once instead of waiting a second or more for the SYN to be sent again.
TEST_F(LineTest, ABurstOfConnectionsIsAcceptedByTheKernelAtOnce) {
  TcpListenLine line("COM1", Context(), "127.0.0.1", 0, false);
  constexpr int Burst = 64;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(line.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<UniqueFd> peers;
  for (int i = 0; i < Burst; ++i) {
    peers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(peers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  int established = 0;
  for (const UniqueFd& peer : peers) {
    pollfd ready{peer.get(), POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    if (::poll(&ready, 1, 0) == 1 &&
        ::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      ++established;
  }
  EXPECT_EQ(established, Burst);
}

// A device written through its own calls: what it takes leaves the queue in order, a device
// that takes nothing now leaves the rest pending, and one that is gone loses the connection.
TEST(OutputQueueThrough, TakesWhatTheWriterTakes) {
  OutputQueue queue;
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7};
  queue.Append(bytes);
  std::vector<uint8_t> written;
  size_t room = 3;  // the device takes three bytes, then none
  const auto write = [&](std::span<const uint8_t> offered) -> std::optional<size_t> {
    const size_t n = std::min(room, offered.size());
    written.insert(written.end(), offered.begin(), offered.begin() + static_cast<long>(n));
    room -= n;
    return n;
  };
  EXPECT_EQ(queue.FlushThrough(write, 100), OutputQueue::Result::Pending);
  EXPECT_EQ(queue.size(), 4u);
  room = 100;
  EXPECT_EQ(queue.FlushThrough(write, 2), OutputQueue::Result::Pending);  // `most` bounds it
  EXPECT_EQ(queue.FlushThrough(write, 100), OutputQueue::Result::Done);
  EXPECT_EQ(written, bytes);
  EXPECT_TRUE(queue.empty());
  queue.Append(bytes);
  EXPECT_EQ(
      queue.FlushThrough([](std::span<const uint8_t>) { return std::optional<size_t>(); }, 100),
      OutputQueue::Result::Lost);
}

}  // namespace
}  // namespace dskhub::host
