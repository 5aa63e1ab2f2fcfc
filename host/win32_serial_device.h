// Win32SerialDevice: a Windows COM port (COM3, \\.\COM10) through the communications API,
// opened exclusively with overlapped I/O. The UART's divisor and LCR become the DCB's speed
// and frame, MCR's DTR/RTS the modem outputs; CTS/DSR/RI/DCD, line errors and the bytes unsent
// are read back; one event handle tells a wait that input, a modem line or an error came. The
// port's DCB and timeouts are restored when it closes (and by RestoreAllOpen() on a way out
// that skips destructors). Also here: the COM ports this computer has, and the texts that tell
// a user what is wrong with a port. Windows only; the pure parts (DcbFor, the error mapping,
// the texts) take no open port, so the tests check them without one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/line.h"
#include "pc/serial_timing.h"

namespace dskhub::host {

// What the port is asked to do: the UART's divisor and LCR (DLAB clear), its MCR outputs, and
// whether CTS gates our output and RTS tells the far end when our input buffer fills.
struct ComSettings {
  uint16_t divisor = 1;
  uint8_t lcr = pc::lcr::EightNoneOne;
  bool rtsCts = true;
  bool dtr = true;
  bool rts = true;
};

// The bit rate a DCB asks for at `divisor`: 115200 / divisor rounded, at least 1 bit/s.
DWORD BaudRateFor(uint16_t divisor);

// `base` (the port's DCB as read) with the settings applied: binary raw mode, the speed and
// frame, flow control, DTR and RTS; no XON/XOFF, no error replacement, no abort on error.
// With 5-bit words two stop bits are one and a half, as on the 16550. RTS under flow control
// is the driver's handshake while MCR asks for RTS, and off when MCR drops it.
DCB DcbFor(const DCB& base, const ComSettings& settings);

// "8N1", "7E2", "5M1.5": the frame a DCB sets.
std::string FrameName(const DCB& dcb);

// What of `wanted` the port did not take, as the DCB read back shows it: "115200 bit/s",
// "the frame 8N1", "hardware flow control (RTS/CTS)", one after another, or "".
std::string RefusedSettings(const DCB& wanted, const DCB& got);

// The LSR's error bits (pc::LineError*, and pc's overrun 02h) of ClearCommError's errors.
uint8_t LineErrorsOf(DWORD commErrors);
inline constexpr uint8_t LineErrorOverrun = 0x02;  // LSR OE

// Whether a call's error means that the device has gone (an unplugged USB adapter).
bool DeviceGone(DWORD error);

// "\\.\COM10" for "COM10", "com3" or "\\.\COM10"; the device path CreateFileW takes.
std::wstring ComDevicePath(const std::string& name);
// "COM10" for "\\.\COM10" or "com10": the port's name for messages.
std::string ComDisplayName(const std::string& name);
// Whether `name` names a COM port ("COM3", "\\.\COM10"), in any letter case.
bool IsComName(const std::string& name);

// The COM ports this computer has (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), in numeric order.
std::vector<std::string> ComPortsPresent();
// `names` in the order COM1, COM2, COM10; names that are no COMn after them, sorted.
std::vector<std::string> SortComNames(std::vector<std::string> names);

// The message for a port that cannot be opened. `port` as the user gave it, `error` the
// Win32 error of the open, `present` the ports there are, `option` how the user names an
// endpoint ("--com1" for the server; "" for a tool that takes it as an argument).
std::string ComOpenFailureText(const std::string& port, DWORD error,
                               const std::vector<std::string>& present, const std::string& option);
// The message for pty: on Windows, where there are no pseudo-terminals.
std::string NoPtyText(const std::string& option);

// One Win32 error in words, without the line end Windows puts after it.
std::string Win32ErrorText(DWORD error);

// The modem lines' state and what the port holds, as ClearCommError and GetCommModemStatus
// read them.
struct ComStatus {
  uint8_t errors = 0;    // LSR error bits since the last reading (LineErrorsOf)
  size_t inQueue = 0;    // received bytes the driver holds
  size_t outQueue = 0;   // bytes the driver has not sent yet (cbOutQue)
  bool ctsHold = false;  // output waits for CTS
};

class Win32SerialDevice {
 public:
  // Events the wait watches.
  static constexpr DWORD WatchedEvents =
      EV_RXCHAR | EV_CTS | EV_DSR | EV_RING | EV_RLSD | EV_ERR | EV_BREAK | EV_TXEMPTY;
  // What a port that refuses those is watched for.
  static constexpr DWORD DataEvents = EV_RXCHAR | EV_TXEMPTY;

  // Opens `name` exclusively, saves its DCB and timeouts, and applies `settings` with reads
  // that return at once; nullptr with `error` (the Win32 error) and `message` (ComOpenFailureText
  // with `option`) when it cannot be opened.
  struct Opened {
    std::unique_ptr<Win32SerialDevice> device;
    DWORD error = 0;
    std::string message;
  };
  static Opened Open(const std::string& name, const ComSettings& settings,
                     const std::string& option);
  ~Win32SerialDevice();  // restores the DCB and timeouts, then closes
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  const std::string& name() const { return name_; }
  // The DCB the port has, as read back after the last change.
  const DCB& applied() const { return applied_; }
  // True once a call found the device gone; every later call does nothing.
  bool Lost() const { return lost_; }

  // Applies a divisor and LCR (and the break bit); what the port did not take, or "".
  std::string SetFrame(uint16_t divisor, uint8_t lcr);
  // RTS/CTS flow control on or off; what the port did not take, or "".
  std::string SetFlowControl(bool rtsCts);
  // MCR's DTR and RTS; 0 or the Win32 error of the call that failed.
  DWORD SetModemControl(bool dtr, bool rts);
  // CTS/DSR/RI/DCD; nullopt when the device is gone.
  std::optional<pc::ModemLines> ModemLines();
  // Line errors since the last call, queues and CTS hold; nullopt when the device is gone.
  std::optional<ComStatus> Status();

  // Takes up to `into.size()` received bytes without waiting; 0 when none wait (or the
  // device is gone).
  size_t Read(std::span<uint8_t> into);
  // Hands bytes to the driver: how many it took. Only one write is under way at a time; while
  // it is, nothing more is taken (0), and WriteEvent() is signalled when it has ended.
  size_t Write(std::span<const uint8_t> bytes);
  // Bytes handed over that the write under way has not yet given the driver.
  size_t Writing();
  // Waits for the write under way, up to `milliseconds`; true when none is under way.
  bool AwaitWrite(DWORD milliseconds);

  // A manual-reset event, signalled when a watched event has arrived: a wait takes it with
  // the others and then calls TakeEvents().
  HANDLE EventHandle() const { return eventWait_.hEvent; }
  HANDLE WriteEvent() const { return write_.hEvent; }
  // The EV_* events that arrived since the last call, then the next wait is started. A wait
  // may also end without events: the caller then looks at the port itself.
  DWORD TakeEvents();
  // False when the port takes no wait for events at all: EventHandle() is then signalled for
  // good, and a wait must poll the port.
  bool EventsWork() const { return eventsWork_; }

  // Restores the settings of every port still open, for a way out that runs no destructor
  // (a console's close): callable from any thread.
  static void RestoreAllOpen();

 private:
  Win32SerialDevice(HANDLE handle, std::string name);
  void MarkLost(DWORD error);
  DWORD Apply();  // settings_ as a DCB, read back into applied_
  void ArmEvents();
  // ClearCommError: the queues into `stat`, the errors gathered for Status(); false when the
  // device is gone.
  bool Poll(COMSTAT& stat);
  bool FinishWrite(bool wait, DWORD milliseconds);
  // Waits for what is unsent to leave, at most its time at the port's speed and a grace.
  void Drain();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string name_;
  DCB saved_{};
  COMMTIMEOUTS savedTimeouts_{};
  ComSettings settings_;
  DCB applied_{};
  bool lost_ = false;
  bool breakOn_ = false;
  uint8_t errors_ = 0;  // line errors read by Read() and not yet by Status()
  OVERLAPPED eventWait_{};
  DWORD eventMask_ = 0;
  bool eventPending_ = false;
  bool eventsWork_ = true;
  DWORD watched_ = WatchedEvents;
  DWORD events_ = 0;
  OVERLAPPED read_{};
  OVERLAPPED write_{};
  std::vector<uint8_t> writeBuffer_;
  bool writePending_ = false;
};

}  // namespace dskhub::host
