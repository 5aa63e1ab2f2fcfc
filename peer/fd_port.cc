#include "peer/fd_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "peer/addresses.h"

namespace dskhub::peer {
namespace {

using namespace std::chrono_literals;

constexpr auto PtyReaderGrace = 2s;
constexpr auto PtyReaderPoll = 5ms;

Error Failure(const std::string& what) {
  return Error{ErrorKind::LocalFailure, what + ": " + std::strerror(errno)};
}

timespec ToTimespec(Duration d) {
  const auto ns = std::max(d, Duration::zero()).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Raw 8N1 at 115200 with the receiver on and modem control lines ignored for opening.
void MakeRaw(termios& t) {
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

}  // namespace

FdPort::FdPort(int fd, std::string name, bool pace, host::Framing::Kind framing)
    : StreamPort(std::move(name), pace, framing), fd_(fd) {
  SetNonBlocking(fd_);
}

FdPort::~FdPort() {
  if (savedTermios_) tcsetattr(fd_, TCSANOW, &*savedTermios_);
  if (!link_.empty()) unlink(link_.c_str());
  if (holdFd_ >= 0) {
    AwaitPtyReader();
    close(holdFd_);
  }
  close(fd_);
}

// Closing a pty's master hangs its slave up, which throws away what the far end has not read
// yet (the end of a save): it gets a moment to read it first.
void FdPort::AwaitPtyReader() const {
  const auto limit = std::chrono::steady_clock::now() + PtyReaderGrace;
  int unread = 0;
  while (ioctl(holdFd_, FIONREAD, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(PtyReaderPoll);
  }
}

Result<std::unique_ptr<FdPort>> FdPort::Open(const Endpoint& e, const PortOptions& options) {
  const Notice notice = [&](const std::string& text) {
    if (options.notice) options.notice(text);
  };
  switch (e.kind) {
    case Endpoint::Kind::Device:
      return OpenDevice(e, options.pace);
    case Endpoint::Kind::Pty:
      return OpenPty(e, options.pace, notice);
    case Endpoint::Kind::TcpConnect:
      return Connect(e, options.pace);
    case Endpoint::Kind::TcpListen:
      return Listen(e, options.pace, notice);
  }
  return Error{ErrorKind::InvalidArgument, "unknown endpoint kind"};
}

Result<std::unique_ptr<StreamPort>> OpenHostPort(const Endpoint& endpoint,
                                                 const PortOptions& options) {
  auto port = FdPort::Open(endpoint, options);
  if (!port) return port.error();
  return std::unique_ptr<StreamPort>(std::move(port).value());
}

Result<std::unique_ptr<FdPort>> FdPort::OpenDevice(const Endpoint& e, bool pace) {
  const int fd = open(e.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failure("cannot open " + e.path);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error error = Failure(e.path + " is in use");
    close(fd);
    return error;
  }
  std::unique_ptr<FdPort> port(new FdPort(fd, e.path, pace, host::Framing::Kind::Plain));
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    port->savedTermios_ = t;
    MakeRaw(t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
  }
  return port;
}

Result<std::unique_ptr<FdPort>> FdPort::OpenPty(const Endpoint& e, bool pace,
                                                const Notice& notice) {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    Error error = Failure("cannot create a pty");
    if (fd >= 0) close(fd);
    return error;
  }
  const std::string slave = ptsname(fd);
  std::unique_ptr<FdPort> port(new FdPort(fd, slave, pace, host::Framing::Kind::Plain));
  port->holdFd_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (port->holdFd_ >= 0 && tcgetattr(port->holdFd_, &t) == 0) {
    MakeRaw(t);
    tcsetattr(port->holdFd_, TCSANOW, &t);
  }
  if (!e.path.empty()) {
    unlink(e.path.c_str());
    if (symlink(slave.c_str(), e.path.c_str()) != 0) return Failure("cannot link " + e.path);
    port->link_ = e.path;
  }
  notice("pty " + slave);
  return port;
}

Result<std::unique_ptr<FdPort>> FdPort::Connect(const Endpoint& e, bool pace) {
  auto addresses = Resolve(e, false);
  if (!addresses) return addresses.error();
  for (addrinfo* a = addresses.value().list; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
      return FromSocket(fd, Address(e), pace, e.ip232);
    close(fd);
  }
  return Failure("cannot connect to " + Address(e));
}

Result<std::unique_ptr<FdPort>> FdPort::Listen(const Endpoint& e, bool pace, const Notice& notice) {
  auto addresses = Resolve(e, true);
  if (!addresses) return addresses.error();
  const addrinfo* a = addresses.value().list;
  const int listener = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (listener < 0) return Failure("cannot make a socket");
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 1) != 0) {
    Error error = Failure("cannot listen on " + Address(e));
    close(listener);
    return error;
  }
  // Port 0 lets the system choose; the notice tells which it chose.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::string where = ListeningAt(e, bound, static_cast<size_t>(length));
  notice("listening on " + where);
  int fd = -1;
  do {
    fd = accept(listener, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Error error = Failure("cannot accept a peer on " + where);
    close(listener);
    return error;
  }
  close(listener);
  return FromSocket(fd, where, pace, e.ip232);
}

std::unique_ptr<FdPort> FdPort::FromSocket(int fd, std::string name, bool pace, bool ip232) {
  SetNoDelay(fd);
  std::unique_ptr<FdPort> port(new FdPort(
      fd, std::move(name), pace, ip232 ? host::Framing::Kind::Ip232 : host::Framing::Kind::Plain));
  port->socket_ = true;
  return port;
}

void FdPort::SetRts(bool asserted) {
  if (!savedTermios_) return;
  int bits = TIOCM_RTS;
  ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bits);
}

size_t FdPort::Receive(std::span<uint8_t> into) {
  for (;;) {
    const ssize_t n = read(fd_, into.data(), into.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    // End of a connection, or a device that went away; a tty's 0 only means "nothing now".
    if ((n == 0 && socket_) || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) MarkClosed();
    return 0;
  }
}

bool FdPort::InputWaiting() const {
  int waiting = 0;
  return Closed() || ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > 0;
}

void FdPort::AwaitInput(Duration span) {
  pollfd p{fd_, POLLIN, 0};
  const timespec ts = ToTimespec(span);
  ppoll(&p, 1, &ts, nullptr);
}

bool FdPort::Transmit(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && !Closed()) {
    const ssize_t n = socket_ ? send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                              : write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, -1);
      if ((p.revents & (POLLERR | POLLHUP)) != 0) MarkClosed();
    } else if (n < 0 && errno != EINTR) {
      MarkClosed();
    }
  }
  return bytes.empty();
}

}  // namespace dskhub::peer
