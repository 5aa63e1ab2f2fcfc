#include "host/line_rate_device.h"

#include <termios.h>

#include <algorithm>

#include "pc/rate.h"

namespace dskhub::host {
namespace {

// Half bits of a frame as a termios sets it: start, data, parity and stop bits (5-bit words
// with two stop bits send one and a half).
uint32_t FrameHalfBits(tcflag_t cflag) {
  uint32_t data = 8;
  switch (cflag & CSIZE) {
    case CS5:
      data = 5;
      break;
    case CS6:
      data = 6;
      break;
    case CS7:
      data = 7;
      break;
    default:
      break;
  }
  const uint32_t parity = (cflag & PARENB) ? 1 : 0;
  uint32_t stopHalves = 2;
  if (cflag & CSTOPB) stopHalves = data == 5 ? 3 : 4;
  return 2 * (1 + data + parity) + stopHalves;
}

}  // namespace

std::chrono::nanoseconds LineRateDevice::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

LineRateDevice::LineRateDevice(size_t capacity, Clock clock)
    : capacity_(capacity), clock_(std::move(clock)) {}

int LineRateDevice::SetAttributes(int fd, const termios& mode) {
  // What went out so far went at the old speed; the rest starts a run at the new one.
  Drain();
  runStart_ += FramesTime(runFrames_);
  runFrames_ = 0;
  if (const std::optional<unsigned> rate = BitsPerSecondOf(::cfgetospeed(&mode))) {
    bitsPerSecond_ = *rate;
  }
  frameHalfBits_ = FrameHalfBits(mode.c_cflag);
  return SerialControl::SetAttributes(fd, mode);
}

std::chrono::nanoseconds LineRateDevice::FramesTime(uint64_t frames) const {
  return pc::rate::CyclesToTime(frames * frameHalfBits_, 2 * bitsPerSecond_);
}

std::chrono::nanoseconds LineRateDevice::Drain() {
  const std::chrono::nanoseconds now = clock_();
  if (queued_ == 0) {
    runStart_ = now;  // an idle queue starts its run when it is written
    runFrames_ = 0;
    return now;
  }
  // The characters whose end (FramesTime, rounded down to the nanosecond) has come.
  const std::chrono::nanoseconds elapsed = now - runStart_;
  uint64_t frames = pc::rate::TimeToCycles(elapsed, 2 * bitsPerSecond_) / frameHalfBits_;
  if (FramesTime(frames + 1) <= elapsed) ++frames;
  queued_ -= std::min<uint64_t>(queued_, frames - runFrames_);
  runFrames_ = frames;
  return now;
}

size_t LineRateDevice::Queued() {
  Drain();
  return queued_;
}

int LineRateDevice::OutputQueued(int, int& bytes) {
  bytes = static_cast<int>(Queued());
  return 0;
}

int LineRateDevice::DiscardOutput(int fd) {
  queued_ = 0;
  return SerialControl::DiscardOutput(fd);
}

size_t LineRateDevice::WriteRoom(int) {
  return capacity_ - Queued();
}

void LineRateDevice::Wrote(int, size_t bytes) {
  Drain();
  queued_ = std::min(capacity_, queued_ + bytes);
}

std::optional<std::chrono::nanoseconds> LineRateDevice::RoomAfter(int) {
  const std::chrono::nanoseconds now = Drain();
  if (queued_ < WakeThreshold) return std::chrono::nanoseconds::zero();
  // The character that brings the queue below the threshold ends this long after the last
  // one that went out.
  return runStart_ + FramesTime(runFrames_ + queued_ - WakeThreshold + 1) - now;
}

}  // namespace dskhub::host
