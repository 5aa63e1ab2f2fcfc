#include "host/host_line.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "host/poll_events.h"
#include "pc/serial_timing.h"

namespace dskhub::host {
namespace {
constexpr size_t ReadChunk = 1024;
constexpr pc::Duration DefaultRetryInterval = std::chrono::seconds(1);
}  // namespace

HostLine::HostLine(std::string name, LineContext context, Framing::Kind framing)
    : name_(std::move(name)),
      context_(std::move(context)),
      framing_(framing),
      watch_(context_.watcher) {
  policy_.SetFrame(pc::FrameTime(divisor_, lcr_));
}

HostLine::~HostLine() {
  CloseData();
  watch_.Set(-1, 0);
  watcher().Forget(*this);
}

void HostLine::CloseData() {
  if (!data_) return;
  watch_.Set(-1, 0);
  const auto deadline = std::chrono::steady_clock::now() + CloseWaitLimit;
  for (;;) {
    if (!output_.empty() && Flush() == OutputQueue::Result::Lost) break;
    if (output_.empty() && OutputTaken()) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Wakes when the kernel takes more output, else looks at the far end again a little later.
    AwaitWritable(data_.get(), !output_.empty() && PollShowsRoom(), std::chrono::milliseconds(1));
  }
  BeforeClose();
  data_.reset();
  ClearOutput();
}

pc::Duration HostLine::RetryInterval() const {
  return DefaultRetryInterval;
}

std::string HostLine::LostText() const {
  return "the far end went away; waiting for it to come back";
}

ReadOutcome HostLine::ReadData(std::span<uint8_t> into, size_t& got, uint8_t& errors) {
  errors = 0;
  return ReadSome(data_.get(), socket_, into, got);
}

OutputQueue::Result HostLine::WriteData(OutputQueue& output, size_t most) {
  return output.FlushTo(data_.get(), socket_, most);
}

void HostLine::Configure(uint16_t divisor, uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  policy_.SetFrame(pc::FrameTime(divisor_, lcr_));
  if (data_) ApplyFrame(divisor_, lcr_);
}

void HostLine::SetModemControl(bool dtr, bool rts) {
  const bool dtrChanged = dtr != dtr_;
  dtr_ = dtr;
  rts_ = rts;
  if (!data_) return;
  ApplyModemControl(dtr_, rts_);
  framed_.clear();
  if (dtrChanged && framing_.EncodeLineState(dtr_, framed_)) {
    output_.Append(framed_);
    WriteOut(lastService_);
  }
}

pc::ModemLines HostLine::Modem() {
  if (!data_) return pc::ModemLines{false, false, false, false};
  return ConnectedModem(lastService_);
}

pc::ModemLines HostLine::ConnectedModem(pc::Time) {
  const bool up = farLineUp_.value_or(true);
  return pc::ModemLines{up, up, false, up};
}

std::optional<pc::ReceivedByte> HostLine::Take(pc::Time now) {
  if (received_.empty()) return std::nullopt;
  const pc::ReceivedByte byte = received_.front();
  received_.pop_front();
  if (received_.size() + 1 == ReceiveCapacity) UpdateWatch();
  if (tap_) tap_->Received(byte.value, now);
  return byte;
}

std::optional<pc::Time> HostLine::NextArrival() {
  if (received_.empty()) return std::nullopt;
  return lastService_;  // already here
}

void HostLine::Send(uint8_t value, pc::Time now) {
  if (tap_) tap_->Sent(value, now);
  if (!data_) return;  // a silent line: nothing reaches the far end
  framed_.clear();
  framing_.EncodeData(value, framed_);
  output_.Append(framed_);
  if (policy_.SendAtOnce()) {
    WriteOut(now);
    return;
  }
  // Held for a later service, and written before the machine's next wait at the latest.
  if (gathered_ == 0) watcher().WriteBeforeWait(*this);
  gathered_ += framed_.size();
}

size_t HostLine::Unsent() {
  return data_ ? output_.size() - gathered_ + KernelUnsent() : 0;
}

void HostLine::Service(pc::Time now) {
  lastService_ = now;
  if (!data_ && now >= nextRetry_) {
    nextRetry_ = now + RetryInterval();
    Reconnect(now);
  }
  ServiceEndpoint(now);
  const std::optional<FdWatcher::Report> report =
      data_ && WatchedData() >= 0 ? watcher().LastReport(WatchedData()) : std::nullopt;
  if (data_ && received_.size() < ReceiveCapacity && policy_.ReadDue(now, report))
    policy_.Read(ReadInput(now), now);
  // Bytes the kernel refused go out at every service, held ones when the policy says.
  const bool writeDue = policy_.WriteDue(watcher().FarEndTime(now), report);
  if (data_ && !output_.empty() && (writeDue || output_.size() > gathered_)) WriteOut(now);
  UpdateWatch();
  Signal();
}

void HostLine::Adopt(UniqueFd fd) {
  watch_.Set(-1, 0);
  if (data_) {
    TakeRemainingInput();
    BeforeClose();
  }
  data_ = std::move(fd);
  socket_ = IsSocket(data_.get());
  ClearOutput();
  framing_.Reset();
  farLineUp_.reset();
  ApplyFrame(divisor_, lcr_);
  ApplyModemControl(dtr_, rts_);
  framed_.clear();
  if (dtr_ && framing_.EncodeLineState(true, framed_)) output_.Append(framed_);
  if (!output_.empty()) WriteOut(lastService_);
  UpdateWatch();
  Signal();
}

void HostLine::Lose(pc::Time now, const std::string& why) {
  if (!data_) return;
  watch_.Set(-1, 0);
  BeforeClose();
  data_.reset();
  ClearOutput();
  nextRetry_ = now + RetryInterval();
  Signal();
  Notice(name_ + ": " + why);
}

void HostLine::Notice(const std::string& text) const {
  if (context_.notice) context_.notice(text);
}

size_t HostLine::ReadInput(pc::Time now) {
  std::array<uint8_t, ReadChunk> chunk;
  size_t total = 0;
  while (data_ && received_.size() < ReceiveCapacity) {
    const size_t room = std::min(chunk.size(), ReceiveCapacity - received_.size());
    size_t got = 0;
    uint8_t errors = 0;
    const ReadOutcome outcome = ReadData({chunk.data(), room}, got, errors);
    if (outcome == ReadOutcome::Got) {
      Decode({chunk.data(), got}, errors);
      total += got;
      // A short read took all there was; an end or a loss shows at the next read.
      if (got < room) break;
      continue;
    }
    if (outcome == ReadOutcome::Nothing) break;
    Lose(now, LostText());
  }
  return total;
}

void HostLine::Decode(std::span<const uint8_t> bytes, uint8_t errors) {
  decoded_.clear();
  for (const uint8_t byte : bytes) framing_.Decode(byte, decoded_, farLineUp_);
  if (errors != 0 && !decoded_.empty()) decoded_.back().errors |= errors;
  received_.insert(received_.end(), decoded_.begin(), decoded_.end());
}

// The kernel holds at most its receive buffer for the connection; a peer that keeps sending
// is cut off after TakeoverReadLimit bytes.
void HostLine::TakeRemainingInput() {
  std::array<uint8_t, ReadChunk> chunk;
  for (size_t total = 0; total < TakeoverReadLimit;) {
    size_t got = 0;
    uint8_t errors = 0;
    if (ReadData(chunk, got, errors) != ReadOutcome::Got) return;  // all of it, the end, or a loss
    Decode({chunk.data(), got}, errors);
    total += got;
  }
}

OutputQueue::Result HostLine::Flush() {
  const size_t before = output_.size();
  const OutputQueue::Result result = WriteData(output_, WriteRoom());
  if (output_.size() < before) Wrote(before - output_.size());
  return result;
}

void HostLine::WriteOut(pc::Time now) {
  gathered_ = 0;
  const size_t before = output_.size();
  if (Flush() == OutputQueue::Result::Lost) {
    Lose(now, LostText());
  } else {
    policy_.Wrote(before - output_.size(), watcher().FarEndTime(now));
    AfterWrite(now);
  }
  UpdateWatch();
}

void HostLine::WriteHeld(pc::Time now) {
  if (data_ && gathered_ > 0) WriteOut(now);
}

void HostLine::ClearOutput() {
  output_.clear();
  gathered_ = 0;
}

// Called at every service: a wait forgets the wake-ups asked for before it, so they are asked
// for again.
void HostLine::UpdateWatch() {
  short events = 0;
  bool inputWatched = false;
  if (received_.size() < ReceiveCapacity) {
    if (lastService_ >= policy_.holdUntil()) {
      events |= POLLIN;
      inputWatched = data_ && WatchedData() >= 0;
    } else {
      watcher().WakeAt(policy_.holdUntil());
    }
  }
  policy_.Watching(inputWatched);
  // A lost endpoint is tried again on time even when nothing else would end the wait.
  if (!data_) watcher().WakeAt(nextRetry_);
  // Gathered bytes go out before the next wait; only what the kernel refused needs POLLOUT.
  if (gathered_ > 0) watcher().WriteBeforeWait(*this);
  if (output_.size() > gathered_ && PollShowsRoom()) events |= POLLOUT;
  watch_.Set(data_ ? WatchedData() : -1, events);
}

}  // namespace dskhub::host
