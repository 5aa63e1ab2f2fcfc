#include "host/serial_line.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "host/device_advice.h"
#include "host/restore.h"
#include "pc/serial_timing.h"

namespace dskhub::host {
namespace {

using namespace std::chrono_literals;

// What a host transmitter may hold and still read as empty: one FIFO.
constexpr size_t TransmitRoom = 16;
// A program waiting for the transmitter is woken once the device holds at most this many
// characters: enough to cover the wake-up's latency (520 us at 115200 bit/s), so that one
// wake-up refills a FIFO's worth instead of a character.
constexpr size_t RefillMark = 6;
// How often the modem lines are read from the device at most while CTS is off, so that a C64
// that becomes ready is noticed at once.
constexpr pc::Duration ModemPollInterval = 1ms;
// How long a reading of the modem lines with CTS on serves. The device stops its output
// itself when CTS drops (RTS/CTS flow control), so the program seeing the drop later only
// queues a FIFO's worth more; a lost device shows at the next read as well.
constexpr pc::Duration ReadyModemInterval = 10ms;
// After a byte was sent, CTS off is re-read this long at ModemPollInterval, so a C64 that
// becomes ready is noticed at once; later the machine's own ticks suffice.
constexpr pc::Duration FastModemWindow = 1s;
// A USB adapter's latency timer above this costs throughput.
constexpr int MaxLatencyMs = 1;

struct StandardSpeed {
  unsigned rate;
  speed_t code;
};
constexpr std::array<StandardSpeed, 19> StandardSpeeds{{
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
}};

std::string Errno(int err) {
  return std::strerror(err);
}

bool DeviceGone(int err) {
  return err == EIO || err == ENODEV || err == ENXIO;
}

// What a port without modem lines (a pty standing in for a device) answers their ioctls.
bool NoModemLines(int err) {
  return err == ENOTTY || err == EINVAL;
}

// 0, or the errno of `call`'s failure other than EINTR, which is retried.
template <typename Call>
int Retrying(Call call) {
  for (;;) {
    if (call() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

constexpr tcflag_t FrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

std::string RateName(speed_t speed) {
  for (const StandardSpeed& s : StandardSpeeds)
    if (s.code == speed) return std::to_string(s.rate);
  return "a speed of code " + std::to_string(speed) + " in";
}

// "8N1", "7E2", "8M1" (mark) and the like.
std::string FrameName(tcflag_t cflag) {
  static constexpr std::array<std::pair<tcflag_t, char>, 4> Sizes{
      {{CS5, '5'}, {CS6, '6'}, {CS7, '7'}, {CS8, '8'}}};
  std::string name = "?";
  for (const auto& [size, digit] : Sizes)
    if ((cflag & CSIZE) == size) name = std::string(1, digit);
  if (!(cflag & PARENB)) {
    name += 'N';
  } else if (cflag & CMSPAR) {
    name += (cflag & PARODD) ? 'M' : 'S';
  } else {
    name += (cflag & PARODD) ? 'O' : 'E';
  }
  return name + ((cflag & CSTOPB) ? '2' : '1');
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::optional<int> LatencyTimerMs(const std::string& path) {
  const std::string base = "/sys/class/tty/" + BaseName(path) + "/device/";
  for (const std::string& file : {base + "latency_timer", base + "../latency_timer"}) {
    std::ifstream in(file);
    int ms = 0;
    if (in >> ms) return ms;
  }
  return std::nullopt;
}

std::string OpenFailure(const std::string& name, const std::string& path, int err) {
  const std::string option = "--" + std::string(name == "COM2" ? "com2" : "com1");
  switch (err) {
    case ENOENT:
    case EIO:
    case ENXIO:
    case ENODEV: {
      const std::vector<std::string> present = SerialDevicesPresent();
      std::string list;
      for (const std::string& device : present) list += (list.empty() ? "" : ", ") + device;
      return path + (err == ENOENT ? " does not exist; " : " has no serial port behind it; ") +
             (present.empty() ? "this host shows no serial devices"
                              : "serial devices here: " + list) +
             "; choose one with " + option + "=DEVICE, or use " + option + "=pty or " + option +
             "=tcp-listen:PORT";
    }
    case EACCES:
    case EPERM: {
      const std::optional<DeviceAccess> access = ReadDeviceAccess(path);
      return access ? PermissionText(*access, option) : "no permission to open " + path;
    }
    case EBUSY:
    case EWOULDBLOCK: {
      const std::string holder = DeviceHolder(path);
      return path + " is in use" + (holder.empty() ? "" : " by " + holder) +
             "; stop that program or choose another port with " + option + "=";
    }
    case ENOTTY:
      return path + " is not a serial device; choose one such as /dev/ttyUSB0 with " + option + "=";
    default:
      return "cannot open " + path + ": " + Errno(err);
  }
}

}  // namespace

SerialFrame FrameFor(uint16_t divisor, uint8_t lcr) {
  SerialFrame frame;
  const double wanted = pc::BitsPerSecond(divisor);
  // The nearest standard speed, by ratio.
  const auto distance = [wanted](const StandardSpeed& s) {
    return s.rate > wanted ? s.rate / wanted : wanted / s.rate;
  };
  const StandardSpeed& best = *std::min_element(
      StandardSpeeds.begin(), StandardSpeeds.end(),
      [&](const StandardSpeed& a, const StandardSpeed& b) { return distance(a) < distance(b); });
  frame.speed = best.code;
  frame.bitsPerSecond = best.rate;
  static constexpr std::array<tcflag_t, 4> Sizes{CS5, CS6, CS7, CS8};
  frame.cflag = Sizes[lcr & pc::lcr::WordLengthMask];
  // With 5-bit words the device sends 1.5 stop bits for CSTOPB, as the 16550 does.
  if (lcr & pc::lcr::TwoStopBits) frame.cflag |= CSTOPB;
  if (lcr & pc::lcr::ParityEnable) {
    frame.cflag |= PARENB;
    if (!(lcr & pc::lcr::EvenParity)) frame.cflag |= PARODD;
    if (lcr & pc::lcr::StickParity) frame.cflag |= CMSPAR;
  }
  frame.breakOn = (lcr & pc::lcr::Break) != 0;
  return frame;
}

std::optional<unsigned> BitsPerSecondOf(speed_t speed) {
  for (const StandardSpeed& s : StandardSpeeds)
    if (s.code == speed) return s.rate;
  return std::nullopt;
}

std::vector<std::string> SerialDevicesPresent() {
  std::vector<std::string> found;
  DIR* dev = ::opendir("/dev");
  if (!dev) return found;
  while (dirent* entry = ::readdir(dev)) {
    const std::string name = entry->d_name;
    const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    bool uart = false;
    if (name.rfind("ttyS", 0) == 0) {
      // A ttyS node exists for every possible port; type 0 means no UART behind it.
      std::ifstream type("/sys/class/tty/" + name + "/type");
      int kind = 0;
      uart = (type >> kind) && kind != 0;
    }
    if (usb || uart) found.push_back("/dev/" + name);
  }
  ::closedir(dev);
  std::sort(found.begin(), found.end());
  return found;
}

int SerialControl::GetAttributes(int fd, termios& mode) {
  return Retrying([&] { return ::tcgetattr(fd, &mode); });
}

int SerialControl::SetAttributes(int fd, const termios& mode) {
  return Retrying([&] { return ::tcsetattr(fd, TCSANOW, &mode); });
}

int SerialControl::Control(int fd, unsigned long request, int* argument) {
  return Retrying([&] { return argument ? ::ioctl(fd, request, argument) : ::ioctl(fd, request); });
}

int SerialControl::OutputQueued(int fd, int& bytes) {
  return Retrying([&] { return ::ioctl(fd, TIOCOUTQ, &bytes); });
}

int SerialControl::DiscardOutput(int fd) {
  return Retrying([&] { return ::tcflush(fd, TCOFLUSH); });
}

size_t SerialControl::WriteRoom(int) {
  return std::numeric_limits<size_t>::max();
}

std::chrono::nanoseconds SerialControl::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

SerialControl& SerialControl::System() {
  static SerialControl system;
  return system;
}

SerialLine::SerialLine(std::string name, LineContext context, std::string path,
                       SerialControl& control)
    : SerialLine(std::move(name), std::move(context), std::move(path), &control, nullptr) {}

SerialLine::SerialLine(std::string name, LineContext context, std::string path,
                       std::unique_ptr<SerialControl> control)
    : SerialLine(std::move(name), std::move(context), std::move(path), nullptr,
                 std::move(control)) {}

SerialLine::SerialLine(std::string name, LineContext context, std::string path,
                       SerialControl* control, std::unique_ptr<SerialControl>&& owned)
    : HostLine(std::move(name), std::move(context), Framing::Kind::Parmrk),
      path_(std::move(path)),
      ownedControl_(std::move(owned)),
      control_(control ? *control : *ownedControl_),
      bitsPerSecond_(FrameFor(divisor(), lcr()).bitsPerSecond),
      wakeWatch_(watcher()) {
  if (const int err = Open(); err != 0) throw HostError(OpenFailure(this->name(), path_, err));
  wakeTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (wakeTimer_) wakeWatch_.Set(wakeTimer_.get(), POLLIN);
  RequestLowLatency();
  Adopt(std::move(pending_));
}

SerialLine::~SerialLine() {
  wakeWatch_.Set(-1, 0);
  CloseData();  // the last output goes out before the settings go back
}

int SerialLine::Open() {
  UniqueFd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  if (const int err = control_.GetAttributes(fd.get(), saved_); err != 0) return err;
  // A device that does not answer a modem-line read (a port without one answers so) is gone.
  int status = 0;
  if (const int err = control_.Control(fd.get(), TIOCMGET, &status); DeviceGone(err)) return err;
  ::ioctl(fd.get(), TIOCEXCL);
  termios mode = saved_;
  ::cfmakeraw(&mode);
  mode.c_iflag |= INPCK | PARMRK;
  mode.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF | IXANY);
  mode.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  mode.c_cflag &= ~HUPCL;
  // VMIN 1: an empty non-blocking read is EAGAIN, so a read of 0 bytes means a hang-up.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (const int err = SetAndCheck(fd.get(), mode, false); err != 0) return err;
  savedSlot_ = restore::RememberTermios(fd.get(), saved_);
  linesValid_ = false;
  kernelQueuedAt_.reset();
  pending_ = std::move(fd);
  return 0;
}

void SerialLine::RequestLowLatency() {
  serial_struct info{};
  if (::ioctl(pending_.get(), TIOCGSERIAL, &info) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(pending_.get(), TIOCSSERIAL, &info) == 0) return;
  }
  const std::optional<int> latency = LatencyTimerMs(path_);
  if (latency && *latency > MaxLatencyMs) {
    Notice(name() + ": " + path_ + " holds received bytes " + std::to_string(*latency) +
           " ms before passing them on, which slows transfers; for full speed run: echo 1 | "
           "sudo tee /sys/class/tty/" +
           BaseName(path_) + "/device/latency_timer");
  }
}

void SerialLine::Reconnect(pc::Time) {
  if (Open() != 0) return;
  Adopt(std::move(pending_));
  Notice(name() + ": " + path_ + " is back");
}

void SerialLine::BeforeClose() {
  // What is still unsent (CTS off) would hold the close back: it is dropped.
  kernelQueuedAt_.reset();
  if (KernelUnsent() > 0) control_.DiscardOutput(dataFd());
  if (const int err = control_.SetAttributes(dataFd(), saved_); err != 0 && !DeviceGone(err))
    TellOnce("did not take its old settings back: " + Errno(err));
  ::ioctl(dataFd(), TIOCNXCL);
  restore::Forget(savedSlot_);
  savedSlot_ = -1;
}

void SerialLine::TellOnce(const std::string& text) {
  const std::string told = path_ + " " + text;
  if (told_.insert(told).second) Notice(name() + ": " + told);
}

int SerialLine::SetAndCheck(int fd, const termios& wanted, bool tellFailure) {
  const int setError = control_.SetAttributes(fd, wanted);
  if (DeviceGone(setError)) return setError;  // the next read finds the loss
  termios got{};
  if (const int err = control_.GetAttributes(fd, got); err != 0) {
    if (!DeviceGone(err)) TellOnce("does not show its settings: " + Errno(err));
    return setError != 0 ? setError : err;
  }
  bool told = false;
  const auto refuse = [&](const std::string& what) {
    TellOnce("refused " + what);
    told = true;
  };
  if (::cfgetospeed(&got) != ::cfgetospeed(&wanted) ||
      ::cfgetispeed(&got) != ::cfgetispeed(&wanted))
    refuse(RateName(::cfgetospeed(&wanted)) + " bit/s");
  if ((got.c_cflag & FrameBits) != (wanted.c_cflag & FrameBits))
    refuse("the frame " + FrameName(wanted.c_cflag));
  if ((got.c_cflag & CRTSCTS) != (wanted.c_cflag & CRTSCTS))
    refuse("hardware flow control (RTS/CTS)");
  if (setError != 0 && tellFailure && !told)
    refuse(RateName(::cfgetospeed(&wanted)) + " bit/s " + FrameName(wanted.c_cflag) + ": " +
           Errno(setError));
  return setError;
}

std::string SerialLine::Settings() {
  termios mode{};
  if (!connected() || control_.GetAttributes(dataFd(), mode) != 0) return "settings unknown";
  return RateName(::cfgetospeed(&mode)) + " bit/s " + FrameName(mode.c_cflag) +
         ((mode.c_cflag & CRTSCTS) ? ", RTS/CTS flow control" : ", no flow control");
}

void SerialLine::ApplyFrame(uint16_t divisor, uint8_t lcr) {
  const SerialFrame frame = FrameFor(divisor, lcr);
  bitsPerSecond_ = frame.bitsPerSecond;
  termios mode{};
  if (const int err = control_.GetAttributes(dataFd(), mode); err != 0) {
    if (!DeviceGone(err)) TellOnce("does not show its settings: " + Errno(err));
    return;
  }
  mode.c_cflag &= ~FrameBits;
  mode.c_cflag |= frame.cflag;
  ::cfsetispeed(&mode, frame.speed);
  ::cfsetospeed(&mode, frame.speed);
  SetAndCheck(dataFd(), mode, true);
  if (const int err = control_.Control(dataFd(), frame.breakOn ? TIOCSBRK : TIOCCBRK);
      err != 0 && !DeviceGone(err))
    TellOnce(std::string(frame.breakOn ? "refused to send a break: " : "refused to end a break: ") +
             Errno(err));
  framing().SetMarkedError((lcr & pc::lcr::ParityEnable) ? pc::LineErrorParity
                                                         : pc::LineErrorFraming);
}

void SerialLine::ApplyModemControl(bool dtr, bool rts) {
  struct Output {
    int bit;
    bool on;
    const char* name;
  };
  for (const Output& line : {Output{TIOCM_DTR, dtr, "DTR"}, Output{TIOCM_RTS, rts, "RTS"}}) {
    int bit = line.bit;
    const int err = control_.Control(dataFd(), line.on ? TIOCMBIS : TIOCMBIC, &bit);
    if (err != 0 && !NoModemLines(err) && !DeviceGone(err))
      TellOnce(std::string("refused to ") + (line.on ? "raise " : "drop ") + line.name + ": " +
               Errno(err));
  }
}

pc::ModemLines SerialLine::ConnectedModem(pc::Time now) {
  if (linesValid_ && now - linesAt_ < (lines_.cts ? ReadyModemInterval : ModemPollInterval))
    return lines_;
  int status = 0;
  if (const int err = control_.Control(dataFd(), TIOCMGET, &status); err != 0) {
    if (DeviceGone(err)) {
      Lose(now, path_ + " went away; waiting for it to come back");
      return pc::ModemLines{false, false, false, false};
    }
    status = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;  // a port without modem lines
  }
  lines_ = pc::ModemLines{(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0,
                          (status & TIOCM_RI) != 0, (status & TIOCM_CD) != 0};
  linesAt_ = now;
  linesValid_ = true;
  return lines_;
}

pc::Duration SerialLine::FramesTime(uint64_t frames) const {
  return pc::FramesTimeAt(frames, lcr(), bitsPerSecond_);
}

// Asked at every port access of the program, so a reading that still holds costs no call to
// the device and, when it was empty, not even a look at the clock.
size_t SerialLine::KernelUnsent() {
  if (kernelQueuedAt_ && kernelQueued_ == 0) return 0;
  const std::chrono::nanoseconds now = control_.Now();
  if (kernelQueuedAt_ && now < kernelQueuedUntil_) return kernelQueued_;
  int queued = 0;
  if (control_.OutputQueued(dataFd(), queued) != 0 || queued < 0) queued = 0;
  kernelQueued_ = static_cast<size_t>(queued);
  kernelQueuedAt_ = now;
  const uint64_t lasts = kernelQueued_ > TransmitRoom ? kernelQueued_ - TransmitRoom : 1;
  kernelQueuedUntil_ = now + FramesTime(lasts);
  return kernelQueued_;
}

void SerialLine::Send(uint8_t value, pc::Time now) {
  HostLine::Send(value, now);
  lastSend_ = now;
  sentOnce_ = true;
}

size_t SerialLine::Unsent() {
  const size_t unsent = HostLine::Unsent();
  const bool full = unsent > TransmitRoom;
  if (full != transmitterFull_) {
    transmitterFull_ = full;
    if (full) ArmWake(std::max(lastSend_, lastService()));
  }
  return unsent;
}

size_t SerialLine::WriteRoom() {
  return control_.WriteRoom(dataFd());
}

void SerialLine::Wrote(size_t bytes) {
  control_.Wrote(dataFd(), bytes);
}

bool SerialLine::PollShowsRoom() {
  return !control_.RoomAfter(dataFd());
}

void SerialLine::AfterWrite(pc::Time now) {
  kernelQueuedAt_.reset();  // the write grew the kernel's queue
  ArmWake(now);
}

void SerialLine::ServiceEndpoint(pc::Time now) {
  if (!wakeTimer_) return;
  // The timer is read only after a wait whose poll saw it expire (or when that is not known).
  const std::optional<FdWatcher::Report> report = watcher().LastReport(wakeTimer_.get());
  if (!report || (report->wait != timerSeenWait_ && (report->revents & POLLIN) != 0)) {
    if (report) timerSeenWait_ = report->wait;
    uint64_t expirations = 0;  // one read takes them all
    if (::read(wakeTimer_.get(), &expirations, sizeof expirations) > 0) wakeAt_.reset();
  }
  if (wakeAt_ && *wakeAt_ <= now) wakeAt_.reset();  // expired, not yet seen by a poll
  ArmWake(now);
}

void SerialLine::ArmWake(pc::Time now) {
  if (!wakeTimer_) return;
  pc::Duration after{};
  if (connected()) {
    const size_t unsent = HostLine::Unsent();
    if (unsent > TransmitRoom) {
      std::optional<pc::Duration> wake;  // none: nobody waits for the device
      // Once the UART has shown the transmitter full: when the device will hold RefillMark
      // characters, counted from the queue's reading.
      if (transmitterFull_) {
        const std::chrono::nanoseconds at = control_.Now();
        const std::chrono::nanoseconds readingAge = at - kernelQueuedAt_.value_or(at);
        wake = std::max(FramesTime(unsent - RefillMark) - readingAge, pc::Duration{1});
      }
      // Output the device refused waits for room that no poll announces (LineRateDevice).
      if (unsent > KernelUnsent()) {
        if (const std::optional<std::chrono::nanoseconds> room = control_.RoomAfter(dataFd())) {
          const pc::Duration roomAfter = std::max(*room, pc::Duration{1});
          wake = std::min(wake.value_or(roomAfter), roomAfter);
        }
      }
      after = wake.value_or(pc::Duration{});
    } else if (sentOnce_ && now - lastSend_ < FastModemWindow && !lines_.cts) {
      after = ModemPollInterval;
    }
  }
  // The timer is set again only when the moment it should expire moves by a character time
  // or more (or it is to be disarmed while armed).
  std::optional<pc::Time> wanted;
  if (after > pc::Duration::zero()) wanted = now + after;
  if (wanted && wakeAt_) {
    const pc::Duration moved = *wanted > *wakeAt_ ? *wanted - *wakeAt_ : *wakeAt_ - *wanted;
    if (moved < pc::FrameTime(divisor(), lcr())) return;
  } else if (!wanted && !wakeAt_) {
    return;
  }
  itimerspec spec{};
  if (wanted) {
    spec.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
  }
  ::timerfd_settime(wakeTimer_.get(), 0, &spec, nullptr);
  wakeAt_ = wanted;
}

}  // namespace dskhub::host
