#include "pc/fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <csignal>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DSKHUB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DSKHUB_TEST_ASAN 1
#endif
#endif

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "tests/support/host_system.h"

// tests/pc/hold_registers.S
extern "C" void dskhub_test_hold_registers(void (*call)(void*), void* arg, uintptr_t seed,
                                           uintptr_t* seen);

namespace dskhub::pc {
namespace {

// The words dskhub_test_hold_registers loads: the callee-saved registers of each target.
#if defined(__x86_64__) && defined(_WIN32)
constexpr size_t HeldWords = 18;  // rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15
#elif defined(__x86_64__)
constexpr size_t HeldWords = 6;  // rbx, rbp, r12-r15
#elif defined(__aarch64__)
constexpr size_t HeldWords = 19;  // x19-x29, d8-d15
#elif defined(__arm__)
constexpr size_t HeldWords = 24;  // r4-r11, d8-d15
#endif

// Two fibers and the thread take turns, each holding its own values in every callee-saved
// register across switches that the others make with theirs.
TEST(FiberTest, EachFiberKeepsItsCalleeSavedRegisters) {
  struct Party {
    uintptr_t seed;
    std::vector<uintptr_t> seen = std::vector<uintptr_t>(HeldWords);
    Fiber* self = nullptr;
    Fiber* next = nullptr;
  };
  Fiber main;
  Party mainParty{0x1000};
  Party aParty{0x2000};
  Party bParty{0x3000};
  auto hop = [](void* party) {
    auto& p = *static_cast<Party*>(party);
    Fiber::Switch(*p.self, *p.next);
  };
  Fiber a([&] {
    dskhub_test_hold_registers(hop, &aParty, aParty.seed, aParty.seen.data());
    Fiber::Finish(*aParty.self, main);
  });
  Fiber b([&] {
    dskhub_test_hold_registers(hop, &bParty, bParty.seed, bParty.seen.data());
    Fiber::Finish(*bParty.self, a);
  });
  // main -> a -> b -> main, then main -> b (b finishes into a) -> a (finishes into main).
  mainParty.self = &main;
  mainParty.next = &a;
  aParty.self = &a;
  aParty.next = &b;
  bParty.self = &b;
  bParty.next = &main;
  dskhub_test_hold_registers(hop, &mainParty, mainParty.seed, mainParty.seen.data());
  mainParty.next = &b;
  dskhub_test_hold_registers(hop, &mainParty, mainParty.seed + 0x100, mainParty.seen.data());
  for (const Party* party : {&mainParty, &aParty, &bParty}) {
    const uintptr_t seed = party == &mainParty ? party->seed + 0x100 : party->seed;
    for (size_t i = 0; i < HeldWords; ++i) {
      EXPECT_EQ(party->seen[i], seed + i)
          << "seed " << std::hex << party->seed << std::dec << ", word " << i;
    }
  }
}

// The rounding mode is part of a fiber's floating-point control; a new fiber starts with the
// default, rounding to nearest.
TEST(FiberTest, EachFiberKeepsItsRoundingMode) {
  Fiber main;
  std::vector<int> seen;
  Fiber* other = nullptr;
  Fiber a([&] {
    seen.push_back(std::fegetround());
    std::fesetround(FE_UPWARD);
    Fiber::Switch(a, *other);
    seen.push_back(std::fegetround());
    Fiber::Finish(a, main);
  });
  Fiber b([&] {
    seen.push_back(std::fegetround());
    std::fesetround(FE_DOWNWARD);
    Fiber::Switch(b, a);
    seen.push_back(std::fegetround());
    Fiber::Finish(b, main);
  });
  other = &b;
  std::fesetround(FE_TOWARDZERO);
  Fiber::Switch(main, a);  // a, b, a, back here
  seen.push_back(std::fegetround());
  Fiber::Switch(main, b);
  seen.push_back(std::fegetround());
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(seen, (std::vector<int>{FE_TONEAREST, FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO,
                                    FE_DOWNWARD, FE_TOWARDZERO}));
}

struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Handled() {
  try {
    if (std::current_exception()) throw;
    return "none";
  } catch (const std::exception& e) {
    return e.what();
  }
}

[[gnu::noinline]] void ThrowFrom(int depth, const std::string& what) {
  std::string keep = what;  // a destructor on each frame that the exception leaves
  if (depth == 0) throw Thrown(keep);
  ThrowFrom(depth - 1, what);
}

TEST(FiberTest, AnExceptionIsThrownAndCaughtInsideAFiber) {
  Fiber main;
  std::string caught;
  Fiber a([&] {
    try {
      ThrowFrom(10, "deep");
    } catch (const Thrown& e) {
      caught = e.what();
    }
    Fiber::Finish(a, main);
  });
  Fiber::Switch(main, a);
  EXPECT_EQ(caught, "deep");
}

// Each fiber handles its own exception while the other's handler is suspended; a rethrow
// rethrows the fiber's own.
TEST(FiberTest, FibersSwitchInsideTheirCatchHandlers) {
  Fiber main;
  std::vector<std::string> log;
  Fiber* other = nullptr;
  Fiber a([&] {
    try {
      throw Thrown("a");
    } catch (const Thrown&) {
      Fiber::Switch(a, *other);  // b handles its own
      log.push_back("a handles " + Handled());
      try {
        throw;
      } catch (const Thrown& again) {
        log.push_back(std::string("a rethrew ") + again.what());
      }
      Fiber::Switch(a, *other);
    }
    log.push_back("a after its handler: " + Handled());
    Fiber::Finish(a, main);
  });
  Fiber b([&] {
    log.push_back("b starts with " + Handled());
    try {
      throw Thrown("b");
    } catch (const Thrown&) {
      Fiber::Switch(b, a);
      log.push_back("b handles " + Handled());
    }
    Fiber::Finish(b, a);
  });
  other = &b;
  Fiber::Switch(main, a);
  EXPECT_EQ(log, (std::vector<std::string>{"b starts with none", "a handles a", "a rethrew a",
                                           "b handles b", "a after its handler: none"}));
  EXPECT_EQ(Handled(), "none");
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

// A destructor that runs while an exception leaves its scope switches to another fiber, which
// throws and catches its own; the first exception then reaches its handler.
TEST(FiberTest, AFiberSwitchesWhileAnExceptionUnwindsItsStack) {
  Fiber main;
  std::vector<std::string> log;
  Fiber* other = nullptr;
  struct SwitchOnUnwind {
    Fiber& from;
    Fiber& to;
    std::vector<std::string>& log;
    ~SwitchOnUnwind() {
      log.push_back("unwinding a: " + std::to_string(std::uncaught_exceptions()));
      Fiber::Switch(from, to);
      log.push_back("back in a: " + std::to_string(std::uncaught_exceptions()));
    }
  };
  Fiber a([&] {
    try {
      SwitchOnUnwind guard{a, *other, log};
      throw Thrown("from a");
    } catch (const Thrown& e) {
      log.push_back(std::string("a caught ") + e.what());
    }
    Fiber::Finish(a, main);
  });
  Fiber b([&] {
    log.push_back("b: " + std::to_string(std::uncaught_exceptions()));
    try {
      ThrowFrom(3, "from b");
    } catch (const Thrown& e) {
      log.push_back(std::string("b caught ") + e.what());
    }
    Fiber::Finish(b, a);
  });
  other = &b;
  Fiber::Switch(main, a);
  EXPECT_EQ(log, (std::vector<std::string>{"unwinding a: 1", "b: 0", "b caught from b",
                                           "back in a: 1", "a caught from a"}));
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

volatile int recursionLimit = 1 << 30;  // never reached: the stack ends first

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == recursionLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void OverflowAFiber() {
  Fiber main;
  Fiber deep(
      [&] {
        Recurse(0);
        Fiber::Finish(deep, main);
      },
      64 * 1024);
  Fiber::Switch(main, deep);
}

// Killed by SIGSEGV at the guard page; the address sanitizer catches the signal, reports a
// stack overflow and exits with an error instead. Windows ends the process with its stack
// overflow exception.
bool DiedOfStackOverflow(int status) {
#ifdef _WIN32
  return static_cast<unsigned>(status) == 0xC00000FDu;  // EXCEPTION_STACK_OVERFLOW
#else
#ifdef DSKHUB_TEST_ASAN
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

#ifdef DSKHUB_TEST_ASAN
constexpr const char* OverflowReport = "AddressSanitizer: stack-overflow";
#else
constexpr const char* OverflowReport = "";
#endif

// Wine runs the overflowing child to a plain exit rather than ending it with the stack
// overflow exception, so there the test would see nothing of the guard page.
TEST(FiberDeathTest, AStackOverflowFaultsOnTheGuardPage) {
  if (dskhub::testing::UnderWine())
    GTEST_SKIP() << "Wine does not end a process on a stack overflow";
  EXPECT_EXIT(OverflowAFiber(), DiedOfStackOverflow, OverflowReport);
}

}  // namespace
}  // namespace dskhub::pc
