/*
 * Drives a serial port through overlapped Win32 I/O, turning UART-style settings (divisor, LCR
 * bits, DTR and RTS) into a DCB and the driver's errors into line-error bits. Open saves the
 * port's own settings before changing them, and the destructor drains, ends pending I/O, restores
 * them and closes. Changes of frame and flow control go through Apply, which reads back what the
 * driver took. One write and one event wait at most are pending, using buffers inside the object.
 * After an error that means the device is gone, lost_ makes later reads, writes and settings calls
 * return early.
 */
#include "host/win32_serial_device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>

namespace dskhub::host {
namespace {

constexpr size_t QueueSize = 64 * 1024;  // asked of the driver for each direction
constexpr size_t WriteChunk = 4096;      // what one write hands over at most
constexpr std::string_view DevicePrefix = "\\\\.\\";
// The close waits this long for what is unsent to leave, beyond its time at the port's speed.
constexpr DWORD DrainGraceMs = 200;

// The first call measures and the second fills. The length is passed explicitly, so n counts no
// terminator; empty text returns early because the API rejects a length of 0.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Measures, then fills, like Wide(). The text needs no terminator, as the length is given.
std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper() is undefined for negative char values,
  // which bytes beyond ASCII can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The number of "COMn", or nullopt for any other name.
std::optional<unsigned> ComNumber(const std::string& name) {
  const std::string upper = Upper(name);
  // Four to six characters admit COM1 to COM999, which also keeps the number far from overflow.
  if (upper.size() < 4 || upper.size() > 6 || upper.rfind("COM", 0) != 0) return std::nullopt;
  unsigned number = 0;
  for (size_t i = 3; i < upper.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return std::nullopt;
    number = number * 10 + static_cast<unsigned>(upper[i] - '0');
  }
  // A leading zero is refused, so COM01 is not taken for COM1.
  if (number == 0 || upper[3] == '0') return std::nullopt;
  return number;
}

// Lets callers give a port with or without the device prefix; both forms are handled as the same
// name from here on.
std::string WithoutPrefix(const std::string& name) {
  return name.rfind(DevicePrefix, 0) == 0 ? name.substr(DevicePrefix.size()) : name;
}

// OPTION=VALUE, or VALUE alone for a tool that takes the endpoint as an argument.
std::string Use(const std::string& option, const std::string& value) {
  return option.empty() ? value : option + "=" + value;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The ports open now and their settings as found, for RestoreAllOpen().
struct Remembered {
  // The key by which the destructor finds its own entry.
  HANDLE handle;
  DCB dcb;
  COMMTIMEOUTS timeouts;
};
// Held around each access to RememberedPorts(). Both are function-local statics, so they are built
// at first use, whatever the order of static initialization.
std::mutex& RememberedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Remembered>& RememberedPorts() {
  static std::vector<Remembered> ports;
  return ports;
}

// The break is ended separately because a DCB does not hold it. Results are ignored, so one
// failing call does not keep the next from being tried. The casts only satisfy the API's non-const
// parameters.
void Restore(const Remembered& port) {
  ClearCommBreak(port.handle);
  SetCommState(port.handle, const_cast<DCB*>(&port.dcb));
  SetCommTimeouts(port.handle, const_cast<COMMTIMEOUTS*>(&port.timeouts));
}

}  // namespace

DWORD BaudRateFor(uint16_t divisor) {
  // A DCB takes whole bits per second, so the rate is rounded, and a result of 0 becomes 1.
  return std::max<DWORD>(1, static_cast<DWORD>(std::lround(pc::BitsPerSecond(divisor))));
}

// Starts from the given DCB, so fields not set below keep the port's own values. SetFrame and
// SetFlowControl build the same DCB again to compare it with what the driver took.
DCB DcbFor(const DCB& base, const ComSettings& s) {
  DCB dcb = base;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = BaudRateFor(s.divisor);
  dcb.fBinary = TRUE;
  // The word-length bits count up from 5 data bits: a value of 3 gives 8.
  dcb.ByteSize = static_cast<BYTE>(5 + (s.lcr & pc::lcr::WordLengthMask));
  const bool parity = (s.lcr & pc::lcr::ParityEnable) != 0;
  dcb.fParity = parity ? TRUE : FALSE;
  if (!parity) {
    dcb.Parity = NOPARITY;
  } else if (s.lcr & pc::lcr::StickParity) {
    // Stick parity: the bit is the inverse of the even-parity select, mark when it is clear.
    dcb.Parity = (s.lcr & pc::lcr::EvenParity) ? SPACEPARITY : MARKPARITY;
  } else {
    dcb.Parity = (s.lcr & pc::lcr::EvenParity) ? EVENPARITY : ODDPARITY;
  }
  if (!(s.lcr & pc::lcr::TwoStopBits)) {
    dcb.StopBits = ONESTOPBIT;
  } else {
    // The same LCR bit means 1.5 stop bits with 5 data bits and 2 with longer words.
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }
  // With this on, the driver itself holds output while CTS is off, which Status() reports as
  // ctsHold.
  dcb.fOutxCtsFlow = s.rtsCts ? TRUE : FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = s.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  // RTS switched off wins over flow control; with RTS on, rtsCts decides whether the driver moves
  // the line or it simply stays on.
  dcb.fRtsControl = !s.rts     ? RTS_CONTROL_DISABLE
                    : s.rtsCts ? RTS_CONTROL_HANDSHAKE
                               : RTS_CONTROL_ENABLE;
  // From here on the driver is kept from interpreting the data: no XON/XOFF, no replaced or
  // dropped bytes. With fAbortOnError off, a line error does not stop reads and writes until it is
  // cleared.
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  return dcb;
}

std::string FrameName(const DCB& dcb) {
  std::string name = std::to_string(dcb.ByteSize);
  static constexpr char Parities[] = {'N', 'O', 'E', 'M', 'S'};
  // The letters stand in the order of the DCB's parity values, NOPARITY (0) to SPACEPARITY (4).
  // Eight data bits, no parity and one stop bit give "8N1".
  name += dcb.Parity < sizeof Parities ? Parities[dcb.Parity] : '?';
  switch (dcb.StopBits) {
    case ONESTOPBIT:
      return name + "1";
    case ONE5STOPBITS:
      return name + "1.5";
    case TWOSTOPBITS:
      return name + "2";
    default:
      return name + "?";
  }
}

// Lists what the driver did not take over, and is empty when the compared fields agree. Wanting
// 9600 and getting 19200 gives "9600 bit/s".
std::string RefusedSettings(const DCB& wanted, const DCB& got) {
  std::vector<std::string> refused;
  if (got.BaudRate != wanted.BaudRate)
    refused.push_back(std::to_string(wanted.BaudRate) + " bit/s");
  if (got.ByteSize != wanted.ByteSize || got.Parity != wanted.Parity ||
      got.StopBits != wanted.StopBits)
    refused.push_back("the frame " + FrameName(wanted));
  // RTS is compared only as handshake or not, so a difference between plain on and off is not
  // reported.
  if (got.fOutxCtsFlow != wanted.fOutxCtsFlow ||
      (got.fRtsControl == RTS_CONTROL_HANDSHAKE) != (wanted.fRtsControl == RTS_CONTROL_HANDSHAKE))
    refused.push_back("hardware flow control (RTS/CTS)");
  return Joined(refused);
}

// Several bits can be set at once. An overrun in the hardware and an overflow of the driver's
// input queue become the same error.
uint8_t LineErrorsOf(DWORD commErrors) {
  uint8_t errors = 0;
  if (commErrors & CE_RXPARITY) errors |= pc::LineErrorParity;
  if (commErrors & CE_FRAME) errors |= pc::LineErrorFraming;
  if (commErrors & CE_BREAK) errors |= pc::LineErrorBreak;
  if (commErrors & (CE_OVERRUN | CE_RXOVER)) errors |= LineErrorOverrun;
  return errors;
}

// Decides whether MarkLost gives up the port. An error of 0 falls to the default, so Apply can
// pass its result on without checking it first.
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_BAD_COMMAND:           // the usual answer of an unplugged USB adapter's driver
    case ERROR_DEVICE_NOT_CONNECTED:  // likewise
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:  // I/O ended by the device's removal
    case ERROR_ACCESS_DENIED:      // a handle whose device was removed
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

std::wstring ComDevicePath(const std::string& name) {
  // Windows needs the prefix for COM10 and above and accepts it for the lower ports. Removing it
  // first keeps a name that already has it from getting it twice.
  return Wide(std::string(DevicePrefix) + WithoutPrefix(name));
}

std::string ComDisplayName(const std::string& name) {
  const std::string bare = WithoutPrefix(name);
  // Only COM names are put in upper case, "com3" becoming "COM3"; other names keep their spelling.
  return ComNumber(bare) ? Upper(bare) : bare;
}

bool IsComName(const std::string& name) {
  return ComNumber(WithoutPrefix(name)).has_value();
}

// COM names come first and in order of number, so COM2 stands before COM10, which plain string
// order would reverse. Other names follow alphabetically.
std::vector<std::string> SortComNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::optional<unsigned> x = ComNumber(a), y = ComNumber(b);
    if (x && y) return *x < *y;
    if (x || y) return x.has_value();
    return a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Reads the names from the registry, without opening the ports. If the key cannot be opened, the
// list is empty.
std::vector<std::string> ComPortsPresent() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    // Both sizes are set anew in each round because RegEnumValueW overwrites them with the lengths
    // it returned.
    DWORD nameLength = 256;
    wchar_t data[64];
    DWORD dataBytes = sizeof data;
    DWORD type = 0;
    const LSTATUS rc = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    // The size is in bytes and may include the terminator: "COM3" with one takes 10 bytes, thus 5
    // characters, trimmed to 4 below.
    size_t length = dataBytes / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    if (length > 0) ports.push_back(Narrow(data, length));
  }
  RegCloseKey(key);
  return SortComNames(std::move(ports));
}

// Makes the error a sentence that names a way out. With COM1 and COM3 present and the option
// "port", a missing COM7 gives "COM7 does not exist; the ports here are COM1, COM3; choose one
// with port=PORT, or use port=tcp-listen:PORT".
std::string ComOpenFailureText(const std::string& port, DWORD error,
                               const std::vector<std::string>& present, const std::string& option) {
  const std::string shown = ComDisplayName(port);
  // Compares the display form, so "com3" is found as COM3.
  const bool listed = std::find(present.begin(), present.end(), shown) != present.end();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME: {
      const std::string what = !IsComName(port) ? " is no COM port; "
                               : listed         ? " has no device behind it; "
                                                : " does not exist; ";
      if (present.empty())
        return shown + what +
               "this computer shows no COM ports; plug in a serial adapter, or use " +
               Use(option, "tcp-listen:PORT");
      return shown + what + "the ports here are " + Joined(present) + "; choose one" +
             (option.empty() ? "" : " with " + option + "=PORT") + ", or use " +
             Use(option, "tcp-listen:PORT");
    }
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return shown + " is in use by another program; stop that program or choose another port" +
             (option.empty() ? "" : " with " + option + "=");
    default:
      return "cannot open " + shown + ": " + Win32ErrorText(error);
  }
}

std::string NoPtyText(const std::string& option) {
  return "pty does not exist on Windows, which has no pseudo-terminals; use " +
         Use(option, "tcp-listen:PORT") + " (an emulator's RS232 connects to it) or " +
         Use(option, "tcp:HOST:PORT") +
         ", or a virtual null-modem pair such as com0com and one of its COM ports";
}

std::string Win32ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence LocalFree below. Inserts are ignored because no arguments
  // are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(text, n) : std::string();
  if (text) LocalFree(text);
  // System messages end with a full stop and a line break, which would break up the sentences they
  // are put into.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

// Gives either a device or an error with its message. The order matters: settings are saved and
// remembered before the first change, and the event mask is set before the first wait.
Win32SerialDevice::Opened Win32SerialDevice::Open(const std::string& name,
                                                  const ComSettings& settings,
                                                  const std::string& option) {
  Opened opened;
  // The error arrives as an argument, so GetLastError() is read before the port list is fetched,
  // which could overwrite it.
  const auto fail = [&](DWORD error) {
    opened.device.reset();
    opened.error = error;
    opened.message = ComOpenFailureText(name, error, ComPortsPresent(), option);
    return std::move(opened);
  };
  const std::wstring path = ComDevicePath(name);
  // No sharing: the port is ours alone while it is open.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError());
  // From here on the object owns the handle, so an early return restores what was remembered and
  // closes the port through the destructor.
  std::unique_ptr<Win32SerialDevice> device(new Win32SerialDevice(handle, ComDisplayName(name)));
  device->saved_.DCBlength = sizeof(DCB);
  if (!GetCommState(handle, &device->saved_) || !GetCommTimeouts(handle, &device->savedTimeouts_))
    return fail(GetLastError());
  {
    // Remembered before anything is changed, so RestoreAllOpen() can undo even a half-finished
    // Open.
    std::lock_guard lock(RememberedMutex());
    RememberedPorts().push_back(Remembered{handle, device->saved_, device->savedTimeouts_});
  }
  SetupComm(handle, QueueSize, QueueSize);
  // Reads return at once with what has arrived; writes wait as long as they must.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(handle, &timeouts)) return fail(GetLastError());
  device->settings_ = settings;
  if (const DWORD error = device->Apply(); error != 0) return fail(error);
  // Drops what was queued before the new settings took effect.
  PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  if (!SetCommMask(handle, device->watched_)) return fail(GetLastError());
  // Apply cannot start a break, as a DCB has no field for it; SetFrame does.
  if (settings.lcr & pc::lcr::Break) device->SetFrame(settings.divisor, settings.lcr);
  device->ArmEvents();
  opened.device = std::move(device);
  return opened;
}

Win32SerialDevice::Win32SerialDevice(HANDLE handle, std::string name)
    : handle_(handle), name_(std::move(name)) {
  // The events are manual-reset, so they stay signalled after a wait until they are reset. The
  // write event starts signalled because no write is under way.
  eventWait_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

// Lets output leave first, then ends the pending operations, and restores the settings while the
// handle is still open.
Win32SerialDevice::~Win32SerialDevice() {
  if (!lost_) Drain();
  CancelIo(handle_);
  DWORD ignored = 0;
  // The driver may still use the OVERLAPPED structures, the event mask and the write buffer, so
  // the object must not go away before these operations have ended.
  if (eventPending_) GetOverlappedResult(handle_, &eventWait_, &ignored, TRUE);
  if (writePending_) GetOverlappedResult(handle_, &write_, &ignored, TRUE);
  PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
  {
    // The entry goes under the lock and before the handle is closed, so RestoreAllOpen() cannot
    // meet a closed handle here.
    std::lock_guard lock(RememberedMutex());
    std::vector<Remembered>& ports = RememberedPorts();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
      if (it->handle != handle_) continue;
      Restore(*it);
      ports.erase(it);
      break;
    }
  }
  CloseHandle(handle_);
  for (HANDLE event : {eventWait_.hEvent, read_.hEvent, write_.hEvent})
    if (event) CloseHandle(event);
}

// Repeats until nothing is unsent, and gives up when the status cannot be read, CTS holds the
// output or a wait runs out.
void Win32SerialDevice::Drain() {
  // What CTS holds back could wait for ever: it is dropped.
  for (std::optional<ComStatus> status = Status(); status && !status->ctsHold; status = Status()) {
    // The driver's queue may already count the pending write; counting it twice only lengthens the
    // wait.
    const size_t unsent = status->outQueue + Writing();
    if (unsent == 0) return;
    // Worked out anew in each round from what is left: data needing 1000 ms at the port's speed
    // gets 1200 ms.
    const DWORD ms =
        static_cast<DWORD>(pc::FramesTimeAt(unsent, settings_.lcr, BaudRateFor(settings_.divisor)) /
                           std::chrono::milliseconds(1)) +
        DrainGraceMs;
    // The pending write is waited for first; the next round then looks at what the driver still
    // has queued.
    if (writePending_) {
      if (!FinishWrite(true, ms)) return;
      continue;
    }
    // Collects old events and arms the wait again, so that they do not end the wait below.
    TakeEvents();
    if (WaitForSingleObject(EventHandle(), ms) != WAIT_OBJECT_0) return;
  }
}

void Win32SerialDevice::RestoreAllOpen() {
  std::lock_guard lock(RememberedMutex());
  // The entries stay in the list, so each port's destructor still finds its own.
  for (const Remembered& port : RememberedPorts()) Restore(port);
}

void Win32SerialDevice::MarkLost(DWORD error) {
  if (DeviceGone(error)) lost_ = true;
}

// Sets the port from settings_ and reads the result into applied_, even after a failed set, since
// callers compare it with what they wanted. Returns 0, the error of the set or, if only the
// reading failed, that error.
DWORD Win32SerialDevice::Apply() {
  // Built on saved_ rather than applied_, so a value the driver once altered does not carry over
  // into later settings.
  const DCB wanted = DcbFor(saved_, settings_);
  DCB copy = wanted;
  const DWORD error = SetCommState(handle_, &copy) ? 0 : GetLastError();
  applied_.DCBlength = sizeof(DCB);
  if (!GetCommState(handle_, &applied_)) {
    const DWORD readError = GetLastError();
    MarkLost(readError);
    return error != 0 ? error : readError;
  }
  MarkLost(error);
  return error;
}

// Returns what the driver refused, as text, and "" when it took everything or the device is lost.
// The wanted values stay in settings_ even when refused.
std::string Win32SerialDevice::SetFrame(uint16_t divisor, uint8_t lcr) {
  if (lost_) return "";
  settings_.divisor = divisor;
  settings_.lcr = lcr;
  const DWORD error = Apply();
  std::string refused = RefusedSettings(DcbFor(saved_, settings_), applied_);
  // Covers a call that failed although the port already shows the wanted values; the text then
  // carries the system's error.
  if (refused.empty() && error != 0 && !lost_)
    refused = std::to_string(BaudRateFor(divisor)) + " bit/s " +
              FrameName(DcbFor(saved_, settings_)) + ": " + Win32ErrorText(error);
  const bool breakOn = (lcr & pc::lcr::Break) != 0;
  // The break is switched only when it changes. On failure breakOn_ keeps its old value, so the
  // next call with the same LCR tries again.
  if (breakOn != breakOn_ && !lost_) {
    if (breakOn ? SetCommBreak(handle_) : ClearCommBreak(handle_)) {
      breakOn_ = breakOn;
    } else {
      const DWORD breakError = GetLastError();
      MarkLost(breakError);
      if (!lost_)
        refused += std::string(refused.empty() ? "" : ", ") +
                   (breakOn ? "to send a break: " : "to end a break: ") +
                   Win32ErrorText(breakError);
    }
  }
  return refused;
}

// Works like SetFrame: an empty result means accepted or lost, otherwise the text names what was
// refused.
std::string Win32SerialDevice::SetFlowControl(bool rtsCts) {
  if (lost_) return "";
  settings_.rtsCts = rtsCts;
  const DWORD error = Apply();
  std::string refused = RefusedSettings(DcbFor(saved_, settings_), applied_);
  if (refused.empty() && error != 0 && !lost_)
    refused = "hardware flow control (RTS/CTS): " + Win32ErrorText(error);
  return refused;
}

DWORD Win32SerialDevice::SetModemControl(bool dtr, bool rts) {
  if (lost_) return 0;
  // Must be worked out before settings_ takes the new value. With flow control on, a change of DTR
  // alone leaves this false and takes the direct path below.
  const bool handshakeChanges = settings_.rtsCts && rts != settings_.rts;
  // Stored first, so the DCB of this or a later Apply carries the same line states.
  settings_.dtr = dtr;
  settings_.rts = rts;
  // Under flow control RTS is the driver's while MCR asks for it: only the DCB turns that on
  // and off.
  if (handshakeChanges) return Apply();
  if (!EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR)) {
    const DWORD error = GetLastError();
    MarkLost(error);
    return error;
  }
  if (!settings_.rtsCts && !EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS)) {
    const DWORD error = GetLastError();
    MarkLost(error);
    return error;
  }
  return 0;
}

// No value means the device is lost; any other failure gives default lines.
std::optional<pc::ModemLines> Win32SerialDevice::ModemLines() {
  if (lost_) return std::nullopt;
  DWORD status = 0;
  if (!GetCommModemStatus(handle_, &status)) {
    MarkLost(GetLastError());
    if (lost_) return std::nullopt;
    return pc::ModemLines{};  // a port without modem lines reads as ready
  }
  return pc::ModemLines{(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0,
                        (status & MS_RING_ON) != 0, (status & MS_RLSD_ON) != 0};
}

// False only when the device is lost. Another failure gives a zeroed stat and true, which callers
// see as empty queues.
bool Win32SerialDevice::Poll(COMSTAT& stat) {
  if (lost_) return false;
  DWORD errors = 0;
  if (!ClearCommError(handle_, &errors, &stat)) {
    MarkLost(GetLastError());
    stat = COMSTAT{};
    return !lost_;
  }
  // ClearCommError clears the errors it reports, and Read polls too, so they are collected here
  // until Status() hands them out.
  errors_ |= LineErrorsOf(errors);
  return true;
}

std::optional<ComStatus> Win32SerialDevice::Status() {
  COMSTAT stat{};
  if (!Poll(stat)) return std::nullopt;
  // Each collected error is reported once and then cleared.
  const uint8_t errors = std::exchange(errors_, 0);
  return ComStatus{errors, stat.cbInQue, stat.cbOutQue, stat.fCtsHold != 0};
}

size_t Win32SerialDevice::Read(std::span<uint8_t> into) {
  // Only what the driver holds is asked for, so the read never waits, whatever the driver
  // makes of the timeouts.
  COMSTAT stat{};
  if (into.empty() || !Poll(stat) || stat.cbInQue == 0) return 0;
  DWORD got = 0;
  // With room for 4096 bytes and 10 waiting, 10 are asked for.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), stat.cbInQue));
  if (!ReadFile(handle_, into.data(), want, nullptr, &read_)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      MarkLost(error);
      return 0;
    }
  }
  // Waits for the end of the read even if it is pending, because the driver writes into the
  // caller's buffer, which may be gone after the return.
  if (!GetOverlappedResult(handle_, &read_, &got, TRUE)) {
    MarkLost(GetLastError());
    return 0;
  }
  return got;
}

// True means no write is pending any more, which includes one that failed; false means the driver
// still works on it. With wait false it only looks and returns at once.
bool Win32SerialDevice::FinishWrite(bool wait, DWORD milliseconds) {
  if (!writePending_) return true;
  if (wait && WaitForSingleObject(write_.hEvent, milliseconds) != WAIT_OBJECT_0) return false;
  DWORD written = 0;
  if (GetOverlappedResult(handle_, &write_, &written, FALSE)) {
    writePending_ = false;
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return false;
  writePending_ = false;
  MarkLost(error);
  return true;
}

// Takes bytes from the front and returns how many, so the caller offers the rest again: of 10000
// bytes, 4096 go first. While an earlier write is pending it takes none.
size_t Win32SerialDevice::Write(std::span<const uint8_t> bytes) {
  if (lost_ || bytes.empty() || !FinishWrite(false, 0)) return 0;
  const size_t n = std::min(bytes.size(), WriteChunk);
  // The driver may read the bytes after this call has returned, so they are copied out of the
  // caller's span. FinishWrite above made sure the buffer is free.
  writeBuffer_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (WriteFile(handle_, writeBuffer_.data(), static_cast<DWORD>(n), nullptr, &write_)) return n;
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    writePending_ = true;
    return n;
  }
  MarkLost(error);
  return 0;
}

size_t Win32SerialDevice::Writing() {
  // A pending write counts in full until it completes, however much of it has already left.
  return FinishWrite(false, 0) ? 0 : writeBuffer_.size();
}

bool Win32SerialDevice::AwaitWrite(DWORD milliseconds) {
  return FinishWrite(true, milliseconds);
}

// Starts a wait for port events unless one is already pending. The event is also signalled where
// no wait remains pending, so that a waiting caller wakes and looks at the port.
void Win32SerialDevice::ArmEvents() {
  if (lost_ || eventPending_ || !eventsWork_) return;
  for (;;) {
    eventMask_ = 0;
    // Events already there complete the call at once; they are kept in events_ for the next
    // TakeEvents().
    if (WaitCommEvent(handle_, &eventMask_, &eventWait_)) {
      events_ |= eventMask_;
      SetEvent(eventWait_.hEvent);
      return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      eventPending_ = true;
      return;
    }
    MarkLost(error);
    if (lost_) return;
    // A port without modem lines or error counters (Wine's pty) refuses a wait for them: it
    // waits for input and the end of output alone, or, refusing that too, not at all.
    if (watched_ == WatchedEvents && SetCommMask(handle_, DataEvents)) {
      watched_ = DataEvents;
      continue;
    }
    // From now on TakeEvents() no longer resets the event, so waits on it return at once and the
    // caller has to look at the port itself.
    eventsWork_ = false;
    SetEvent(eventWait_.hEvent);  // a wait that began meanwhile is not left hanging
    return;
  }
}

// Returns the events gathered since the last call and arms the next wait. A result of 0 can also
// mean that the wait ended without naming an event.
DWORD Win32SerialDevice::TakeEvents() {
  if (eventPending_) {
    DWORD ignored = 0;
    if (GetOverlappedResult(handle_, &eventWait_, &ignored, FALSE)) {
      eventPending_ = false;
      events_ |= eventMask_;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      // The wait ended without events (Wine ends a pty's wait so when input comes): the
      // caller looks at the port, which tells a lost device too.
      eventPending_ = false;
    }
  }
  // Taken before ArmEvents(), which may add new events at once; those stay for the next call.
  const DWORD taken = events_;
  events_ = 0;
  // The reset must come before ArmEvents(), or it would wipe out a signal given there. With a wait
  // still pending it is left out, since the wait could complete just before the reset and go
  // unnoticed.
  if (!eventPending_ && eventsWork_) ResetEvent(eventWait_.hEvent);
  ArmEvents();
  return taken;
}

}  // namespace dskhub::host
