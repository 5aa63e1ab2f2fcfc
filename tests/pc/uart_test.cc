#include <deque>
#include <vector>

#include "tests/pc/pc_fixture.h"

namespace dskhub::pc::testing {
namespace {

using namespace uart;
using Kind = PortAccess::Kind;

class UartTest : public PcFixture {};

TEST_F(UartTest, TraceRecordsEveryAccessOneMicrosecondApart) {
  machine.StartTrace();
  const Time start = machine.Now();
  In(Data);
  In(Lsr);
  InitCom1();
  const std::vector<PortAccess> trace = machine.TakeTrace();
  const std::vector<PortAccess> expected = {
      {Kind::In, 0x3F8, 0x00},  {Kind::In, 0x3FD, 0x60},  {Kind::Out, 0x3FB, 0x80},
      {Kind::Out, 0x3F8, 0x01}, {Kind::Out, 0x3F9, 0x00}, {Kind::Out, 0x3FB, 0x03},
  };
  EXPECT_EQ(trace, expected);
  for (size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i].at, start + (i + 1) * 1us);
  EXPECT_EQ(cable.Divisor(), 1);
  EXPECT_EQ(cable.Lcr(), 0x03);
}

TEST_F(UartTest, DlabSwitchesTheFirstTwoRegistersToTheDivisor) {
  Out(Ier, 0x0F);
  Out(Lcr, 0x83);
  Out(Data, 0x80);
  Out(Ier, 0x01);
  EXPECT_EQ(In(Data), 0x80);
  EXPECT_EQ(In(Ier), 0x01);
  Out(Lcr, 0x03);
  EXPECT_EQ(In(Ier), 0x0F);
  EXPECT_EQ(cable.Divisor(), 0x0180);
  Out(Scratch, 0x5A);
  EXPECT_EQ(In(Scratch), 0x5A);
  EXPECT_EQ(machine.Peek(Com1 + Lcr), 0x03);
}

struct FrameCase {
  uint16_t divisor;
  uint8_t lcr;
  int64_t nanoseconds;
};

class UartFrameTest : public UartTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UartFrameTest, TemtSetsOneFrameAfterTheWriteAndTheFarEndGetsTheByteThen) {
  const FrameCase c = GetParam();
  Out(Lcr, 0x80);
  Out(Data, static_cast<uint8_t>(c.divisor));
  Out(Ier, static_cast<uint8_t>(c.divisor >> 8));
  Out(Lcr, c.lcr);
  Out(Data, 0x55);
  const Time written = machine.Now();
  const Duration frame{c.nanoseconds};
  EXPECT_EQ(In(Lsr) & (LsrThre | LsrTemt), LsrThre);
  machine.Delay(frame - 3us);  // the next read lands 1 µs before the frame ends
  EXPECT_EQ(In(Lsr) & LsrTemt, 0);
  EXPECT_EQ(In(Lsr) & LsrTemt, LsrTemt);
  const auto arrival = cable.Read(0s);
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->value, 0x55);
  EXPECT_EQ(arrival->at - written, frame);
  EXPECT_EQ(cable.FrameTime(), frame);
}

INSTANTIATE_TEST_SUITE_P(Formats, UartFrameTest,
                         ::testing::Values(FrameCase{1, 0x03, 86805},    // 8N1
                                           FrameCase{2, 0x03, 173611},   // 57600 8N1
                                           FrameCase{1, 0x07, 95486},    // 8N2
                                           FrameCase{1, 0x1B, 95486},    // 8E1
                                           FrameCase{12, 0x02, 937500},  // 9600 7N1
                                           FrameCase{1, 0x04, 65104}));  // 5 bits, 1.5 stop

TEST_F(UartTest, FifoSendsBackToBackWithoutDrift) {
  InitCom1(0x07);
  const Time start = machine.Now() + 1us;
  for (int i = 0; i < 16; ++i) Out(Data, static_cast<uint8_t>(i));
  EXPECT_EQ(In(Lsr) & LsrThre, 0);
  machine.Delay(2ms);
  Time previous = start;
  for (int k = 1; k <= 16; ++k) {
    const auto arrival = cable.Read(0s);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->value, k - 1);
    EXPECT_GE(arrival->at - previous, 86805ns);  // 86805.55 ns a frame
    EXPECT_LE(arrival->at - previous, 86806ns);
    previous = arrival->at;
  }
  EXPECT_EQ(previous - start, 1388888ns);  // 16 frames, rounded once
}

TEST_F(UartTest, HoldingRegisterWaitsForTheShiftRegisterWithFifoOff) {
  InitCom1();
  Out(Data, 1);
  Out(Data, 2);
  EXPECT_EQ(In(Lsr) & (LsrThre | LsrTemt), 0);
  machine.Delay(87us);
  EXPECT_EQ(In(Lsr) & (LsrThre | LsrTemt), LsrThre);
  machine.Delay(87us);
  EXPECT_EQ(In(Lsr) & LsrTemt, LsrTemt);
  EXPECT_EQ(cable.Pending(), 2u);
}

// A polling loop's wait ends when the transmitter moves on, not at once because of the
// program's own write before it.
TEST_F(UartTest, IdleAfterAWriteLastsUntilTheHoldingRegisterEmpties) {
  InitCom1();
  Out(Data, 1);
  Out(Data, 2);
  const Time written = machine.Now();
  machine.Idle();
  EXPECT_EQ(In(Lsr) & LsrThre, LsrThre);
  EXPECT_GE(machine.Now() - written, 80us);
}

// What the program's own register writes change (a transmit FIFO cleared by FCR, MSR in
// loopback set by MCR) does not end its next wait either; the frame that follows does.
TEST_F(UartTest, IdleIsNotEndedByTheProgramsOwnRegisterWrites) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
  };
  const Case cases[] = {
      {"FCR", {{Iir, FcrEnable}, {Data, 1}, {Data, 2}, {Iir, FcrEnable | FcrClearTransmit}}},
      {"MCR", {{Mcr, McrLoopback | McrRts | McrDtr | McrOut2}, {Data, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitCom1();
    machine.Delay(1ms);  // the transmitter idle, nothing pending
    for (const auto& [offset, value] : c.writes) Out(offset, value);
    const Time written = machine.Now();
    machine.Idle();
    EXPECT_GE(machine.Now() - written, 80us);
  }
}

struct OverrunCase {
  uint8_t fcr;
  int sent;
  int kept;
  int firstKept;  // index of the first byte read back
  bool overrun;
};

class UartOverrunTest : public UartTest, public ::testing::WithParamInterface<OverrunCase> {};

// With the FIFO off the receiver buffer is overwritten, so the newest byte stays; a full FIFO
// keeps its bytes and loses the newest.
TEST_P(UartOverrunTest, OverrunKeepsWhatTheChipKeepsAndSetsOverrun) {
  const OverrunCase c = GetParam();
  InitCom1(c.fcr);
  for (int i = 0; i < c.sent; ++i) cable.Write(static_cast<uint8_t>(0x40 + i));
  machine.Delay(c.sent * 87us + 10us);
  EXPECT_EQ((In(Lsr) & LsrOverrun) != 0, c.overrun);
  EXPECT_EQ(In(Lsr) & LsrOverrun, 0);  // reading LSR cleared it
  int kept = 0;
  while (In(Lsr) & LsrDataReady) EXPECT_EQ(In(Data), 0x40 + c.firstKept + kept++);
  EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Receiver, UartOverrunTest,
                         ::testing::Values(OverrunCase{0x00, 1, 1, 0, false},
                                           OverrunCase{0x00, 2, 1, 1, true},
                                           OverrunCase{0x00, 3, 1, 2, true},
                                           OverrunCase{0x01, 16, 16, 0, false},
                                           OverrunCase{0x01, 17, 16, 0, true}));

struct ErrorCase {
  uint8_t fcr;
  uint8_t errors;
  uint8_t lsr;  // error bits and bit 7 shown with the byte
};

class UartErrorTest : public UartTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(UartErrorTest, LineErrorsShowWithTheirByteUntilLsrIsRead) {
  const ErrorCase c = GetParam();
  InitCom1(c.fcr);
  cable.Write(0x41, c.errors);
  machine.Delay(100us);
  EXPECT_EQ(In(Lsr) & (LsrErrors | LsrFifoError), c.lsr);
  EXPECT_EQ(In(Lsr) & LsrErrors, 0);
  EXPECT_EQ(In(Data), 0x41);
  EXPECT_EQ(In(Lsr) & (LsrErrors | LsrFifoError), 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, UartErrorTest,
                         ::testing::Values(ErrorCase{0x00, LineErrorFraming, LsrFraming},
                                           ErrorCase{0x00, LineErrorParity, LsrParity},
                                           ErrorCase{0x01, LineErrorFraming,
                                                     LsrFraming | LsrFifoError},
                                           ErrorCase{0x01, LineErrorBreak | LineErrorFraming,
                                                     LsrBreak | LsrFraming | LsrFifoError}));

TEST_F(UartTest, FifoTriggerLevelAndTimeOut) {
  InitCom1(0x41);  // FIFO on, trigger 4
  Out(Ier, IerReceivedData);
  EXPECT_EQ(In(Iir), 0xC1);
  cable.Write(std::vector<uint8_t>{1, 2, 3});
  const Time lastArrival = cable.TransmitDoneAt();
  const Duration charTime = cable.FrameTime();
  machine.Delay(lastArrival + 4 * charTime - machine.Now() - 2us);
  EXPECT_EQ(In(Iir), 0xC1);  // 1 µs before the time-out
  EXPECT_EQ(In(Iir), 0xCC);
  EXPECT_EQ(In(Data), 1);  // a read clears the time-out
  EXPECT_EQ(In(Iir), 0xC1);
  cable.Write(std::vector<uint8_t>{4, 5});
  machine.Delay(200us);
  EXPECT_EQ(In(Iir), 0xC4);  // four bytes wait: received data at the trigger level
}

TEST_F(UartTest, FcrSwitchesFifosAndClearsThem) {
  InitCom1(0x01);
  cable.Write(std::vector<uint8_t>{1, 2});
  machine.Delay(200us);
  Out(Iir, 0x03);  // clear receive FIFO
  EXPECT_EQ(In(Lsr) & LsrDataReady, 0);
  EXPECT_EQ(In(Iir) & IirFifosOn, IirFifosOn);
  Out(Iir, 0x00);
  EXPECT_EQ(In(Iir), 0x01);  // a 16450 again
}

struct GateCase {
  uint8_t mcr;
  int interrupts;
};

class UartGateTest : public UartTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UartGateTest, Out2GatesTheInterruptOntoTheIrqLine) {
  InitCom1();
  const int* count = ReceiveInterrupts(
      [this] {
        In(Data);
        Eoi();
      },
      GetParam().mcr);
  cable.Write(0x33);
  machine.Delay(200us);
  EXPECT_EQ(*count, GetParam().interrupts);
}

INSTANTIATE_TEST_SUITE_P(Mcr, UartGateTest,
                         ::testing::Values(GateCase{0x0B, 1}, GateCase{0x03, 0},
                                           GateCase{0x1B, 0}));  // loopback disconnects it

TEST_F(UartTest, ModemStatusFollowsTheFarEndWithDeltas) {
  EXPECT_EQ(In(Msr), MsrCts | MsrDsr | MsrDcd);
  cable.SetCts(false);
  EXPECT_EQ(In(Msr), MsrDsr | MsrDcd | MsrDeltaCts);
  EXPECT_EQ(In(Msr), MsrDsr | MsrDcd);
  cable.SetModem(ModemLines{true, true, true, true});
  EXPECT_EQ(In(Msr), 0xF0 | MsrDeltaCts);
  cable.SetModem(ModemLines{true, true, false, true});
  EXPECT_EQ(In(Msr), 0xB0 | MsrTrailingRi);
  Out(Mcr, McrDtr | McrRts);
  EXPECT_TRUE(cable.Dtr());
  EXPECT_TRUE(cable.Rts());
  EXPECT_EQ(machine.In(0x2FE), 0x00);  // COM2: nothing attached, CTS off
}

TEST_F(UartTest, LoopbackReturnsTheByteAndMirrorsModemControl) {
  InitCom1();
  Out(Mcr, McrLoopback | McrRts | McrOut2);
  EXPECT_EQ(In(Msr) & 0xF0, MsrCts | MsrDcd);
  Out(Data, 0x99);
  machine.Delay(100us);
  EXPECT_EQ(In(Lsr) & LsrDataReady, LsrDataReady);
  EXPECT_EQ(In(Data), 0x99);
  EXPECT_EQ(cable.ReceivedTotal(), 0u);
}

// A host endpoint: bytes wait on the host side until the UART takes them.
class HostLine final : public Line {
 public:
  bool PacedByHost() const override { return true; }
  void Configure(uint16_t, uint8_t) override {}
  void SetModemControl(bool, bool) override {}
  ModemLines Modem() override { return {}; }
  std::optional<ReceivedByte> Take(Time) override {
    if (input.empty()) return std::nullopt;
    const uint8_t value = input.front();
    input.pop_front();
    return ReceivedByte{value, 0};
  }
  std::optional<Time> NextArrival() override {
    if (input.empty()) return std::nullopt;
    return Time{};
  }
  void Send(uint8_t value, Time) override { sent.push_back(value); }
  size_t Unsent() override {
    ++asked;
    return unsent;
  }

  std::deque<uint8_t> input;
  std::vector<uint8_t> sent;
  size_t unsent = 0;
  int asked = 0;  // how often the UART asked what is unsent
};

TEST_F(UartTest, HostPacedLineLosesNothingAndSendsAtOnce) {
  HostLine host;
  machine.AttachLine(ComPort::Com1, &host);
  InitCom1(0xC1);  // FIFO on, trigger 14
  for (int i = 0; i < 40; ++i) host.input.push_back(static_cast<uint8_t>(i));
  machine.Delay(10ms);
  EXPECT_EQ(host.input.size(), 26u);  // the UART took up to its trigger level
  int next = 0;
  while (next < 40) {
    const uint8_t lsr = In(Lsr);
    ASSERT_EQ(lsr & LsrOverrun, 0);
    if (lsr & LsrDataReady) {
      EXPECT_EQ(In(Data), next++);
    }
  }
  Out(Data, 0x77);
  EXPECT_EQ(host.sent, std::vector<uint8_t>{0x77});
  EXPECT_EQ(In(Lsr) & (LsrThre | LsrTemt), LsrThre | LsrTemt);
  host.unsent = 17;
  EXPECT_EQ(In(Lsr) & (LsrThre | LsrTemt), 0);
}

// The host is asked whether a paced transmitter emptied only while somebody waits to hear it:
// the program, which read LSR and found it full, or its interrupt. Either hears the change.
TEST_F(UartTest, HostPacedTransmitterIsFollowedWhileSomebodyWaitsForIt) {
  HostLine host;
  machine.AttachLine(ComPort::Com1, &host);
  InitCom1(0xC1);
  host.unsent = 40;
  Out(Data, 0x77);
  const int asked = host.asked;
  machine.Delay(1ms);
  EXPECT_EQ(host.asked, asked);  // nobody waits: the windows do not ask

  EXPECT_EQ(In(Lsr) & LsrThre, 0);  // the program finds it full
  machine.Delay(1ms);
  EXPECT_GT(host.asked, asked + 1);  // followed from now on
  host.unsent = 16;
  const Time start = machine.Now();
  machine.Idle();  // the emptying ends the program's wait
  EXPECT_LT(machine.Now(), start + 1ms);
  const int emptied = host.asked;
  machine.Delay(1ms);
  EXPECT_EQ(host.asked, emptied);  // found empty: no longer followed

  Out(Ier, IerTransmitterEmpty);  // raised at once: the transmitter is empty
  EXPECT_EQ(In(Iir) & IirIdMask, IirTransmitterEmpty);
  host.unsent = 40;
  Out(Data, 0x78);
  EXPECT_EQ(In(Iir) & IirIdMask, IirNoInterrupt);
  host.unsent = 0;
  machine.Delay(1ms);  // followed for the interrupt
  EXPECT_EQ(In(Iir) & IirIdMask, IirTransmitterEmpty);
}

}  // namespace
}  // namespace dskhub::pc::testing
