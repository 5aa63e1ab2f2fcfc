// The pure codecs of the host bridges: stream framing, key sequences, serial frames and the
// screen's line ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/framing.h"
#include "host/key_decoder.h"
#include "host/serial_line.h"
#include "host/terminal.h"

namespace dskhub::host {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  std::vector<std::pair<uint8_t, uint8_t>> bytes;  // value, errors
  std::optional<bool> farLineUp;
};

Decoded DecodeAll(Framing::Kind kind, const Bytes& wire, uint8_t markedError = 0) {
  Framing framing(kind);
  if (markedError) framing.SetMarkedError(markedError);
  std::vector<pc::ReceivedByte> out;
  Decoded d;
  for (uint8_t b : wire) framing.Decode(b, out, d.farLineUp);
  for (const pc::ReceivedByte& r : out) d.bytes.emplace_back(r.value, r.errors);
  return d;
}

TEST(Framing, DecodesEachKind) {
  using K = Framing::Kind;
  const uint8_t fe = pc::LineErrorFraming, pe = pc::LineErrorParity, bi = pc::LineErrorBreak;
  struct Case {
    K kind;
    Bytes wire;
    std::vector<std::pair<uint8_t, uint8_t>> bytes;
    std::optional<bool> farLineUp;
    uint8_t markedError = 0;
  };
  const Case cases[] = {
      {K::Plain, {0x10, 0xFF, 0x00}, {{0x10, 0}, {0xFF, 0}, {0x00, 0}}, std::nullopt},
      {K::Ip232, {0x41, 0xFF, 0xFF, 0x42}, {{0x41, 0}, {0xFF, 0}, {0x42, 0}}, std::nullopt},
      {K::Ip232, {0xFF, 0x00, 0x43}, {{0x43, 0}}, false},
      {K::Ip232, {0xFF, 0x00, 0xFF, 0x01}, {}, true},
      {K::Ip232, {0xFF, 0x03}, {}, true},  // other bits: the line is still up
      {K::Parmrk, {0xFF, 0xFF, 0x20}, {{0xFF, 0}, {0x20, 0}}, std::nullopt},
      {K::Parmrk, {0xFF, 0x00, 0x55}, {{0x55, fe}}, std::nullopt},
      {K::Parmrk, {0xFF, 0x00, 0x55}, {{0x55, pe}}, std::nullopt, pe},
      {K::Parmrk, {0xFF, 0x00, 0x00, 0x01}, {{0x00, bi}, {0x01, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.wire));
    const Decoded d = DecodeAll(c.kind, c.wire, c.markedError);
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.farLineUp, c.farLineUp);
  }
}

TEST(Framing, EncodesIp232EscapesAndLineState) {
  const Framing ip232(Framing::Kind::Ip232);
  const Framing plain(Framing::Kind::Plain);
  Bytes out;
  ip232.EncodeData(0xFF, out);
  ip232.EncodeData(0x10, out);
  EXPECT_TRUE(ip232.EncodeLineState(false, out));
  EXPECT_TRUE(ip232.EncodeLineState(true, out));
  EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x10, 0xFF, 0x00, 0xFF, 0x01}));
  out.clear();
  plain.EncodeData(0xFF, out);
  EXPECT_FALSE(plain.EncodeLineState(true, out));
  EXPECT_EQ(out, Bytes{0xFF});
}

TEST(KeyDecoder, MapsTypedBytesToKeystrokes) {
  struct Case {
    std::string typed;
    bool finish;                                    // the follow-up window passed with nothing more
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // scan, character
  };
  const Case cases[] = {
      {"\x1b", true, {{0x01, 0x1B}}},
      {"\x1b", false, {}},
      {"\x1b[A\x1b[B\x1bOC\x1b[D", false, {{0x48, 0xE0}, {0x50, 0xE0}, {0x4D, 0xE0}, {0x4B, 0xE0}}},
      {"\x1b[1;5A\x1b[3~\x1b[5;2~", false, {{0x48, 0xE0}, {0x53, 0xE0}, {0x49, 0xE0}}},
      {"\x1bOP\x1b[24~", false, {{0x3B, 0x00}, {0x86, 0x00}}},
      {"\x1bq", false, {{0x01, 0x1B}, {0x10, 'q'}}},
      {"\x1b\x1b[A", false, {{0x01, 0x1B}, {0x48, 0xE0}}},
      {"\x1b[", true, {{0x01, 0x1B}, {0x1A, '['}}},
      {"\x1b[99~x", false, {{0x2D, 'x'}}},  // unknown sequence dropped
      {"aZ1\r\x7f", false, {{0x1E, 'a'}, {0x2C, 'Z'}, {0x02, '1'}, {0x1C, '\r'}, {0x0E, 0x08}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    KeyDecoder decoder;
    for (char ch : c.typed) decoder.Feed(static_cast<uint8_t>(ch));
    if (c.finish) decoder.Finish();
    std::vector<std::pair<uint8_t, uint8_t>> keys;
    while (decoder.HasKey()) {
      const pc::Keystroke key = decoder.TakeKey();
      keys.emplace_back(key.scanCode, key.character);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(SerialFrame, FollowsDivisorAndLcr) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    unsigned rate;
    tcflag_t cflag;
    unsigned bits;
    bool breakOn;
  };
  const Case cases[] = {
      {1, 0x03, 115200, CS8, 10, false},
      {2, 0x03, 57600, CS8, 10, false},
      {12, 0x1B, 9600, CS8 | PARENB, 11, false},
      {3, 0x0F, 38400, CS8 | PARENB | PARODD | CSTOPB, 12, false},  // 38400 is nearest 38400
      {7, 0x02, 19200, CS7, 9, false},                              // 16457 -> 19200
      {0, 0x43, 115200, CS8, 10, true},
      {1, 0x2B, 115200, CS8 | PARENB | PARODD | CMSPAR, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " lcr " << int(c.lcr));
    const SerialFrame frame = FrameFor(c.divisor, c.lcr);
    EXPECT_EQ(frame.bitsPerSecond, c.rate);
    EXPECT_EQ(frame.cflag, c.cflag);
    EXPECT_EQ(frame.bitsPerByte, c.bits);
    EXPECT_EQ(frame.breakOn, c.breakOn);
  }
}

TEST(TerminalScreen, WritesTheLineEndsTheOutputExpects) {
  const std::vector<std::string> writes = {"Waiting...", " OK\r", "\nnext\r\n", "a\rb"};
  for (const auto& [terminal, expected] :
       {std::pair{true, std::string("Waiting... OK\r\nnext\r\na\rb")},
        std::pair{false, std::string("Waiting... OK\nnext\na\rb")}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      TerminalScreen screen(fds[1], terminal);
      for (const std::string& w : writes) screen.Write(w);
    }
    ::close(fds[1]);
    char buffer[128];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), expected) << "terminal " << terminal;
  }
}

TEST(TerminalScreen, GathersTextUntilALineEndOrAFlush) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const auto drained = [&] {
    char buffer[128];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  };
  {
    TerminalScreen screen(fds[1], true);
    screen.Write("1F");
    screen.Write("A0");
    EXPECT_TRUE(screen.Holding());
    EXPECT_EQ(drained(), "");
    screen.Flush();
    EXPECT_FALSE(screen.Holding());
    EXPECT_EQ(drained(), "1FA0");
    screen.Write("done\r");
    screen.Write("\n");
    EXPECT_FALSE(screen.Holding());
    EXPECT_EQ(drained(), "done\r\n");
    screen.Write("bye");
  }
  EXPECT_EQ(drained(), "bye");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace dskhub::host
