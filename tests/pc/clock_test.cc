#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/pc/pc_fixture.h"

namespace dskhub::pc::testing {
namespace {

TEST(SimClockTest, TimeJumpsToTheEarliestDeadlineWithTiesInListingOrder) {
  SimClock clock;
  std::vector<std::string> log;
  auto waiter = [&](std::string name, std::vector<Time> deadlines) {
    return SimClock::Participant{name, [&clock, &log, name, deadlines] {
                                   for (const Time t : deadlines) {
                                     clock.WaitUntil(t);
                                     log.push_back(name + "@" + std::to_string(clock.Now() / 1ms));
                                   }
                                 }};
  };
  clock.Run({waiter("a", {10ms, 20ms}), waiter("b", {5ms, 20ms, 30ms})});
  EXPECT_EQ(log, (std::vector<std::string>{"b@5", "a@10", "a@20", "b@20", "b@30"}));
  EXPECT_EQ(clock.Now(), 30ms);
}

// A wait with nobody else due before its deadline moves time on; one that others are due in
// hands them the turn, in time order.
TEST(SimClockTest, WaitUntilHandsOverOnlyWhenAnotherParticipantIsDue) {
  SimClock clock;
  std::vector<std::string> log;
  const auto note = [&](const char* who) {
    log.push_back(std::string(who) + "@" + std::to_string(clock.Now() / 1ms));
  };
  clock.Run({{"machine",
              [&] {
                for (const Time at : {Time(1ms), Time(2ms), Time(6ms), Time(7ms), Time(7ms)}) {
                  clock.WaitUntil(at);
                  note("machine");
                }
              }},
             {"peer", [&] {
                note("peer");
                clock.WaitUntil(5ms);
                note("peer");
              }}});
  EXPECT_EQ(log, (std::vector<std::string>{"peer@0", "machine@1", "machine@2", "peer@5",
                                           "machine@6", "machine@7", "machine@7"}));
}

TEST(SimClockTest, SpendHandsOverWhenAnotherDeadlinePasses) {
  SimClock clock;
  Time seen{};
  clock.Run({{"busy",
              [&] {
                for (int i = 0; i < 1000; ++i) clock.Spend(1us);
              }},
             {"waiter", [&] {
                clock.WaitUntil(100us);
                seen = clock.Now();
              }}});
  EXPECT_EQ(seen, 100us);
  EXPECT_EQ(clock.Now(), 1000us);
}

TEST(SimClockTest, TimeLimitReportsWhoWaitedForWhat) {
  SimClock clock(1s);
  SimCable cable(clock);
  try {
    clock.Run({{"machine", [&] { clock.WaitUntil(2s); }},
               {"c64", [&] { cable.ReadForever(); }},
               {"helper", [] {}}});
    ADD_FAILURE() << "no time-out";
  } catch (const SimTimeLimit& limit) {
    const std::string report = limit.what();
    EXPECT_NE(report.find("time limit of 1.000000000 s"), std::string::npos) << report;
    EXPECT_NE(report.find("machine: waiting until 2.000000000 s"), std::string::npos) << report;
    EXPECT_NE(report.find("c64: waiting until for ever (reading a byte from the cable)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("helper: finished"), std::string::npos) << report;
  }
}

TEST(SimClockTest, AFailingParticipantAbortsTheOthersAndItsErrorReachesTheTest) {
  SimClock clock;
  SimCable cable(clock);
  bool unwound = false;
  EXPECT_THROW(clock.Run({{"peer",
                           [&] {
                             try {
                               cable.ReadForever();
                             } catch (const SimAborted&) {
                               unwound = true;
                               throw;
                             }
                           }},
                          {"program",
                           [&] {
                             clock.WaitUntil(1ms);
                             throw std::runtime_error("boom");
                           }}}),
               std::runtime_error);
  EXPECT_TRUE(unwound);
}

// Each participant has its own exception state: one waits in its catch handler while another
// throws, waits as the exception unwinds its stack, and catches it.
TEST(SimClockTest, ParticipantsWaitInCatchHandlersAndWhileUnwinding) {
  SimClock clock;
  std::vector<std::string> log;
  auto note = [&](const std::string& what) {
    log.push_back(what + " at " + std::to_string(clock.Now() / 1ms));
  };
  struct WaitOnUnwind {
    SimClock& clock;
    std::function<void(const std::string&)> note;
    ~WaitOnUnwind() {
      clock.WaitUntil(2ms);
      note("unwound " + std::to_string(std::uncaught_exceptions()));
    }
  };
  clock.Run({{"handler",
              [&] {
                try {
                  throw std::runtime_error("the handler's");
                } catch (const std::runtime_error&) {
                  clock.WaitUntil(3ms);
                  try {
                    throw;
                  } catch (const std::runtime_error& again) {
                    note(again.what());
                  }
                }
              }},
             {"unwinder", [&] {
                try {
                  WaitOnUnwind wait{clock, note};
                  clock.WaitUntil(1ms);
                  throw std::runtime_error("the unwinder's");
                } catch (const std::runtime_error& e) {
                  note(e.what());
                }
              }}});
  EXPECT_EQ(log, (std::vector<std::string>{"unwound 1 at 2", "the unwinder's at 2",
                                           "the handler's at 3"}));
}

TEST(SimClockTest, TurnsAreTimedOnlyWhenAsked) {
  SimClock clock;
  Duration a{}, b{};
  const auto start = std::chrono::steady_clock::now();
  auto runBoth = [&] {
    auto taker = [&](std::string name) {
      return SimClock::Participant{name, [&clock, &a, &b, name] {
                                     for (int i = 1; i <= 100; ++i) clock.WaitUntil(Time(i * 1ms));
                                     if (name == "b") {  // "a" has ended, "b" still runs
                                       a = clock.TurnTimeOf("a");
                                       b = clock.TurnTimeOf("b");
                                     }
                                   }};
    };
    clock.Run({taker("a"), taker("b")});
  };
  runBoth();
  EXPECT_EQ(a, Duration::zero());
  EXPECT_EQ(b, Duration::zero());

  clock.SetTurnTiming(true);
  runBoth();
  EXPECT_GT(a, Duration::zero());
  EXPECT_GT(b, Duration::zero());
  EXPECT_LE(a + b, std::chrono::steady_clock::now() - start);
}

class IdleTest : public PcFixture {};

TEST_F(IdleTest, ProgramAndPeerTakeTurnsOverTheCable) {
  InitCom1();
  Time received{};
  clock.Run({{"program",
              [&] {
                while (!(In(uart::Lsr) & uart::LsrDataReady)) machine.Idle();
                received = machine.Now();
                Out(uart::Data, static_cast<uint8_t>(~In(uart::Data)));
                while (!(In(uart::Lsr) & uart::LsrTemt)) machine.Idle();
              }},
             {"c64", [&] {
                clock.WaitUntil(1ms);
                cable.Write(0x10);
                const auto answer = cable.Read(1s);
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->value, 0xEF);
              }}});
  // The byte arrived one frame after it was written; the LSR read that saw it came 1 µs later.
  EXPECT_EQ(received, 1ms + 86805ns + 1us);
}

}  // namespace
}  // namespace dskhub::pc::testing
