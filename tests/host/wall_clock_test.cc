// The host's clock and the operating system's wait under it: what ends a wait and what it
// reports. Real time runs here, but every wait is ended by what the test did before it, or
// has a limit already passed; none waits out a time.
#include "host/wall_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/fd.h"
#include "host/poll_wait.h"
#include "host/terminal.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    reader.reset(fds[0]);
    writer.reset(fds[1]);
  }
  void Put() const {
    const char byte = 'x';
    EXPECT_EQ(write(writer.get(), &byte, 1), 1);
  }
  void Take() const {
    char byte = 0;
    EXPECT_EQ(read(reader.get(), &byte, 1), 1);
  }
  UniqueFd reader;
  UniqueFd writer;
};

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

  const Pipe pipe;
  wait.Watch(pipe.reader.get(), POLLIN);
  EXPECT_FALSE(wait.Wait(-1ms));
  EXPECT_EQ(wait.Reported(pipe.reader.get()), 0);
  pipe.Put();
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_EQ(wait.Reported(pipe.reader.get()), POLLIN);
  EXPECT_EQ(wait.Reported(pipe.writer.get()), 0);
  // Unwatched, the byte that waits no longer ends a wait.
  wait.Unwatch(pipe.reader.get());
  EXPECT_FALSE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(pipe.reader.get()), 0);
}

// A wait that leaves out what the last one reported ready is ended by the others alone, and
// keeps that report; a descriptor watched again for other events is polled again.
TEST(PollWaitTest, LeavingOutTheReportedKeepsTheirReport) {
  PollWait wait;
  const Pipe first;
  const Pipe second;
  wait.Watch(first.reader.get(), POLLIN);
  wait.Watch(second.reader.get(), POLLIN);
  first.Put();
  EXPECT_TRUE(wait.Wait(std::nullopt));
  EXPECT_FALSE(wait.Wait(0ns, PollWait::Leave::Reported));
  EXPECT_EQ(wait.Reported(first.reader.get()), POLLIN);
  second.Put();
  EXPECT_TRUE(wait.Wait(std::nullopt, PollWait::Leave::Reported));
  EXPECT_EQ(wait.Reported(first.reader.get()), POLLIN);
  EXPECT_EQ(wait.Reported(second.reader.get()), POLLIN);
  wait.Watch(first.reader.get(), POLLIN | POLLPRI);
  second.Take();
  EXPECT_TRUE(wait.Wait(0ns, PollWait::Leave::Reported));
  EXPECT_EQ(wait.Reported(first.reader.get()), POLLIN);
  EXPECT_EQ(wait.Reported(second.reader.get()), POLLIN);  // left out: as it was
  EXPECT_TRUE(wait.Wait(0ns));
  EXPECT_EQ(wait.Reported(second.reader.get()), 0);
}

// Machine time far ahead of real time catches up in a wait that input ends: a byte that waits
// (or a wake) lets Spend() return at once instead of after the hour of machine time it spent,
// and a wait for time ends on the byte nobody read, the lead as it was.
TEST(WallClockTest, ACatchUpEndsWhenInputArrives) {
  const Pipe pipe;
  WallClock clock;
  clock.wait().Watch(pipe.reader.get(), POLLIN);
  pipe.Put();
  EXPECT_GE(clock.Spend(1h), pc::Time(1h));
  EXPECT_EQ(clock.wait().waits(), 1u);
  EXPECT_EQ(clock.wait().Reported(pipe.reader.get()), POLLIN);
  // Still far beyond the lead limit: the next catch-up leaves the unread byte out, and only a
  // wake ends it.
  clock.Wake();
  clock.Spend(1us);
  EXPECT_EQ(clock.wait().waits(), 2u);
  clock.WaitUntil(pc::Time::max());
  EXPECT_EQ(clock.wait().waits(), 3u);
  EXPECT_GE(clock.Now(), pc::Time(1h));
}

// After input ended a catch-up, the answer runs on for AnswerGrace of machine time without
// another, as long as the lead stays within LeadLimit (real time only shortens the lead).
TEST(WallClockTest, InputGivesTheAnswerAGraceBeforeTheNextCatchUp) {
  const Pipe pipe;
  WallClock clock;
  clock.wait().Watch(pipe.reader.get(), POLLIN);
  pipe.Put();
  clock.Spend(WallClock::MaxLead + WallClock::AnswerGrace);  // the first reading of real time
  EXPECT_EQ(clock.wait().waits(), 1u);
  pipe.Take();
  for (int i = 0; i < 900; ++i) clock.Spend(1us);
  EXPECT_EQ(clock.wait().waits(), 1u);
}

// Port accesses count machine time on from the last reading of the host's clock and read it
// only now and then; neither they nor a reading in between ever take machine time back.
TEST(WallClockTest, MachineTimeNeverGoesBackAcrossAccessesAndReadings) {
  WallClock clock;
  pc::Time last = clock.Now();
  for (int i = 0; i < 1000; ++i) {  // 1 ms of machine time: within the lead, so no wait
    const pc::Time spent = clock.Spend(1us);
    EXPECT_GT(spent, last);
    last = spent;
    if (i % 5 == 0) {
      const pc::Time now = clock.Now();
      EXPECT_GE(now, last);
      last = now;
    }
  }
  EXPECT_EQ(clock.wait().waits(), 0u);
}

// Held output is written just before a wait, the wait's or a catch-up's, once per asking, and
// never after its writer went away.
struct RecordingHeld final : HeldOutput {
  explicit RecordingHeld(const WallClock& clock) : clock(clock) {}
  void WriteHeld(pc::Time) override { writtenBeforeWait.push_back(clock.wait().waits()); }
  const WallClock& clock;
  std::vector<uint64_t> writtenBeforeWait;  // the waits there had been at each call
};

TEST(WallClockTest, HeldOutputIsWrittenJustBeforeTheNextWait) {
  WallClock clock;
  RecordingHeld held(clock);
  clock.WriteBeforeWait(held);
  clock.WriteBeforeWait(held);  // asked twice: written once
  EXPECT_TRUE(held.writtenBeforeWait.empty());
  clock.WaitUntil(pc::Time{});
  EXPECT_EQ(held.writtenBeforeWait, (std::vector<uint64_t>{0}));
  clock.WaitUntil(pc::Time{});  // not asked again
  EXPECT_EQ(held.writtenBeforeWait.size(), 1u);

  clock.WriteBeforeWait(held);
  clock.Wake();
  clock.Spend(1h);  // the catch-up is a wait too
  EXPECT_EQ(held.writtenBeforeWait, (std::vector<uint64_t>{0, 2}));

  clock.WriteBeforeWait(held);
  clock.Forget(held);
  clock.WaitUntil(pc::Time{});
  EXPECT_EQ(held.writtenBeforeWait.size(), 2u);
}

// A screen's text flushed before a wait goes out in that wait's writing, after the output a
// line asked for before it (the far end waits for that).
TEST(WallClockTest, AScreenFlushedBeforeAWaitWritesAfterTheLinesThere) {
  WallClock clock;
  ClockWatcher watcher(clock);
  Pipe pipe;
  TerminalScreen screen(pipe.writer.get(), false);
  screen.WaitWith(&watcher);
  struct Line final : HeldOutput {
    explicit Line(const TerminalScreen& screen) : screen(screen) {}
    void WriteHeld(pc::Time) override { screenHeldThen = screen.Holding(); }
    const TerminalScreen& screen;
    bool screenHeldThen = false;
  } line(screen);
  watcher.WriteBeforeWait(line);
  screen.Write("A0 ");
  screen.FlushBeforeWait();
  EXPECT_TRUE(screen.Holding());
  clock.WaitUntil(pc::Time{});
  EXPECT_TRUE(line.screenHeldThen);
  EXPECT_FALSE(screen.Holding());
  char shown[8] = {};
  EXPECT_EQ(read(pipe.reader.get(), shown, sizeof shown), 3);
  EXPECT_STREQ(shown, "A0 ");
  screen.WaitWith(nullptr);
}

}  // namespace
}  // namespace dskhub::host
