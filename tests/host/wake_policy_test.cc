// The host lines' wake policy as a pure rule: what it holds and for how long, in machine time.
#include "host/wake_policy.h"

#include <gtest/gtest.h>
#include "host/poll_events.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

constexpr pc::Duration Frame = 100us;  // a character time of 100 us keeps the figures round

TEST(WakePolicyTest, ReadsABurstAgainASixteenthOfWhatIsLeftBeforeItsExpectedEnd) {
  struct Case {
    size_t bytes;
    size_t lastBytes;
    pc::Duration hold;
  };
  const Case cases[] = {
      {3, 0, 0us},        // short, nothing before
      {5, 3, 0us},        // past a short one, still short
      {6, 0, 300us},      // long enough: every 3 character times
      {100, 0, 300us},    //
      {4, 100, 9000us},   // 96 left: read again with 6 to come
      {84, 100, 1500us},  // 16 left: with one to come
      {92, 100, 700us},   // 8 left: with one to come
      {97, 100, 200us},   // 3 left: with one to come, which is read as it comes
      {98, 100, 0us},     // 2 left: read as the bytes come
      {100, 100, 0us},    // as long as the one before: what follows is read as it comes
      {101, 100, 300us},  // longer than the one before: every 3 character times
      {250, 100, 300us},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " after " << c.lastBytes);
    EXPECT_EQ(WakePolicy::HoldFor(c.bytes, c.lastBytes, Frame), c.hold);
  }
}

// Output between two reads, or a pause, ends a burst; the next is measured against it.
TEST(WakePolicyTest, AnAnswerOrAPauseEndsABurst) {
  WakePolicy policy;
  policy.SetFrame(Frame);
  policy.Read(100, pc::Time(0ms));
  EXPECT_EQ(policy.holdUntil(), pc::Time(300us));
  policy.Read(50, pc::Time(400us));  // within the hold and MinHold: the same burst
  EXPECT_EQ(policy.holdUntil(), pc::Time(700us));

  EXPECT_TRUE(policy.SendAtOnce());  // an answer's first byte, which ends the hold
  EXPECT_EQ(policy.holdUntil(), pc::Time(0us));
  EXPECT_FALSE(policy.SendAtOnce());
  policy.Read(2, pc::Time(10ms));  // 148 of the 150 before left
  EXPECT_EQ(policy.holdUntil(), pc::Time(10ms + 13875us));

  policy.Read(50, pc::Time(23875us));  // at the hold's end: the same burst, 98 left
  EXPECT_EQ(policy.holdUntil(), pc::Time(23875us + 9187500ns));
  policy.Read(10, pc::Time(100ms));  // after a pause, with no output between: 42 of 52 left
  EXPECT_EQ(policy.holdUntil(), pc::Time(100ms + 3937500ns));

  policy.Read(0, pc::Time(300ms));  // nothing found: nothing held
  EXPECT_EQ(policy.holdUntil(), pc::Time(100ms + 3937500ns));
  EXPECT_TRUE(policy.SendAtOnce());  // input came since the last answer
}

// A pause inside what the far end sends between two answers (it was preempted) splits the
// burst, but what follows the answer is measured against all that came since the last one.
TEST(WakePolicyTest, TheInputBetweenTwoAnswersIsTheMeasureOfTheNext) {
  WakePolicy policy;
  policy.SetFrame(Frame);
  policy.Read(97, pc::Time(0ms));
  policy.Read(1, pc::Time(50ms));  // after a pause: 96 of a burst like the 97 to come
  EXPECT_EQ(policy.holdUntil(), pc::Time(50ms + 9000us));
  EXPECT_TRUE(policy.SendAtOnce());
  policy.Read(2, pc::Time(100ms));  // 96 of the 98 since the last answer left
  EXPECT_EQ(policy.holdUntil(), pc::Time(100ms + 9000us));
}

// A read long after the hold ended is no pause when its bytes could have filled the time since
// the last read: the server was late, the far end went on sending.
TEST(WakePolicyTest, ALateReadThatFindsTheBytesOfItsGapContinuesTheBurst) {
  WakePolicy policy;
  policy.SetFrame(Frame);
  policy.Read(97, pc::Time(0ms));  // a burst of 97 before an answer
  EXPECT_TRUE(policy.SendAtOnce());
  policy.Read(1, pc::Time(100ms));  // 96 left: held until 6 are to come
  EXPECT_EQ(policy.holdUntil(), pc::Time(100ms + 9000us));
  policy.Read(90, pc::Time(109ms));  // late, and 90 bytes came meanwhile: 6 left
  EXPECT_EQ(policy.holdUntil(), pc::Time(109ms + 500us));
  policy.Read(3, pc::Time(150ms));  // 3 bytes in 41 ms: a pause, a new burst after 91
  EXPECT_EQ(policy.holdUntil(), pc::Time(150ms + 8250us));
}

// Held output waits for MinHold after an answer's first byte, and then while the far end still
// has more than MinHold of what went before to take; after a wait it goes out (nothing is held
// over a sleep); without reports, at every service.
TEST(WakePolicyTest, HeldOutputWaitsWhileTheFarEndHasBytesToTake) {
  WakePolicy policy;
  policy.SetFrame(Frame);
  EXPECT_TRUE(policy.WriteDue(pc::Time(0us), std::nullopt));
  EXPECT_TRUE(policy.WriteDue(pc::Time(0us), FdWatcher::Report{1, 0}));  // a new wait
  ASSERT_TRUE(policy.SendAtOnce());
  policy.Wrote(1, pc::Time(0us));  // an answer's first byte: taken by 100 us
  EXPECT_FALSE(policy.WriteDue(pc::Time(50us), FdWatcher::Report{1, 0}));  // the answer is young
  EXPECT_FALSE(policy.WriteDue(pc::Time(299us), FdWatcher::Report{1, 0}));
  EXPECT_TRUE(policy.WriteDue(pc::Time(300us), FdWatcher::Report{1, 0}));
  policy.Wrote(16, pc::Time(300us));  // taken by 1900 us
  EXPECT_FALSE(policy.WriteDue(pc::Time(400us), FdWatcher::Report{1, 0}));
  EXPECT_FALSE(policy.WriteDue(pc::Time(1599us), FdWatcher::Report{1, 0}));
  EXPECT_TRUE(policy.WriteDue(pc::Time(1600us), FdWatcher::Report{1, 0}));
  EXPECT_TRUE(policy.WriteDue(pc::Time(200us), FdWatcher::Report{2, 0}));  // after a wait
  EXPECT_FALSE(policy.WriteDue(pc::Time(210us), FdWatcher::Report{2, 0}));
  policy.Wrote(20, pc::Time(5ms));  // after the far end took all: from then
  EXPECT_FALSE(policy.WriteDue(pc::Time(6699us), FdWatcher::Report{2, 0}));
  EXPECT_TRUE(policy.WriteDue(pc::Time(6700us), FdWatcher::Report{2, 0}));
}

// After a wait the descriptor is read when its poll reported input (or did not watch it); in
// a busy stretch every 3 character times at most; never during a hold.
TEST(WakePolicyTest, ReadsWhereTheDescriptorMayHaveInput) {
  WakePolicy policy;
  policy.SetFrame(Frame);
  EXPECT_TRUE(policy.ReadDue(pc::Time(0us), std::nullopt));  // nothing known: always read
  EXPECT_TRUE(policy.ReadDue(pc::Time(1us), std::nullopt));

  policy.Watching(true);
  EXPECT_FALSE(policy.ReadDue(pc::Time(10us), FdWatcher::Report{1, 0}));
  EXPECT_TRUE(policy.ReadDue(pc::Time(20us), FdWatcher::Report{2, POLLIN}));
  EXPECT_FALSE(policy.ReadDue(pc::Time(250us), FdWatcher::Report{2, POLLIN}));  // busy
  EXPECT_TRUE(policy.ReadDue(pc::Time(320us), FdWatcher::Report{2, POLLIN}));
  policy.Watching(false);  // a wait that did not watch for input may have missed some
  EXPECT_TRUE(policy.ReadDue(pc::Time(330us), FdWatcher::Report{3, 0}));

  policy.Read(100, pc::Time(1ms));
  EXPECT_FALSE(policy.ReadDue(pc::Time(1ms + 299us), FdWatcher::Report{4, POLLIN}));
  EXPECT_TRUE(policy.ReadDue(pc::Time(1ms + 300us), FdWatcher::Report{5, POLLIN}));
}

}  // namespace
}  // namespace dskhub::host
