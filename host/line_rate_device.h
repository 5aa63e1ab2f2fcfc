// LineRateDevice: a serial device's transmitter for a device that has none of its own (a pty's
// slave), so that the server meets the output queue a real UART's driver keeps: a queue of
// `capacity` bytes that drains one character a character time of the speed and frame last
// set, a write that takes only what fits, what is still unsent as TIOCOUTQ tells it, and more
// taken after a refusal only once the queue is below WakeThreshold, when a driver wakes its
// writer. The bytes themselves go to the device as they are written. Selected by the
// benchmarks (see endpoints.cc); a test drives it on a clock of its own.
#pragma once

#include <chrono>
#include <functional>

#include "host/serial_line.h"

namespace dskhub::host {

class LineRateDevice final : public SerialControl {
 public:
  // A serial driver's transmit buffer (one page), and the fill below which a writer waiting
  // for room is woken.
  static constexpr size_t DefaultCapacity = 4096;
  static constexpr size_t WakeThreshold = 256;

  // Monotonic time, in nanoseconds from any fixed start.
  using Clock = std::function<std::chrono::nanoseconds()>;
  static std::chrono::nanoseconds SteadyNow();

  explicit LineRateDevice(size_t capacity = DefaultCapacity, Clock clock = SteadyNow);

  // Passes the settings on to the device and drains at their speed and frame from now on.
  int SetAttributes(int fd, const termios& mode) override;
  int OutputQueued(int fd, int& bytes) override;
  int DiscardOutput(int fd) override;
  size_t WriteRoom(int fd) override;
  void Wrote(int fd, size_t bytes) override;
  std::optional<std::chrono::nanoseconds> RoomAfter(int fd) override;
  std::chrono::nanoseconds Now() override { return clock_(); }

  // What the queue holds now.
  size_t Queued();
  // The time `frames` characters take at the speed and frame in force.
  std::chrono::nanoseconds FramesTime(uint64_t frames) const;

 private:
  // Takes out of the queue what went out since it was last looked at; returns the time now.
  std::chrono::nanoseconds Drain();

  size_t capacity_;
  Clock clock_;
  uint64_t bitsPerSecond_ = 115200;
  uint32_t frameHalfBits_ = 20;  // 8N1
  size_t queued_ = 0;
  // While the queue holds bytes: the start of its run of back-to-back characters and how many
  // of them have gone out. Counting from the run's start keeps a long run from drifting.
  std::chrono::nanoseconds runStart_{};
  uint64_t runFrames_ = 0;
};

}  // namespace dskhub::host
