#include "host/win32_serial_line.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>

#include "host/win32_system.h"
#include "pc/serial_timing.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

// How often the modem lines are read from the port at most while CTS is off, and how long a
// reading with CTS on serves (the driver stops output itself when CTS drops). A change the
// port reports as an event is read at once.
constexpr pc::Duration ModemPollInterval = 1ms;
constexpr pc::Duration ReadyModemInterval = 10ms;
// How often a port that takes no wait for events is looked at.
constexpr pc::Duration PortPollInterval = 1ms;
constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RING | EV_RLSD;

// A descriptor of the line's own that stands for the open port (the null device's): closing
// it closes nothing else.
UniqueFd StandIn() {
  const int fd = ::_open("NUL", _O_RDWR | _O_BINARY);
  if (fd < 0) throw HostError("cannot open the null device NUL");
  return UniqueFd(fd);
}

}  // namespace

std::string ComSettingsText(const DCB& dcb) {
  return std::to_string(dcb.BaudRate) + " bit/s " + FrameName(dcb) +
         (dcb.fOutxCtsFlow ? ", RTS/CTS flow control" : ", no flow control");
}

std::string ComOption(const std::string& comName) {
  std::string option = "--";
  for (const char c : comName)
    option += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return option;
}

Win32SerialLine::Win32SerialLine(std::string name, LineContext context, std::string port)
    : HostLine(std::move(name), std::move(context), Framing::Kind::Plain),
      port_(ComDisplayName(port)),
      writeWatch_(watcher()) {
  Win32SerialDevice::Opened opened =
      Win32SerialDevice::Open(port, ComSettings{}, ComOption(this->name()));
  if (!opened.device) throw HostError(this->name() + ": " + opened.message);
  AdoptDevice(std::move(opened.device));
}

Win32SerialLine::~Win32SerialLine() {
  writeWatch_.Set(-1, 0);
  CloseData();  // the last output goes out before the settings go back
}

Win32SerialDevice::Opened Win32SerialLine::Open() {
  ComSettings settings;
  settings.divisor = divisor();
  settings.lcr = lcr();
  return Win32SerialDevice::Open(port_, settings, ComOption(name()));
}

void Win32SerialLine::AdoptDevice(std::unique_ptr<Win32SerialDevice> device) {
  UniqueFd standIn = StandIn();
  device_ = std::move(device);
  pendingErrors_ = 0;
  linesValid_ = false;
  queuedAt_.reset();
  Adopt(std::move(standIn));  // applies the frame and the modem outputs
}

std::string Win32SerialLine::Settings() const {
  return device_ ? ComSettingsText(device_->applied()) : "settings unknown";
}

void Win32SerialLine::Reconnect(pc::Time) {
  Win32SerialDevice::Opened opened = Open();
  if (!opened.device) return;
  AdoptDevice(std::move(opened.device));
  Notice(name() + ": " + port_ + " is back");
}

void Win32SerialLine::BeforeClose() {
  writeWatch_.Set(-1, 0);
  device_.reset();  // drains what CTS does not hold, then restores the port's settings
}

std::string Win32SerialLine::LostText() const {
  return port_ + " went away; waiting for it to come back";
}

void Win32SerialLine::TellOnce(const std::string& text) {
  const std::string told = port_ + " " + text;
  if (told_.insert(told).second) Notice(name() + ": " + told);
}

std::optional<ComStatus> Win32SerialLine::ReadStatus() {
  std::optional<ComStatus> status = device_ ? device_->Status() : std::nullopt;
  if (status) pendingErrors_ |= status->errors;
  return status;
}

int Win32SerialLine::WatchedData() const {
  if (!device_ || !device_->EventsWork()) return -1;
  return FromHandle(device_->EventHandle());
}

ReadOutcome Win32SerialLine::ReadData(std::span<uint8_t> into, size_t& got, uint8_t& errors) {
  errors = 0;
  if (!ReadStatus()) return ReadOutcome::Ended;
  got = device_->Read(into);
  if (device_->Lost()) return ReadOutcome::Ended;
  if (got == 0) return ReadOutcome::Nothing;
  errors = std::exchange(pendingErrors_, 0);
  return ReadOutcome::Got;
}

OutputQueue::Result Win32SerialLine::WriteData(OutputQueue& output, size_t most) {
  if (!device_) return OutputQueue::Result::Lost;
  return output.FlushThrough(
      [this](std::span<const uint8_t> bytes) -> std::optional<size_t> {
        const size_t taken = device_->Write(bytes);
        if (device_->Lost()) return std::nullopt;
        return taken;
      },
      most);
}

pc::ModemLines Win32SerialLine::ConnectedModem(pc::Time now) {
  if (linesValid_ && now - linesAt_ < (lines_.cts ? ReadyModemInterval : ModemPollInterval))
    return lines_;
  const std::optional<pc::ModemLines> lines = device_ ? device_->ModemLines() : std::nullopt;
  if (!lines) {
    Lose(now, LostText());
    return pc::ModemLines{false, false, false, false};
  }
  lines_ = *lines;
  linesAt_ = now;
  linesValid_ = true;
  return lines_;
}

pc::Duration Win32SerialLine::FramesTime(uint64_t frames) const {
  return pc::FramesTimeAt(frames, lcr(), BaudRateFor(divisor()));
}

size_t Win32SerialLine::KernelUnsent() {
  if (!device_) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (queuedAt_ && now - *queuedAt_ < FramesTime(1)) return queued_ + device_->Writing();
  const std::optional<ComStatus> status = ReadStatus();
  queued_ = status ? status->outQueue : 0;
  queuedAt_ = now;
  return queued_ + device_->Writing();
}

void Win32SerialLine::ApplyFrame(uint16_t divisor, uint8_t lcr) {
  if (!device_) return;
  if (const std::string refused = device_->SetFrame(divisor, lcr); !refused.empty())
    TellOnce("refused " + refused);
  if (const std::string refused = device_->SetFlowControl(true); !refused.empty())
    TellOnce("refused " + refused);
}

void Win32SerialLine::ApplyModemControl(bool dtr, bool rts) {
  if (!device_) return;
  const DWORD error = device_->SetModemControl(dtr, rts);
  // A port without modem outputs (a virtual one) refuses them as not supported.
  if (error != 0 && !device_->Lost() && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION)
    TellOnce("refused to set DTR and RTS: " + Win32ErrorText(error));
}

void Win32SerialLine::AfterWrite(pc::Time now) {
  queuedAt_.reset();  // the write grew the driver's queue
  Watch(now);
}

void Win32SerialLine::ServiceEndpoint(pc::Time now) {
  if (!device_) return;
  // The event is manual-reset: taken after each wait that found it signalled, it waits again.
  const int event = WatchedData();
  if (event < 0 || eventReady_(watcher(), event)) {
    if (device_->TakeEvents() & ModemEvents) linesValid_ = false;
  }
  if (device_->Lost()) {
    Lose(now, LostText());
    return;
  }
  Watch(now);
}

void Win32SerialLine::Watch(pc::Time now) {
  if (!device_) return;
  const bool writing = device_->Writing() > 0;
  writeWatch_.Set(writing ? FromHandle(device_->WriteEvent()) : -1, POLLIN);
  if (!device_->EventsWork()) {
    watcher().WakeAt(now + PortPollInterval);
    return;
  }
  // The end of output shows as an event where the port reports it; the wake-up covers one
  // that does not.
  if (const size_t unsent = KernelUnsent(); unsent > 0)
    watcher().WakeAt(now + std::max(FramesTime(unsent), PortPollInterval));
}

}  // namespace dskhub::host
