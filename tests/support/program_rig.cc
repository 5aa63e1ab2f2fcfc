#include "tests/support/program_rig.h"

#include "host/native_files.h"

#include <stdio.h>

namespace dskhub::testing {
namespace {

constexpr pc::Duration ConsolePollInterval = 1ms;

class RecordingHandlers : public services::CommandHandlers {
 public:
  RecordingHandlers(const services::ServerContext& context, std::vector<HandlerCall>& calls,
                    HandlerAction action)
      : context_(context), calls_(calls), action_(std::move(action)) {}

  void SendFile(ShortString name) override { Record("SendFile", name.str()); }
  void GetFile(ShortString name) override { Record("GetFile", name.str()); }
  void SendPcDirectory() override { Record("SendPcDirectory", ""); }
  void SendDiskDirectory() override { Record("SendDiskDirectory", ""); }
  void DeleteEntry(ShortString name) override { Record("DeleteEntry", name.str()); }
  void RenameEntry(ShortString name) override { Record("RenameEntry", name.str()); }
  void SendCurrentPath() override { Record("SendCurrentPath", ""); }
  void ChangeDir(ShortString name) override { Record("ChangeDir", name.str()); }
  void ChangeDrive(ShortString name) override { Record("ChangeDrive", name.str()); }
  void MakeDir(ShortString name) override { Record("MakeDir", name.str()); }

 private:
  void Record(std::string handler, std::string name) {
    context_.outcome.failed = 0;
    context_.outcome.remoteError = 0;
    calls_.push_back({std::move(handler), std::move(name)});
    if (action_) action_(context_, calls_.back());
  }

  const services::ServerContext context_;
  std::vector<HandlerCall>& calls_;
  HandlerAction action_;
};

}  // namespace

void ScriptedKeyboard::Press(pc::Keystroke key) {
  std::lock_guard lock(mu_);
  keys_.push_back(key);
}

std::optional<pc::Keystroke> ScriptedKeyboard::Poll() {
  std::lock_guard lock(mu_);
  if (keys_.empty()) return std::nullopt;
  const pc::Keystroke key = keys_.front();
  keys_.erase(keys_.begin());
  return key;
}

void RecordingScreen::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  writes_.emplace_back(text);
}

void RecordingScreen::SetMode(uint8_t mode) {
  std::lock_guard lock(mu_);
  modes_.push_back(mode);
}

std::string RecordingScreen::Text() const {
  std::lock_guard lock(mu_);
  std::string text;
  for (const std::string& write : writes_) text += write;
  return text;
}

std::string RecordingScreen::TextWithoutEcho() const {
  auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::lock_guard lock(mu_);
  std::string text;
  bool looping = false;
  for (const std::string& write : writes_) {
    looping = looping || write == "Waiting for command from C64...";
    if (looping && write.size() == 2 && isHexDigit(write[0]) && isHexDigit(write[1])) continue;
    text += write;
  }
  return text;
}

std::vector<uint8_t> RecordingScreen::modes() const {
  std::lock_guard lock(mu_);
  return modes_;
}

ProgramRig::ProgramRig(RigOptions options)
    : options_(options), clock_(options.limit), cable_(clock_), port_(cable_, clock_) {
  machine_ = std::make_unique<pc::Machine>(clock_, options_.machine);
  machine_->AttachLine(options_.port, &cable_);
  machine_->AttachKeyboard(&keyboard_);
  machine_->AttachScreen(&screen_);
  machine_->AttachSpeaker(&speaker_);
  if (options_.withDos) {
    folder_.emplace("rig");
    root_ = folder_->path();
    dos_ = std::make_unique<pc::dos::VirtualDos>(
        host::NativeFiles(), std::vector<pc::dos::DriveMapping>{{'C', root_, false, ""}});
    machine_->InstallDos(dos_.get());
  }
}

ProgramRig::~ProgramRig() {
  machine_.reset();
}

int ProgramRig::Serve(std::vector<std::string> args, Script c64) {
  int exitCode = -1;
  RunBeside([&] { exitCode = app::RunProgram(*machine_, args); }, std::move(c64));
  return exitCode;
}

int ProgramRig::Run(std::vector<std::string> args, Script c64, app::HandlerFactory handlers) {
  if (!handlers) handlers = Recorder();
  int exitCode = -1;
  RunBeside([&] { exitCode = app::RunProgram(*machine_, args, handlers); }, std::move(c64));
  return exitCode;
}

void ProgramRig::RunBeside(std::function<void()> machineSide, Script c64) {
  clock_.Run({
      {"machine", std::move(machineSide)},
      {"c64",
       [&] {
         if (c64) c64(*this);
         if (options_.pressEscAfterScript) PressEsc();
       }},
  });
}

app::HandlerFactory ProgramRig::Recorder(HandlerAction action) {
  return [this, action](const services::ServerContext& context) {
    return std::make_unique<RecordingHandlers>(context, calls_, action);
  };
}

peer::C64Client ProgramRig::Client(pc::Duration byteTimeout) {
  peer::ClientOptions options;
  options.byteTimeout = byteTimeout;
  return peer::C64Client(port_, options);
}

void ProgramRig::WaitForConsole(std::string_view text, size_t count) {
  clock_.SetActivity("waiting for the console to show \"" + std::string(text) + "\"");
  while (CountOf(Console(), text) < count) clock_.WaitUntil(clock_.Now() + ConsolePollInterval);
  clock_.SetActivity("");
}

void ProgramRig::WaitForAttentionWait(size_t count) {
  WaitForConsole("Waiting for command from C64...", count);
}

std::vector<uint8_t> ProgramRig::Receive(size_t n, pc::Duration perByte) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < n) {
    const std::optional<pc::SimCable::Arrival> arrival = cable_.Read(perByte);
    if (!arrival) break;
    bytes.push_back(arrival->value);
  }
  return bytes;
}

void ProgramRig::Pause(pc::Duration duration) {
  const pc::Time end = clock_.Now() + duration;
  while (clock_.Now() < end) clock_.WaitUntil(end);
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

std::vector<std::string> PortLines(const std::vector<pc::PortAccess>& trace) {
  constexpr uint16_t PicCommandPort = 0x20;
  constexpr uint8_t EndOfInterrupt = 0x20;
  std::vector<std::string> lines;
  char buffer[32];
  for (const pc::PortAccess& access : trace) {
    if (access.kind == pc::PortAccess::Kind::Out) {
      if (access.port == PicCommandPort && access.value == EndOfInterrupt) continue;
      snprintf(buffer, sizeof buffer, "out %X %02X", access.port, access.value);
    } else {
      snprintf(buffer, sizeof buffer, "in %X", access.port);
    }
    lines.emplace_back(buffer);
  }
  return lines;
}

size_t CountOf(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace dskhub::testing
