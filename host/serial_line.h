// SerialLine: a COM port's cable on a real serial device (/dev/ttyS0, /dev/ttyUSB0). Raw
// mode with hardware flow control; the UART's divisor and LCR become speed and frame, MCR's
// DTR/RTS the modem outputs, the device's CTS/DSR/RI/DCD the MSR; line errors arrive marked.
// Exclusive (flock and TIOCEXCL); the device's settings are restored on every way out.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_line.h"

namespace dskhub::host {

// Speed and frame of a 16550 divisor and LCR (DLAB clear) as a termios sets them: the standard
// speed nearest the divisor's rate (pc/serial_timing.h), and the LCR's frame.
struct SerialFrame {
  speed_t speed = B115200;
  unsigned bitsPerSecond = 115200;
  tcflag_t cflag = CS8;  // CSIZE, CSTOPB, PARENB, PARODD, CMSPAR bits
  bool breakOn = false;
};
SerialFrame FrameFor(uint16_t divisor, uint8_t lcr);

// The bit rate of a termios speed code (B115200: 115200), for the standard speeds.
std::optional<unsigned> BitsPerSecondOf(speed_t speed);

// The serial devices present on this host, such as /dev/ttyUSB0, for error messages.
std::vector<std::string> SerialDevicesPresent();

// The device layer under a serial line: the calls that set a device up and those that tell
// and bound its output queue, each returning 0 or the errno, EINTR retried. A test replaces
// them to stand in for an adapter that refuses a setting; LineRateDevice stands in for a
// UART's transmitter where the device has none.
class SerialControl {
 public:
  virtual ~SerialControl() = default;
  virtual int GetAttributes(int fd, termios& mode);
  virtual int SetAttributes(int fd, const termios& mode);  // TCSANOW
  // An ioctl without an argument (TIOCSBRK) or with an int one (TIOCMGET, TIOCMBIS).
  virtual int Control(int fd, unsigned long request, int* argument = nullptr);
  // The bytes written that have not gone out yet (TIOCOUTQ).
  virtual int OutputQueued(int fd, int& bytes);
  // Drops the bytes written that have not gone out yet (TCOFLUSH).
  virtual int DiscardOutput(int fd);
  // The most a write may offer now; the kernel's own limit for a real device.
  virtual size_t WriteRoom(int fd);
  // `bytes` were written to the device.
  virtual void Wrote(int /*fd*/, size_t /*bytes*/) {}
  // After the device took less than was offered: how long until it takes more; nullopt when
  // a poll for POLLOUT tells, as for a real device.
  virtual std::optional<std::chrono::nanoseconds> RoomAfter(int /*fd*/) { return std::nullopt; }
  // The monotonic time against which the output queue drains, in nanoseconds from any fixed
  // start: the steady clock for a real device.
  virtual std::chrono::nanoseconds Now();

  static SerialControl& System();
};

class SerialLine final : public HostLine {
 public:
  // Opens `path` or throws HostError with what to do (a missing device lists those present;
  // in use names the holder; permission denied names a fix for how the device is owned).
  // A setting the device does not take is told once ("/dev/ttyUSB0 refused 115200 bit/s").
  SerialLine(std::string name, LineContext context, std::string path,
             SerialControl& control = SerialControl::System());
  // The same over a device layer of its own.
  SerialLine(std::string name, LineContext context, std::string path,
             std::unique_ptr<SerialControl> control);
  ~SerialLine() override;

  void Send(uint8_t value, pc::Time now) override;
  // What the UART reads as unsent; asked while full, the line wakes the machine when the
  // device can take more (a program that found the transmitter full may wait for it).
  size_t Unsent() override;
  const std::string& path() const { return path_; }
  // The device's speed, frame and flow control as it has them now: "115200 bit/s 8N1,
  // RTS/CTS flow control".
  std::string Settings();

 protected:
  void Reconnect(pc::Time now) override;
  pc::ModemLines ConnectedModem(pc::Time now) override;
  size_t KernelUnsent() override;
  void ApplyFrame(uint16_t divisor, uint8_t lcr) override;
  void ApplyModemControl(bool dtr, bool rts) override;
  void ServiceEndpoint(pc::Time now) override;
  size_t WriteRoom() override;
  void Wrote(size_t bytes) override;
  bool PollShowsRoom() override;
  void AfterWrite(pc::Time now) override;
  void BeforeClose() override;

 private:
  SerialLine(std::string name, LineContext context, std::string path, SerialControl* control,
             std::unique_ptr<SerialControl>&& owned);
  // Sets `wanted` on `fd` and reads the settings back, since tcsetattr succeeds when any part
  // was taken; tells what the device did not take (with `tellFailure`, also a failed call
  // whose read-back shows nothing amiss). Returns the errno of the set, or 0.
  int SetAndCheck(int fd, const termios& wanted, bool tellFailure);
  // Tells `text` (after the device's path) unless it was told before.
  void TellOnce(const std::string& text);
  // Opens and locks the device and sets raw mode; returns the errno of a failure.
  int Open();
  void RequestLowLatency();
  // Wakes the machine's wait when the output should have drained or CTS should be read again.
  void ArmWake(pc::Time now);
  // `frames` characters at the speed and frame in force.
  pc::Duration FramesTime(uint64_t frames) const;

  std::string path_;
  std::unique_ptr<SerialControl> ownedControl_;
  SerialControl& control_;
  // The device's speed for the divisor in force (its nearest standard speed), set with the frame.
  uint64_t bitsPerSecond_;
  std::set<std::string> told_;
  UniqueFd pending_;  // opened by Open(), adopted by the caller
  termios saved_{};
  int savedSlot_ = -1;
  UniqueFd wakeTimer_;
  WatchedFd wakeWatch_;
  pc::ModemLines lines_{};
  pc::Time linesAt_{};
  bool linesValid_ = false;
  pc::Time lastSend_{};
  bool sentOnce_ = false;
  // The UART was told that more is unsent than a FIFO holds, and has not been told otherwise.
  bool transmitterFull_ = false;
  // The kernel's output queue as last read, when, and until when the reading serves, on the
  // device layer's clock: it drains by one character a character time at most and grows only
  // by writes (which drop the reading), so a reading above TransmitRoom stays above it until
  // that many characters could have gone, one at or below it serves for a character time, and
  // an empty one until the next write.
  size_t kernelQueued_ = 0;
  std::optional<std::chrono::nanoseconds> kernelQueuedAt_;
  std::chrono::nanoseconds kernelQueuedUntil_{};
  // When the wake timer is set to expire (machine time), or nullopt while it is disarmed, and
  // the last wait after which it was read.
  std::optional<pc::Time> wakeAt_;
  uint64_t timerSeenWait_ = 0;
};

}  // namespace dskhub::host
