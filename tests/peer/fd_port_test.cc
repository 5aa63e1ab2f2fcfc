// Endpoints: the text forms, and bytes both ways over a real pty and TCP loopback. Every
// read here finds its bytes already waiting or uses a zero wait.
#include "peer/fd_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dskhub::peer {
namespace {

using namespace std::chrono_literals;
using Kind = Endpoint::Kind;

struct EndpointCase {
  std::string text;
  std::optional<Endpoint> expected;  // nothing: refused
};

class EndpointForms : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointForms, Parse) {
  auto endpoint = ParseEndpoint(GetParam().text);
  if (!GetParam().expected) {
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind, ErrorKind::InvalidArgument);
    return;
  }
  ASSERT_TRUE(endpoint) << endpoint.error().Describe();
  EXPECT_EQ(endpoint.value(), *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointForms,
    ::testing::Values(
        EndpointCase{"/dev/ttyUSB0", Endpoint{Kind::Device, "/dev/ttyUSB0", "", ""}},
        EndpointCase{"pty", Endpoint{Kind::Pty, "", "", ""}},
        EndpointCase{"pty:/tmp/c64", Endpoint{Kind::Pty, "/tmp/c64", "", ""}},
        EndpointCase{"tcp:localhost:6400", Endpoint{Kind::TcpConnect, "", "localhost", "6400"}},
        EndpointCase{"tcp-listen:6400", Endpoint{Kind::TcpListen, "", "127.0.0.1", "6400"}},
        EndpointCase{"tcp-listen:0.0.0.0:25232", Endpoint{Kind::TcpListen, "", "0.0.0.0", "25232"}},
        EndpointCase{"", std::nullopt}, EndpointCase{"tcp:6400", std::nullopt},
        EndpointCase{"tcp:host:", std::nullopt}, EndpointCase{"tcp:host:65536", std::nullopt},
        EndpointCase{"tcp-listen:x", std::nullopt}, EndpointCase{"tcpx", std::nullopt},
        EndpointCase{"pty:", std::nullopt}));

// Reads `n` bytes from the far end as they come: a pty hands written bytes over to its other
// side a little later, and paced bytes are written one at a time. Gives up after a second
// without any.
std::vector<uint8_t> ReadFar(int fd, size_t n) {
  std::vector<uint8_t> bytes(n);
  size_t got = 0;
  pollfd p{fd, POLLIN, 0};
  while (got < n && poll(&p, 1, 1000) > 0) {
    const ssize_t r = read(fd, bytes.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

void ExpectBothWays(Port& port, int far) {
  const std::vector<uint8_t> out = {0x55, 0x10, 0x00, 0xFF};
  ASSERT_TRUE(port.Write(out));
  EXPECT_EQ(ReadFar(far, out.size()), out);
  const std::vector<uint8_t> in = {0xAA, 0xEF, 0x0D, 0x0A};
  ASSERT_EQ(write(far, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(port.ReadExact(in.size(), 1s), in);
  EXPECT_EQ(port.Read(0s), std::nullopt);
}

// Paced, bytes take their frame times and a read polls the port for a while without sleeping;
// what goes over and the end of a connection must be the same either way.
class FdPortBothPacings : public testing::TestWithParam<bool> {};

TEST_P(FdPortBothPacings, PtyCarriesBytesUnchanged) {
  std::string slave;
  auto port = FdPort::Open(Endpoint{Kind::Pty, "", "", ""},
                           {GetParam(), [&](const std::string& text) { slave = text.substr(4); }});
  ASSERT_TRUE(port) << port.error().Describe();
  EXPECT_EQ(slave, port.value()->name());
  const int far = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  ExpectBothWays(*port.value(), far);
  close(far);
}

TEST_P(FdPortBothPacings, ListenerAcceptsOnePeerAndSeesItLeave) {
  int far = -1;
  const auto connect_back = [&](const std::string& text) {
    // "listening on 127.0.0.1:PORT": connect before the port accepts; the backlog holds us.
    const auto port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
    far = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  };
  auto port =
      FdPort::Open(Endpoint{Kind::TcpListen, "", "127.0.0.1", "0"}, {GetParam(), connect_back});
  ASSERT_TRUE(port) << port.error().Describe();
  ExpectBothWays(*port.value(), far);
  close(far);
  EXPECT_EQ(port.value()->Read(1s), std::nullopt);
  EXPECT_TRUE(port.value()->Closed());
}

INSTANTIATE_TEST_SUITE_P(Unpaced, FdPortBothPacings, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Paced, FdPortBothPacings, testing::Values(true));

TEST(FdPort, MissingDeviceIsReported) {
  auto port = FdPort::Open(Endpoint{Kind::Device, "/nonexistent/ttyX", "", ""}, {});
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().Describe().find("/nonexistent/ttyX"), std::string::npos);
}

}  // namespace
}  // namespace dskhub::peer
