// SimPort over the simulated cable, with the test thread as the clock's only participant
// standing in for the UART side.
#include "peer/sim_port.h"

#include <gtest/gtest.h>

#include "peer/client.h"

namespace dskhub::peer {
namespace {

using namespace std::chrono_literals;

TEST(SimPort, WriteTakesTheFramesAndReadWaitsInMachineTime) {
  pc::SimClock clock;
  pc::SimCable cable(clock);
  SimPort port(cable, clock);

  const std::vector<uint8_t> out = {0x55, 0x10};
  ASSERT_TRUE(port.Write(out));
  const Time sent = clock.Now();
  EXPECT_EQ(sent, cable.TransmitDoneAt());
  EXPECT_GE(sent, 2 * cable.FrameTime());
  for (uint8_t expected : out) {
    const std::optional<pc::ReceivedByte> byte = cable.Take(sent);
    ASSERT_TRUE(byte);
    EXPECT_EQ(byte->value, expected);
  }

  cable.Send(0xAA, clock.Now());
  EXPECT_EQ(port.Read(1s), 0xAA);
  EXPECT_EQ(port.Read(1s), std::nullopt);
  EXPECT_EQ(clock.Now(), sent + 1s);

  port.SetCts(false);
  EXPECT_FALSE(cable.Modem().cts);
}

// A far end of the UART side that serves one path request, byte by byte, as two participants
// of the simulated clock.
TEST(SimPort, ClientRunsACommandAgainstAnotherParticipant) {
  pc::SimClock clock(10s);
  pc::SimCable cable(clock);
  SimPort port(cable, clock);
  const auto take = [&]() -> uint8_t {
    for (;;) {
      const std::optional<Time> at = cable.NextArrival();
      if (at && *at <= clock.Now()) return cable.Take(clock.Now())->value;
      clock.WaitUntil(at.value_or(Time::max()));
    }
  };
  const auto send = [&](std::vector<uint8_t> bytes) {
    for (uint8_t b : bytes) cable.Send(b, clock.Now());
  };
  Result<std::string> path = Error{};
  clock.Run({{"server",
              [&] {
                clock.WaitUntil(Time{250ms});  // starts late: the first probes go unanswered
                while (cable.NextArrival()) take();
                for (uint8_t b = take();; b = take()) {
                  send({static_cast<uint8_t>(b ^ 0xFF)});
                  if (b == AttentionByte) break;
                }
                for (int i = 0; i < 5; ++i) take();  // the command packet with one byte
                send(EncodeStatusPacket(StatusOk));
                send(EncodeDataPacket(CmdCurrentPath, std::vector<uint8_t>{'/'}));
                for (int i = 0; i < 3; ++i) take();
                send(EncodeStatusPacket(StatusEnd));
              }},
             {"c64", [&] { path = C64Client(port, ClientOptions{1s}).CurrentPath(); }}});
  ASSERT_TRUE(path) << path.error().Describe();
  EXPECT_EQ(path.value(), "/");
}

}  // namespace
}  // namespace dskhub::peer
