#include <deque>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "tests/pc/pc_fixture.h"

namespace dskhub::pc::testing {
namespace {

// Keystrokes that become available at given machine times.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(Clock& clock) : clock_(clock) {}
  void Type(Time at, Keystroke key) { keys_.push_back({at, key}); }
  std::optional<Keystroke> Poll() override {
    if (keys_.empty() || keys_.front().first > clock_.Now()) return std::nullopt;
    const Keystroke key = keys_.front().second;
    keys_.pop_front();
    return key;
  }

 private:
  Clock& clock_;
  std::deque<std::pair<Time, Keystroke>> keys_;
};

class BiosTest : public PcFixture {
 protected:
  BiosTest() { machine.AttachKeyboard(&keyboard); }
  Registers Call(uint8_t n, uint16_t ax, uint16_t bx = 0, uint16_t es = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.es = es;
    machine.Int(n, regs);
    return regs;
  }
  ScriptedKeyboard keyboard{clock};
};

TEST_F(BiosTest, KeyboardPollAndReadOverTheBdaBuffer) {
  EXPECT_TRUE(Call(0x16, 0x0100).zf);
  keyboard.Type(machine.Now(), KeyEscape);
  keyboard.Type(machine.Now(), Keystroke{0x48, 0xE0});  // an extended key
  Registers peek = Call(0x16, 0x0100);
  EXPECT_FALSE(peek.zf);
  EXPECT_EQ(peek.ax, 0x011B);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x011B);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x48E0);
  EXPECT_EQ(machine.memory().Read16(bda::KeyboardHead), machine.memory().Read16(bda::KeyboardTail));
}

TEST_F(BiosTest, ReadKeyWaitsForTheKeystroke) {
  keyboard.Type(300ms, Keystroke{0x1C, 0x0D});
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1C0D);
  EXPECT_GE(machine.Now(), 300ms);
  EXPECT_LT(machine.Now(), 300ms + 55ms);  // noticed by the next tick at the latest
}

TEST_F(BiosTest, RepeatedEmptyPollsIdleTheMachine) {
  for (int i = 1; i < Bios::IdlePollThreshold; ++i) Call(0x16, 0x0100);
  EXPECT_EQ(machine.Now(), Time{});
  Call(0x16, 0x0100);
  EXPECT_EQ(machine.Now(), 54925401ns + 1us);  // slept until the tick (and its EOI)
}

TEST_F(BiosTest, KeystrokesWaitInTheSourceWhileTheBufferIsFull) {
  for (uint8_t i = 0; i < 20; ++i) keyboard.Type(Time{}, Keystroke{i, i});
  for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(Call(0x16, 0x0000).ax, (i << 8) | i);
}

class RecordingScreen final : public Screen {
 public:
  void Write(std::string_view text) override { written += text; }
  void SetMode(uint8_t mode) override { modes.push_back(mode); }
  std::string written;
  std::vector<uint8_t> modes;
};

// A screen that gathers text until the machine flushes it, and tells when that was and how.
class GatheringScreen final : public Screen {
 public:
  explicit GatheringScreen(const Clock& clock) : clock_(clock) {}
  void Write(std::string_view text) override { held += text; }
  bool Holding() const override { return !held.empty(); }
  void Flush() override { Flushed(flushes); }
  void FlushBeforeWait() override { Flushed(beforeWaits); }
  std::string held;
  std::vector<Time> flushes;
  std::vector<Time> beforeWaits;

 private:
  void Flushed(std::vector<Time>& when) {
    when.push_back(clock_.Now());
    held.clear();
  }
  const Clock& clock_;
};

// Held text goes out at the limit when nothing else wakes the machine, and before a wait that
// comes once half the limit has passed, riding on the wake-up that ends it.
TEST_F(BiosTest, HeldConsoleTextGoesOutBeforeAWaitOrAtTheLimit) {
  GatheringScreen screen(clock);
  machine.AttachScreen(&screen);
  machine.ConsoleWrite("A0 ");
  machine.Delay(Machine::ConsoleHoldLimit * 3);  // the first tick comes after the limit
  EXPECT_EQ(screen.flushes, (std::vector<Time>{Time{} + Machine::ConsoleHoldLimit}));

  machine.ConsoleWrite("A1 ");
  const Time written = machine.Now();
  machine.Delay(Machine::ConsoleHoldLimit * 3 / 5);  // young text stays held over the waits
  EXPECT_TRUE(screen.beforeWaits.empty());
  machine.Delay(1ms);  // the next wait
  EXPECT_EQ(screen.beforeWaits, (std::vector<Time>{written + Machine::ConsoleHoldLimit * 3 / 5}));
  EXPECT_EQ(screen.flushes.size(), 1u);
}

TEST_F(BiosTest, VideoModeAndConsoleText) {
  RecordingScreen screen;
  machine.AttachScreen(&screen);
  EXPECT_EQ(Call(0x10, 0x0F00).ax, 0x5003);
  Call(0x10, 0x0013);
  EXPECT_EQ(Call(0x10, 0x0F00).al(), 0x13);
  Call(0x10, 0x0003);
  EXPECT_EQ(screen.modes, (std::vector<uint8_t>{0x13, 0x03}));
  machine.ConsoleWrite("OK\r\n");
  Call(0x10, 0x0E21);
  EXPECT_EQ(screen.written, "OK\r\n!");
}

TEST(HeapTest, AllocationExhaustionAndRelease) {
  SimClock clock;
  Machine machine(clock, MachineConfig{0x100});
  auto call = [&](uint16_t ax, uint16_t bx, uint16_t es = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.es = es;
    machine.Int(0x21, regs);
    return regs;
  };
  const Registers first = call(0x4800, 0x10);
  ASSERT_FALSE(first.cf);
  EXPECT_EQ(first.ax, layout::HeapSegment + 1);  // behind its arena header
  const Registers second = call(0x4800, 0xEE);
  ASSERT_FALSE(second.cf);
  EXPECT_EQ(second.ax, layout::HeapSegment + 0x12);
  Registers full = call(0x4800, 1);
  EXPECT_TRUE(full.cf);
  EXPECT_EQ(full.ax, 8);
  EXPECT_EQ(full.bx, 0);
  EXPECT_FALSE(call(0x4900, 0, first.ax).cf);
  full = call(0x4800, 0x11);
  EXPECT_TRUE(full.cf);
  EXPECT_EQ(full.bx, 0x10);                         // the largest free block
  const Registers bad = call(0x4900, 0, first.ax);  // already free
  EXPECT_TRUE(bad.cf);
  EXPECT_EQ(bad.ax, 9);
  EXPECT_FALSE(call(0x4900, 0, second.ax).cf);
  EXPECT_FALSE(call(0x4800, 0xFF).cf);  // merged again into one block
}

// A word's second byte stays in its segment; blocks and strings wrap at 1 MiB, as the byte
// accesses they are made of do.
TEST(MemoryTest, WordsWrapInTheSegmentAndBlocksAtOneMebibyte) {
  Memory memory;
  memory.Write16({0x2000, 0xFFFF}, 0xBEEF);
  EXPECT_EQ(memory.Read8({0x2000, 0xFFFF}), 0xEF);
  EXPECT_EQ(memory.Read8({0x2000, 0x0000}), 0xBE);
  EXPECT_EQ(memory.Read16({0x2000, 0xFFFF}), 0xBEEF);
  memory.Write16({0xFFFF, 0x000F}, 0x1234);  // linear FFFFFh, then 00000h
  EXPECT_EQ(memory.Read8({0x0000, 0x0000}), 0x12);
  EXPECT_EQ(memory.Read16({0xFFFF, 0x000F}), 0x1234);

  const FarPtr nearTop{0xFFFF, 0x000E};  // two bytes below the wrap
  const std::vector<uint8_t> bytes{1, 2, 3, 4};
  memory.WriteBlock(nearTop, bytes);
  EXPECT_EQ(memory.Read8({0x0000, 0x0001}), 4);
  std::vector<uint8_t> back(4);
  memory.ReadBlock(nearTop, back);
  EXPECT_EQ(back, bytes);
  memory.Fill(nearTop, 3, 0xAA);
  EXPECT_EQ(memory.Read8({0x0000, 0x0000}), 0xAA);
  EXPECT_EQ(memory.Read8({0x0000, 0x0001}), 4);
  memory.WriteCString(nearTop, "abc");
  bool terminated = false;
  EXPECT_EQ(memory.ReadCString(nearTop, 10, &terminated), "abc");
  EXPECT_TRUE(terminated);
  EXPECT_EQ(memory.ReadCString(nearTop, 2, &terminated), "ab");
  EXPECT_FALSE(terminated);
}

class FakeDos final : public DosServices {
 public:
  bool Int21(Registers& regs, Memory&) override {
    if (regs.ah() != 0x19) return false;
    regs.set_al(2);
    return true;
  }
};

struct DispatchCase {
  bool withDos;
  uint16_t ax;
  bool cf;
  uint16_t result;
};

class DispatchTest : public BiosTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, OtherFunctionsGoToTheInstalledDos) {
  const DispatchCase c = GetParam();
  FakeDos dos;
  if (c.withDos) machine.InstallDos(&dos);
  const Registers regs = Call(0x21, c.ax);
  EXPECT_EQ(regs.cf, c.cf);
  EXPECT_EQ(regs.ax, c.result);
}

INSTANTIATE_TEST_SUITE_P(Int21, DispatchTest,
                         ::testing::Values(DispatchCase{true, 0x1900, false, 0x1902},
                                           DispatchCase{true, 0x3000, true, 0x0001},
                                           DispatchCase{false, 0x1900, true, 0x0001},
                                           DispatchCase{true, 0x714E, true, 0x7100},
                                           DispatchCase{false, 0x7160, true, 0x7100}));

TEST_F(BiosTest, ExitEndsTheProgramWithItsCode) {
  try {
    Call(0x21, 0x4C03);
    ADD_FAILURE() << "no exit";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 3);
  }
  EXPECT_TRUE(machine.InterruptsEnabled());
}

}  // namespace
}  // namespace dskhub::pc::testing
