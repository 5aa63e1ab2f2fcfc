// TickTimer: the hook's port sequence and vector, the countdown, the chained BIOS tick, and
// the ticks of an attention wait that the host sleeps through.
#include "link/tick_timer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/link/link_fixture.h"

namespace dskhub::testing {
namespace {

TEST(TickTimer, HookProgramsStandardRateAndUnhookRestoresTheVector) {
  LinkFixture bench;
  pc::Machine& m = bench.rig.machine();
  const pc::FarPtr before = m.memory().Vector(link::TimerVector);
  m.StartTrace();
  bench.timer.HookTimer();
  EXPECT_EQ(PortLines(m.TakeTrace()),
            (std::vector<std::string>{"out 43 3E", "out 40 00", "out 40 00"}));
  EXPECT_TRUE(m.InterruptsEnabled());
  EXPECT_EQ(m.memory().Vector(link::TimerVector), bench.timer.isrAddress());
  EXPECT_EQ(bench.timer.savedTimerVector(), before);
  bench.timer.UnhookTimer();
  EXPECT_TRUE(m.TakeTrace().empty());
  EXPECT_EQ(m.memory().Vector(link::TimerVector), before);
}

struct CountdownCase {
  uint16_t loaded;
  uint32_t ticks;  // BIOS ticks that pass
  uint16_t left;
};

class TickCountdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(TickCountdown, CountsDownToZeroAndStays) {
  const CountdownCase& c = GetParam();
  LinkFixture bench;
  pc::Machine& m = bench.rig.machine();
  bench.timer.HookTimer();
  const uint32_t start = m.memory().Read32(pc::bda::TickCount);
  bench.timer.SetTickCount(c.loaded);
  while (m.memory().Read32(pc::bda::TickCount) - start < c.ticks) m.Idle();
  EXPECT_EQ(bench.timer.tickCount(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Loads, TickCountdown,
                         ::testing::Values(CountdownCase{0, 40, 0}, CountdownCase{18, 17, 1},
                                           CountdownCase{18, 18, 0}, CountdownCase{18, 50, 0},
                                           CountdownCase{65520, 20, 65500}));

TEST(TickTimer, BiosTimeOfDayKeepsItsRateWhileHooked) {
  LinkFixture bench;
  pc::Machine& m = bench.rig.machine();
  bench.timer.HookTimer();
  const uint32_t start = m.memory().Read32(pc::bda::TickCount);
  m.Delay(std::chrono::seconds(100));
  EXPECT_EQ(m.memory().Read32(pc::bda::TickCount) - start, 1820u);  // 18.2065 a second
}

// What the program saw of one attention wait of 10 s and the byte time-out after it.
struct AttentionRun {
  std::vector<pc::Time> ticks;  // when each timer interrupt reached the program's handler
  pc::Time attentionAt{};
  uint32_t biosTicks = 0;  // BIOS time-of-day ticks counted during the wait
  uint8_t timedOut = 0;
  pc::Duration timeoutWait{};
  std::vector<uint8_t> answer;
};

AttentionRun WaitForAttentionWithSlack(pc::Duration slack,
                                       pc::Duration lineSlack = pc::Duration::zero()) {
  RigOptions options;
  options.machine.inputIdleTickSlack = slack;
  options.machine.lineIdleTickSlack = lineSlack;
  LinkFixture bench(options);
  pc::Machine& m = bench.rig.machine();
  AttentionRun run;
  bench.Run(
      [&] {
        // A recorder in front of the program's tick handler.
        const pc::FarPtr programIsr = m.memory().Vector(link::TimerVector);
        m.memory().SetVector(link::TimerVector, m.RegisterProgramHandler([&](pc::Registers&) {
          run.ticks.push_back(m.Now());
          m.FarJump(programIsr);
        }));
        const uint32_t start = m.memory().Read32(pc::bda::TickCount);
        bench.link.WaitForAttention();
        run.attentionAt = m.Now();
        run.biosTicks = m.memory().Read32(pc::bda::TickCount) - start;
        bench.uart.ReceiveByte();  // nothing follows: runs out after its ticks
        run.timedOut = bench.uart.timedOut;
        run.timeoutWait = m.Now() - run.attentionAt;
      },
      [&](ProgramRig& rig) {
        rig.Pause(std::chrono::milliseconds(10123));
        rig.Send({link::AttentionByte});
        run.answer = rig.Receive(1);
        rig.Pause(std::chrono::seconds(3));
      });
  return run;
}

TEST(TickTimer, AttentionWaitTakesTicksLateButEveryOneAndAnswersOnTime) {
  constexpr pc::Duration Slack = std::chrono::seconds(1);
  const AttentionRun onTime = WaitForAttentionWithSlack(pc::Duration::zero());
  const AttentionRun slack = WaitForAttentionWithSlack(Slack);

  EXPECT_EQ(slack.answer, std::vector<uint8_t>{link::AttentionByte ^ link::ComplementMask});
  EXPECT_EQ(slack.attentionAt, onTime.attentionAt);
  EXPECT_EQ(slack.biosTicks, onTime.biosTicks);
  EXPECT_EQ(slack.biosTicks, 184u);  // 10.1 s at 18.2065 a second
  // The byte time-out after the wait counts only the ticks that follow it.
  EXPECT_EQ(slack.timedOut, 1);
  EXPECT_EQ(slack.timeoutWait, onTime.timeoutWait);

  // Every tick came, in order; during the wait up to the slack late, after it on time.
  ASSERT_EQ(slack.ticks.size(), onTime.ticks.size());
  size_t late = 0;
  for (size_t i = 0; i < slack.ticks.size(); ++i) {
    const pc::Time edge = onTime.ticks[i];
    EXPECT_GE(slack.ticks[i], edge);
    EXPECT_LE(slack.ticks[i], edge + Slack + TickPeriod);
    if (i > 0) {
      EXPECT_GE(slack.ticks[i], slack.ticks[i - 1]);
    }
    if (edge > onTime.attentionAt) {
      EXPECT_EQ(slack.ticks[i], edge);
    }
    if (slack.ticks[i] - edge > std::chrono::milliseconds(100)) ++late;
  }
  EXPECT_GT(late, 100u);
}

// A byte wait sleeps through ticks for up to the line's slack: each comes, in order, at most
// that late, and the byte's time-out ends at most that late.
TEST(TickTimer, AByteWaitTakesTicksUpToTheLineSlackLate) {
  constexpr pc::Duration LineSlack = std::chrono::milliseconds(100);
  const AttentionRun onTime = WaitForAttentionWithSlack(pc::Duration::zero());
  const AttentionRun slack = WaitForAttentionWithSlack(pc::Duration::zero(), LineSlack);

  EXPECT_EQ(slack.attentionAt, onTime.attentionAt);
  EXPECT_EQ(slack.timedOut, 1);
  EXPECT_GE(slack.timeoutWait, onTime.timeoutWait);
  EXPECT_LE(slack.timeoutWait, onTime.timeoutWait + LineSlack);
  const pc::Time timedOutAt = slack.attentionAt + slack.timeoutWait;
  size_t late = 0;
  for (size_t i = 0;
       i < std::min(slack.ticks.size(), onTime.ticks.size()) && slack.ticks[i] <= timedOutAt; ++i) {
    const pc::Time edge = onTime.ticks[i];
    EXPECT_GE(slack.ticks[i], edge);
    EXPECT_LE(slack.ticks[i], edge + LineSlack + TickPeriod);
    if (i > 0) {
      EXPECT_GE(slack.ticks[i], slack.ticks[i - 1]);
    }
    if (edge > slack.attentionAt && slack.ticks[i] - edge > TickPeriod / 2) ++late;
  }
  EXPECT_GT(late, 5u);
}

}  // namespace
}  // namespace dskhub::testing
