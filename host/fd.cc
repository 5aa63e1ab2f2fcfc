#include "host/fd.h"

#include <algorithm>

#include "host/fd_os.h"
#include "host/wall_clock.h"

namespace dskhub::host {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) os::Close(fd_);
  fd_ = fd;
}

bool WriteFully(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    switch (os::WriteSome(fd, bytes.data() + done, bytes.size() - done, false, written)) {
      case os::WriteOutcome::Wrote:
        done += written;
        break;
      case os::WriteOutcome::Again:
        os::AwaitWritable(fd, std::chrono::milliseconds(-1));
        break;
      case os::WriteOutcome::Failed:
        return false;
    }
  }
  return true;
}

void OutputQueue::Append(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void OutputQueue::clear() {
  bytes_.clear();
  head_ = 0;
}

OutputQueue::Result OutputQueue::FlushTo(int fd, bool socket, size_t most) {
  while (!empty()) {
    if (most == 0) return Result::Pending;
    size_t written = 0;
    switch (os::WriteSome(fd, bytes_.data() + head_, std::min(size(), most), socket, written)) {
      case os::WriteOutcome::Wrote:
        head_ += written;
        most -= written;
        break;
      case os::WriteOutcome::Again:
        return Result::Pending;
      case os::WriteOutcome::Failed:
        return Result::Lost;
    }
  }
  clear();
  return Result::Done;
}

OutputQueue::Result OutputQueue::FlushThrough(
    const std::function<std::optional<size_t>(std::span<const uint8_t>)>& write, size_t most) {
  while (!empty()) {
    if (most == 0) return Result::Pending;
    const std::optional<size_t> taken = write({bytes_.data() + head_, std::min(size(), most)});
    if (!taken) return Result::Lost;
    if (*taken == 0) return Result::Pending;
    head_ += *taken;
    most -= *taken;
  }
  clear();
  return Result::Done;
}

BoundedOutput::BoundedOutput(int fd, size_t capacity, std::string what, std::string lineEnd)
    : fd_(fd), capacity_(capacity), what_(std::move(what)), lineEnd_(std::move(lineEnd)) {
  os::OutputTarget target = os::OpenOutput(fd);
  fd_ = target.fd;
  own_ = std::move(target.own);
  socket_ = target.socket;
  gated_ = target.gated;
}

void BoundedOutput::Write(std::string_view text) {
  if (text.empty() || gone_) return;
  Offer();  // makes room first
  if (dropped_ > 0 || queue_.size() + text.size() > capacity_) {
    dropped_ += text.size();
    return;
  }
  queue_.Append({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  atLineStart_ = text.back() == '\n';
  Offer();
}

void BoundedOutput::Retry() {
  if (!gone_) Offer();
}

void BoundedOutput::Offer() {
  for (;;) {
    size_t most = std::numeric_limits<size_t>::max();
    if (gated_) {
      if (!os::WritableNow(fd_)) return;
      most = os::GatedChunk();  // what a pipe that polls writable takes without waiting
    }
    const OutputQueue::Result result = queue_.FlushTo(fd_, socket_, most);
    if (result == OutputQueue::Result::Lost) {
      gone_ = true;
      queue_.clear();
      dropped_ = 0;
      return;
    }
    if (!queue_.empty()) {
      if (gated_ && result == OutputQueue::Result::Pending) continue;  // PIPE_BUF reached
      return;
    }
    if (dropped_ == 0) return;
    // The reader has taken all that waited: the notice of what it missed goes out first.
    const std::string notice = (atLineStart_ ? "" : lineEnd_) +
                               "[dskhub: " + std::to_string(dropped_) + " bytes of " + what_ +
                               " dropped: the terminal does not read]" + lineEnd_;
    dropped_ = 0;
    atLineStart_ = true;
    queue_.Append({reinterpret_cast<const uint8_t*>(notice.data()), notice.size()});
  }
}

void BoundedOutput::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (Offer(); Waiting() && !gone_; Offer()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    os::AwaitWritable(fd_, left + std::chrono::milliseconds(1));
  }
}

void ClockWatcher::Watch(int fd, short events) {
  clock_.wait().Watch(fd, events);
}
void ClockWatcher::Unwatch(int fd) {
  clock_.wait().Unwatch(fd);
}
void ClockWatcher::WakeAt(pc::Time at) {
  clock_.WakeAt(at);
}
void ClockWatcher::WriteBeforeWait(HeldOutput& held) {
  clock_.WriteBeforeWait(held);
}
void ClockWatcher::Forget(HeldOutput& held) {
  clock_.Forget(held);
}
std::optional<FdWatcher::Report> ClockWatcher::LastReport(int fd) const {
  return Report{clock_.wait().waits(), clock_.wait().Reported(fd)};
}

pc::Time ClockWatcher::FarEndTime(pc::Time /*now*/) const {
  return clock_.Real();
}

bool ReportedReady::operator()(const FdWatcher& watcher, int fd) {
  const std::optional<FdWatcher::Report> report = watcher.LastReport(fd);
  if (!report) return true;
  if (report->wait == seenWait_ || report->revents == 0) return false;
  seenWait_ = report->wait;
  return true;
}

void WatchedFd::Set(int fd, short events) {
  if (fd < 0 || events == 0) {
    fd = -1;
    events = 0;
  }
  if (fd == fd_ && events == events_) return;
  if (fd_ >= 0 && fd_ != fd) watcher_.Unwatch(fd_);
  fd_ = fd;
  events_ = events;
  if (fd_ >= 0) watcher_.Watch(fd_, events_);
}

}  // namespace dskhub::host
