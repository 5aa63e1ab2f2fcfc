// Win32SerialLine: a COM port's cable on a Windows COM port (COM3, \\.\COM10) through
// Win32SerialDevice. The UART's divisor and LCR become the port's speed and frame, MCR's DTR
// and RTS its modem outputs, with RTS/CTS flow control; CTS/DSR/RI/DCD are read back and line
// errors go with the bytes they came with. The port is opened exclusively, its settings go back
// on every way out, and a port that goes away is opened again every RetryInterval.
//
// The port is no C runtime descriptor: the line reads and writes it through the device, and
// the connection's descriptor is one of its own on the null device, standing for the port. A wait
// watches the device's event handle (input, modem lines, errors, the end of output) and, while a
// write is under way, its write event.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/host_line.h"
#include "host/win32_serial_device.h"

namespace dskhub::host {

// "115200 bit/s 8N1, RTS/CTS flow control": what a DCB sets, as the start notice tells it.
std::string ComSettingsText(const DCB& dcb);

// The option that names the endpoint of `comName`: "--com1" for "COM1".
std::string ComOption(const std::string& comName);

class Win32SerialLine final : public HostLine {
 public:
  // Opens `port` or throws HostError with what to do (a missing port lists those present).
  Win32SerialLine(std::string name, LineContext context, std::string port);
  ~Win32SerialLine() override;

  // The port's speed, frame and flow control as it has them now.
  std::string Settings() const;

 protected:
  void Reconnect(pc::Time now) override;
  pc::ModemLines ConnectedModem(pc::Time now) override;
  size_t KernelUnsent() override;
  void ApplyFrame(uint16_t divisor, uint8_t lcr) override;
  void ApplyModemControl(bool dtr, bool rts) override;
  void ServiceEndpoint(pc::Time now) override;
  bool PollShowsRoom() override { return false; }
  void AfterWrite(pc::Time now) override;
  void BeforeClose() override;
  std::string LostText() const override;
  ReadOutcome ReadData(std::span<uint8_t> into, size_t& got, uint8_t& errors) override;
  OutputQueue::Result WriteData(OutputQueue& output, size_t most) override;
  int WatchedData() const override;

 private:
  // Opens the port with the line's settings; the Win32 error, the message, or success.
  Win32SerialDevice::Opened Open();
  // Adopts the device just opened, with a descriptor of its own standing for it.
  void AdoptDevice(std::unique_ptr<Win32SerialDevice> device);
  // Status() of the device; its line errors are kept for the next byte read.
  std::optional<ComStatus> ReadStatus();
  void TellOnce(const std::string& text);
  // Watches the write event while a write is under way, and wakes the machine when the
  // driver's queue should have drained (or, without event waits, to look at the port).
  void Watch(pc::Time now);
  pc::Duration FramesTime(uint64_t frames) const;

  std::string port_;
  std::unique_ptr<Win32SerialDevice> device_;
  std::set<std::string> told_;
  WatchedFd writeWatch_;
  ReportedReady eventReady_;
  uint8_t pendingErrors_ = 0;  // line errors read with no byte yet to carry them
  pc::ModemLines lines_{};
  pc::Time linesAt_{};
  bool linesValid_ = false;
  // The driver's output queue as last read, and when (steady clock): it drains by one
  // character a character time at most, so a reading serves until one could have gone.
  size_t queued_ = 0;
  std::optional<std::chrono::steady_clock::time_point> queuedAt_;
};

}  // namespace dskhub::host
