#include "tests/host/loopback.h"

#include <gtest/gtest.h>

#include "host/os_wait.h"
#include "host/poll_events.h"
#include "host/socket_os.h"

namespace dskhub::host::loopback {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UniqueFd Listener(uint16_t port) {
  UniqueFd listener = net::NewStreamSocket(AF_INET);
  const sockaddr_in address = Loopback(port);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 4), 0);
  return listener;
}

uint16_t PortOf(int listener) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

UniqueFd ConnectTo(uint16_t port) {
  UniqueFd client = net::NewStreamSocket(AF_INET);
  const sockaddr_in address = Loopback(port);
  EXPECT_FALSE(
      net::StartConnect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
  return client;
}

short AwaitReady(int fd, short events) {
  OsWait wait;
  wait.Watch(fd, events);
  for (;;) {
    wait.Wait(std::nullopt);
    if (const short reported = wait.Reported(fd); reported & (events | POLLHUP | POLLERR))
      return reported;
  }
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  OutputQueue queue;
  queue.Append(bytes);
  while (queue.FlushTo(fd, true) == OutputQueue::Result::Pending) AwaitReady(fd, POLLOUT);
  EXPECT_TRUE(queue.empty());
}

}  // namespace dskhub::host::loopback
