/*
 * Table-driven checks of how ParseHostingOptions turns an argument list into either a set of
 * options or an error message. Rows in the accepting table spell out the whole expected result,
 * while the rejecting tables hold only a fragment of the message. Loops pass a row's arguments to
 * the parser and compare what comes back, with the arguments traced so that a failure names its
 * row. The tests share no state, so rows can be added or reordered freely.
 */
#include "host/hosting_options.h"

#include <gtest/gtest.h>

namespace dskhub::host {
namespace {

using Args = std::vector<std::string>;
using Kind = Endpoint::Kind;

// Builds the endpoint a row expects for a port that an argument named, hence `given` is set here;
// ports left alone are expected to equal DefaultDevice's result. Device and pty rows keep the
// empty host and port 0.
Endpoint Given(Kind kind, std::string path, std::string host = "", uint16_t port = 0,
               bool ip232 = false) {
  Endpoint e;
  e.kind = kind;
  e.path = std::move(path);
  e.host = std::move(host);
  e.port = port;
  e.ip232 = ip232;
  e.given = true;
  return e;
}

// Rows fill this by position, so the field order matters. The trailing flags may be left out: a
// lone `true` after programArgs means help, and `false, true` means version.
struct Accepted {
  Args args;
  Endpoint com1;
  Endpoint com2;
  std::vector<DriveOption> drives;
  Args programArgs;
  bool help = false;
  bool version = false;
};

TEST(HostingOptions, AcceptsEachForm) {
  const Endpoint ttyS0 = DefaultDevice(DefaultCom1Device);
  const Endpoint ttyS1 = DefaultDevice(DefaultCom2Device);
  // Options end at the first argument that is not one, which stays with the program's arguments,
  // or at `--`, which is dropped: {"--", "--com1=pty"} leaves COM1 at its default and passes on
  // "--com1=pty". A listener without a host gets 127.0.0.1. Drive letters and labels come out in
  // upper case, and a comma followed by no known drive option stays in the directory, as in
  // "/a,b".
  const Accepted cases[] = {
      {{}, ttyS0, ttyS1, {}, {}},
      {{"/c2", "30"}, ttyS0, ttyS1, {}, {"/c2", "30"}},
      {{"--com1=/dev/ttyUSB0", "/?"}, Given(Kind::Device, "/dev/ttyUSB0"), ttyS1, {}, {"/?"}},
      {{"--com2=pty"}, ttyS0, Given(Kind::Pty, ""), {}, {}},
      {{"--com1=pty:/tmp/c64"}, Given(Kind::Pty, "/tmp/c64"), ttyS1, {}, {}},
      {{"--com1=tcp-listen:6400"}, Given(Kind::TcpListen, "", "127.0.0.1", 6400), ttyS1, {}, {}},
      {{"--com1=tcp-listen:0.0.0.0:25232,ip232"},
       Given(Kind::TcpListen, "", "0.0.0.0", 25232, true),
       ttyS1,
       {},
       {}},
      {{"--com1=tcp-listen:[::1]:6400"}, Given(Kind::TcpListen, "", "::1", 6400), ttyS1, {}, {}},
      {{"--com1=tcp-listen:6400,ip232,ip232"},
       Given(Kind::TcpListen, "", "127.0.0.1", 6400, true),
       ttyS1,
       {},
       {}},
      {{"--com1=tcp:host.lan:6400,ip232"},
       Given(Kind::TcpConnect, "", "host.lan", 6400, true),
       ttyS1,
       {},
       {}},
      {{"--drive=d:/srv/c64,ro,label=games", "--drive=C:/tmp"},
       ttyS0,
       ttyS1,
       {{'D', "/srv/c64", true, "GAMES"}, {'C', "/tmp", false, ""}},
       {}},
      {{"--drive=E:/a,b"}, ttyS0, ttyS1, {{'E', "/a,b", false, ""}}, {}},
      {{"--drive=D:/c64,images=files,ro"}, ttyS0, ttyS1, {{'D', "/c64", true, "", true}}, {}},
      {{"--", "--com1=pty"}, ttyS0, ttyS1, {}, {"--com1=pty"}},
      {{"/c2", "--com1=pty"}, ttyS0, ttyS1, {}, {"/c2", "--com1=pty"}},
      {{"--help"}, ttyS0, ttyS1, {}, {}, true},
      {{"--version"}, ttyS0, ttyS1, {}, {}, false, true},
      {{"--", "--version"}, ttyS0, ttyS1, {}, {"--version"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedOptions parsed = ParseHostingOptions(c.args);
    // Must be an ASSERT: the checks below dereference the optional.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->com1, c.com1);
    EXPECT_EQ(parsed.options->com2, c.com2);
    // Order counts: D then C on the command line must stay D then C.
    EXPECT_EQ(parsed.options->drives, c.drives);
    EXPECT_EQ(parsed.options->programArgs, c.programArgs);
    EXPECT_EQ(parsed.options->help, c.help);
    EXPECT_EQ(parsed.options->version, c.version);
  }
}

TEST(HostingOptions, RejectsWithOnePlainLine) {
  // 70000 fails because a port has 16 bits (at most 65535), while 0 is a number and gets its own
  // message. MUCH_TOO_LONG has 13 characters; A.B is short enough but fails on its dot. The last
  // row shows that drive letters clash regardless of case.
  const std::pair<Args, std::string> cases[] = {
      {{"--speed=9600"}, "unknown option --speed"},
      {{"--com1"}, "--com1 needs a value"},
      {{"--com1="}, "an empty endpoint"},
      {{"--com1=/dev/ttyS0,ip232"}, ",ip232 applies only to tcp"},
      {{"--com1=pty:"}, "needs a link path"},
      {{"--com1=tcp-listen:http"}, "is not a TCP port number"},
      {{"--com1=tcp-listen:70000"}, "is not a TCP port number"},
      {{"--com1=tcp-listen:6400,ip232x"}, "unknown option \"ip232x\""},
      {{"--com1=tcp:host.lan:6400,ip232,fast"}, "unknown option \"fast\""},
      {{"--com1=tcp-listen:6400,"}, "an empty option after a comma"},
      {{"--com1=tcp:6400"}, "needs HOST:PORT"},
      {{"--com1=tcp:localhost:0"}, "names no port"},
      {{"--drive=/tmp"}, "expected X:DIR"},
      {{"--drive=D:"}, "expected X:DIR"},
      {{"--drive=D:,ro"}, "the directory is missing"},
      {{"--drive=D:/x,label=MUCH_TOO_LONG"}, "a label has 1 to 11"},
      {{"--drive=D:/x,label=A.B"}, "a label has 1 to 11"},
      {{"--drive=D:/x", "--drive=d:/y"}, "drive D: is given twice"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedOptions parsed = ParseHostingOptions(args);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
    // Not even a trailing newline is allowed in the message.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// The operator's options: where the log goes and whether the screen shows.
TEST(HostingOptions, LogAndScreen) {
  const ParsedOptions plain = ParseHostingOptions({});
  ASSERT_TRUE(plain.options);
  EXPECT_EQ(plain.options->log, "");
  EXPECT_TRUE(plain.options->screen);
  // Repeating --log is accepted and the later value wins, unlike a repeated drive letter, which is
  // an error.
  const ParsedOptions set =
      ParseHostingOptions({"--log=/var/log/dskhub.log", "--screen=off", "--log=-", "/c2"});
  ASSERT_TRUE(set.options) << set.error;
  EXPECT_EQ(set.options->log, "-");  // the last one given
  EXPECT_FALSE(set.options->screen);
  EXPECT_EQ(set.options->programArgs, Args{"/c2"});
  EXPECT_TRUE(ParseHostingOptions({"--screen=off", "--screen=on"}).options->screen);

  // A missing `=` and an empty value after it are told apart: "--log" and "--log=" get different
  // messages.
  const std::pair<Args, std::string> rejected[] = {
      {{"--log"}, "--log needs a value: --log=FILE"},
      {{"--log="}, "--log needs a file"},
      {{"--screen"}, "--screen needs a value: --screen=off"},
      {{"--screen=no"}, "say --screen=on or --screen=off"},
  };
  for (const auto& [args, error] : rejected) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedOptions parsed = ParseHostingOptions(args);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
  }
}

}  // namespace
}  // namespace dskhub::host
