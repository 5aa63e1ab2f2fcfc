#include "peer/stream_port.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace dskhub::peer {
namespace {

using namespace std::chrono_literals;

constexpr Duration SpinMargin = 100us;  // paced waits spin this last stretch
// A read polls the port without sleeping this long after the last byte went either way, as a
// C64 polls its port for the answer; waking from a sleep would add the host's latency to every
// turnaround.
constexpr Duration AnswerPoll = 1ms;
constexpr size_t ReadChunk = 4096;

}  // namespace

StreamPort::StreamPort(std::string name, bool pace, host::Framing::Kind framing)
    : name_(std::move(name)),
      pace_(pace),
      framing_(framing),
      epoch_(std::chrono::steady_clock::now()) {}

Time StreamPort::Now() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - epoch_);
}

void StreamPort::SetCts(bool asserted) {
  // Over ip232 our line state is the server's CTS (and DSR and DCD).
  encoded_.clear();
  if (framing_.EncodeLineState(asserted, encoded_)) {
    WriteAll(encoded_);
    return;
  }
  SetRts(asserted);
}

void StreamPort::Fill() {
  std::array<uint8_t, ReadChunk> chunk;
  while (!closed_) {
    const size_t n = Receive(chunk);
    if (n == 0) return;
    const Time at = Now();
    // The server's line state (its DTR, over ip232) asks nothing of the C64's side.
    std::optional<bool> farLineUp;
    decoded_.clear();
    for (size_t i = 0; i < n; ++i) framing_.Decode(chunk[i], decoded_, farLineUp);
    for (const pc::ReceivedByte& byte : decoded_) inbox_.push_back(Arrived{byte.value, at});
  }
}

void StreamPort::SpinFor(Time until) {
  while (!InputWaiting() && Now() < until) {
  }
  Fill();
}

void StreamPort::PollInput(Duration span) {
  if (closed_) {
    std::this_thread::sleep_for(span);
    return;
  }
  AwaitInput(span);
  Fill();
}

void StreamPort::WaitUntil(Time deadline) {
  for (Time now = Now(); now < deadline; now = Now()) {
    const Duration left = deadline - now;
    if (left > SpinMargin) {
      PollInput(left - SpinMargin);
    } else {
      SpinFor(deadline);
    }
  }
}

std::optional<uint8_t> StreamPort::Read(Duration timeout) {
  const Time deadline = Now() + std::max(timeout, Duration::zero());
  for (;;) {
    // Bytes already taken in are handed out without asking the kernel again; every wait
    // below takes in what arrived meanwhile, with its time.
    if (inbox_.empty()) Fill();
    if (!inbox_.empty()) {
      if (pace_) {
        // The byte is complete one frame after it arrived or after the byte before it.
        const Time seen = std::max(inbox_.front().at, lastSeen_) + FrameTime;
        if (seen > deadline) {
          WaitUntil(deadline);
          return std::nullopt;
        }
        WaitUntil(seen);
        lastSeen_ = seen;
      }
      const uint8_t value = inbox_.front().value;
      inbox_.pop_front();
      lastActive_ = Now();
      return value;
    }
    const Time now = Now();
    if (closed_ || now >= deadline) return std::nullopt;
    const Time pollUntil = std::min(deadline, lastActive_ + AnswerPoll);
    if (now < pollUntil) {
      SpinFor(pollUntil);
    } else {
      PollInput(deadline - now);
    }
  }
}

bool StreamPort::WriteAll(std::span<const uint8_t> bytes) {
  const bool sent = bytes.empty() || (!closed_ && Transmit(bytes));
  lastActive_ = Now();
  return sent;
}

bool StreamPort::Write(std::span<const uint8_t> bytes) {
  if (!pace_) {
    encoded_.clear();
    for (const uint8_t value : bytes) framing_.EncodeData(value, encoded_);
    return WriteAll(encoded_);
  }
  // All the bytes are handed over now; each reaches the far end when its frame has gone over
  // the wire, the frames back to back.
  const Time handedOver = Now();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const Time done = std::max(handedOver, lastSent_) + FrameTime;
    WaitUntil(done);
    lastSent_ = done;
    encoded_.clear();
    framing_.EncodeData(bytes[i], encoded_);
    if (!WriteAll(encoded_)) return false;
  }
  return true;
}

}  // namespace dskhub::peer
