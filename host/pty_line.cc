#include "host/pty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "host/restore.h"

namespace dskhub::host {
namespace {
// Without inotify, a peer that opens the slave is noticed within this time.
constexpr pc::Duration PeerCheckInterval = std::chrono::milliseconds(50);
// With it, the master is looked at this often all the same (an event that never came).
constexpr pc::Duration NotifiedCheckInterval = std::chrono::seconds(30);

std::string Errno() {
  return std::strerror(errno);
}

// Where `link` points, or "" when it is not a symlink.
std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// A link to a pty slave is one a server left behind; anything else stays untouched.
bool StaleLink(const std::string& link) {
  return LinkTarget(link).rfind("/dev/pts/", 0) == 0;
}
}  // namespace

PtyLine::PtyLine(std::string name, LineContext context, std::string link)
    : HostLine(std::move(name), std::move(context), Framing::Kind::Plain),
      link_(std::move(link)),
      openedWatch_(watcher()) {
  UniqueFd master = OpenMaster();
  slavePath_ = ::ptsname(master.get());
  // The slave starts in raw mode, so whatever opens it exchanges bytes unchanged.
  {
    UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios mode{};
    if (slave && ::tcgetattr(slave.get(), &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(slave.get(), TCSANOW, &mode);
    }
    // Closing it again leaves the master hung up until a peer opens the slave.
  }
  // Watched before the path is made known, so that no peer's open comes before it.
  opened_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (opened_ && ::inotify_add_watch(opened_.get(), slavePath_.c_str(), IN_OPEN) < 0)
    opened_.reset();
  if (!link_.empty()) {
    if (StaleLink(link_)) ::unlink(link_.c_str());
    if (::symlink(slavePath_.c_str(), link_.c_str()) != 0)
      throw HostError("cannot make the link " + link_ + " to " + slavePath_ + ": " + Errno() +
                      "; choose a path in a folder you may write to");
    linkSlot_ = restore::RememberSymlink(link_.c_str());
  }
  master_ = std::move(master);
}

PtyLine::~PtyLine() {
  CloseData();
  if (!link_.empty()) {
    if (LinkTarget(link_) == slavePath_) ::unlink(link_.c_str());
    restore::Forget(linkSlot_);
  }
}

UniqueFd PtyLine::OpenMaster() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      !MakeNonBlocking(master.get()))
    throw HostError("cannot make a pseudo-terminal: " + Errno());
  return master;
}

bool PtyLine::OutputTaken() {
  if (!slaveProbe_)
    slaveProbe_.reset(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slaveProbe_) return true;
  // A poll of the slave also counts what the master wrote and the kernel has not passed on.
  pollfd unread{slaveProbe_.get(), POLLIN, 0};
  return ::poll(&unread, 1, 0) <= 0 || !(unread.revents & POLLIN);
}

pc::Duration PtyLine::RetryInterval() const {
  return opened_ ? NotifiedCheckInterval : PeerCheckInterval;
}

void PtyLine::ServiceEndpoint(pc::Time now) {
  if (!opened_) return;
  openedWatch_.Set(opened_.get(), connected() ? 0 : POLLIN);
  if (connected()) return;
  if (!openedReady_(watcher(), opened_.get())) return;
  alignas(inotify_event) char events[4096];
  bool opened = false;
  while (::read(opened_.get(), events, sizeof events) > 0) opened = true;
  if (opened) Reconnect(now);
}

void PtyLine::Reconnect(pc::Time) {
  // The master reports a hang-up for as long as no peer holds the slave open.
  pollfd probe{master_.get(), POLLIN, 0};
  if (::poll(&probe, 1, 0) < 0 || (probe.revents & POLLHUP)) return;
  Adopt(UniqueFd(::dup(master_.get())));
  Notice(name() + ": a peer opened " + slavePath_);
}

}  // namespace dskhub::host
