#include "peer/win32_port.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <utility>

#include "peer/addresses.h"

namespace dskhub::peer {
namespace {

// Winsock, started once for the process.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Error SocketFailure(const std::string& what) {
  return Error{ErrorKind::LocalFailure, what + ": " + host::Win32ErrorText(WSAGetLastError())};
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

timeval ToTimeval(Duration d) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::max(d, Duration::zero())).count();
  return timeval{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
}

}  // namespace

Result<std::unique_ptr<StreamPort>> OpenHostPort(const Endpoint& endpoint,
                                                 const PortOptions& options) {
  auto port = Win32Port::Open(endpoint, options);
  if (!port) return port.error();
  return std::unique_ptr<StreamPort>(std::move(port).value());
}

Win32Port::Win32Port(std::string name, bool pace, host::Framing::Kind framing)
    : StreamPort(std::move(name), pace, framing) {}

Win32Port::~Win32Port() {
  if (socket_ != INVALID_SOCKET) {
    shutdown(socket_, SD_SEND);
    closesocket(socket_);
  }
}

Result<std::unique_ptr<Win32Port>> Win32Port::Open(const Endpoint& e, const PortOptions& options) {
  switch (e.kind) {
    case Endpoint::Kind::Device:
      return OpenDevice(e, options.pace);
    case Endpoint::Kind::Pty:
      return Error{ErrorKind::InvalidArgument, host::NoPtyText("")};
    case Endpoint::Kind::TcpConnect:
      return Connect(e, options.pace);
    case Endpoint::Kind::TcpListen:
      return Listen(e, options.pace, [&](const std::string& text) {
        if (options.notice) options.notice(text);
      });
  }
  return Error{ErrorKind::InvalidArgument, "unknown endpoint kind"};
}

Result<std::unique_ptr<Win32Port>> Win32Port::OpenDevice(const Endpoint& e, bool pace) {
  // Raw 8N1 at 115200, without flow control: the modem lines do not hold our output back.
  host::ComSettings settings;
  settings.rtsCts = false;
  host::Win32SerialDevice::Opened opened = host::Win32SerialDevice::Open(e.path, settings, "");
  if (!opened.device) return Error{ErrorKind::LocalFailure, opened.message};
  std::unique_ptr<Win32Port> port(
      new Win32Port(opened.device->name(), pace, host::Framing::Kind::Plain));
  port->device_ = std::move(opened.device);
  return port;
}

Result<std::unique_ptr<Win32Port>> Win32Port::Connect(const Endpoint& e, bool pace) {
  if (!StartWinsock()) return SocketFailure("cannot start Winsock");
  auto addresses = Resolve(e, false);
  if (!addresses) return addresses.error();
  for (addrinfo* a = addresses.value().list; a; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
      return FromSocket(s, Address(e), pace, e.ip232);
    closesocket(s);
  }
  return SocketFailure("cannot connect to " + Address(e));
}

Result<std::unique_ptr<Win32Port>> Win32Port::Listen(const Endpoint& e, bool pace,
                                                     const Notice& notice) {
  if (!StartWinsock()) return SocketFailure("cannot start Winsock");
  auto addresses = Resolve(e, true);
  if (!addresses) return addresses.error();
  const addrinfo* a = addresses.value().list;
  const SOCKET listener = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (listener == INVALID_SOCKET) return SocketFailure("cannot make a socket");
  // No SO_REUSEADDR: on Windows it would let another program take the port over.
  if (bind(listener, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
      listen(listener, 1) != 0) {
    Error error = SocketFailure("cannot listen on " + Address(e));
    closesocket(listener);
    return error;
  }
  // Port 0 lets the system choose; the notice tells which it chose.
  sockaddr_storage bound{};
  int length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::string where = ListeningAt(e, bound, static_cast<size_t>(length));
  notice("listening on " + where);
  const SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    Error error = SocketFailure("cannot accept a peer on " + where);
    closesocket(listener);
    return error;
  }
  closesocket(listener);
  return FromSocket(s, where, pace, e.ip232);
}

std::unique_ptr<Win32Port> Win32Port::FromSocket(SOCKET s, std::string name, bool pace,
                                                 bool ip232) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  SetNonBlocking(s);
  std::unique_ptr<Win32Port> port(new Win32Port(
      std::move(name), pace, ip232 ? host::Framing::Kind::Ip232 : host::Framing::Kind::Plain));
  port->socket_ = s;
  return port;
}

void Win32Port::SetRts(bool asserted) {
  if (device_) device_->SetModemControl(true, asserted);
}

size_t Win32Port::Receive(std::span<uint8_t> into) {
  if (device_) {
    const size_t n = device_->Read(into);
    if (device_->Lost()) MarkClosed();
    return n;
  }
  const int n = recv(socket_, reinterpret_cast<char*>(into.data()),
                     static_cast<int>(std::min<size_t>(into.size(), INT_MAX)), 0);
  if (n > 0) return static_cast<size_t>(n);
  // End of the connection, or a connection that failed; "would block" only means "nothing now".
  if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) MarkClosed();
  return 0;
}

bool Win32Port::InputWaiting() const {
  if (Closed()) return true;
  if (device_) {
    const std::optional<host::ComStatus> status = device_->Status();
    return !status || status->inQueue > 0;
  }
  u_long waiting = 0;
  return ioctlsocket(socket_, FIONREAD, &waiting) != 0 || waiting > 0;
}

void Win32Port::AwaitInput(Duration span) {
  if (device_) {
    if (InputWaiting()) return;
    device_->TakeEvents();
    if (InputWaiting()) return;
    // Whole milliseconds, rounded down: a paced wait spins the rest. A port that takes no
    // wait for events is looked at each millisecond.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    if (ms <= 0) return;
    if (device_->EventsWork()) {
      WaitForSingleObject(device_->EventHandle(), static_cast<DWORD>(ms));
    } else {
      Sleep(1);
    }
    return;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  timeval tv = ToTimeval(span);
  select(0, &readable, nullptr, nullptr, &tv);
}

bool Win32Port::Transmit(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && !Closed()) {
    if (device_) {
      const size_t n = device_->Write(bytes);
      bytes = bytes.subspan(n);
      if (device_->Lost()) MarkClosed();
      if (n == 0 && !Closed()) device_->AwaitWrite(INFINITE);
      continue;
    }
    const int n = send(socket_, reinterpret_cast<const char*>(bytes.data()),
                       static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)), 0);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(socket_, &writable);
      select(0, nullptr, &writable, nullptr, nullptr);
    } else {
      MarkClosed();
    }
  }
  return bytes.empty();
}

}  // namespace dskhub::peer
