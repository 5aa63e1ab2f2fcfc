// TickTimer: the hook's port sequence and vector, the countdown, and the chained BIOS tick.
#include "link/tick_timer.h"

#include <gtest/gtest.h>

#include "tests/link/link_bench.h"

namespace dskhub::testing {
namespace {

TEST(TickTimer, HookProgramsStandardRateAndUnhookRestoresTheVector) {
  LinkBench bench;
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
  LinkBench bench;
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
  LinkBench bench;
  pc::Machine& m = bench.rig.machine();
  bench.timer.HookTimer();
  const uint32_t start = m.memory().Read32(pc::bda::TickCount);
  m.Delay(std::chrono::seconds(100));
  EXPECT_EQ(m.memory().Read32(pc::bda::TickCount) - start, 1820u);  // 18.2065 a second
}

}  // namespace
}  // namespace dskhub::testing
