#include "bench/sim_stack.h"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/program.h"
#include "host/native_files.h"
#include "pc/dos/virtual_dos.h"
#include "pc/machine.h"
#include "pc/sim_cable.h"
#include "pc/sim_clock.h"
#include "peer/sim_port.h"

namespace dskhub::bench {
namespace {

using namespace std::chrono_literals;

constexpr size_t StreamBlock = 64 * 1024;
// Long enough for a GiB each way at the wire's pace (about 27 hours of machine time each).
constexpr pc::Duration MachineTimeLimit = std::chrono::hours(24 * 7);
constexpr pc::Duration ByteTimeout = 5s;

// ESC once the script is done; nothing before.
class EscKeyboard : public pc::Keyboard {
 public:
  void Press() { pressed_.store(true); }
  std::optional<pc::Keystroke> Poll() override {
    // A plain load first: the machine polls after every wait, a key press is rare.
    if (!pressed_.load(std::memory_order_relaxed) || !pressed_.exchange(false)) return std::nullopt;
    return pc::KeyEscape;
  }

 private:
  std::atomic<bool> pressed_{false};
};

class NullScreen : public pc::Screen {
 public:
  void Write(std::string_view) override {}
};

class NullSpeaker : public pc::Speaker {
 public:
  void ToneStarted(uint32_t, pc::Time) override {}
  void ToneStopped(pc::Time) override {}
};

constexpr const char* ProgramParticipant = "machine";

}  // namespace

void FillPattern(uint64_t offset, std::span<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(offset + i);
}

size_t CheckPattern(uint64_t offset, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != PatternByte(offset + i)) return i;
  }
  return bytes.size();
}

void WritePatternFile(const std::filesystem::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> block(StreamBlock);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    FillPattern(done, std::span(block).first(n));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool FileHoldsPattern(const std::filesystem::path& path, uint64_t size) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) != size || error) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> block(StreamBlock);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
    if (!in || CheckPattern(done, std::span(block).first(n)) != n) return false;
    done += n;
  }
  return true;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

uint64_t PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

ProgramCpu::ProgramCpu(const pc::SimClock& clock, std::string program)
    : clock_(clock), program_(std::move(program)) {
  Start();
}

void ProgramCpu::Start() {
  threadCpuAtStart_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  turnsAtStart_ = clock_.TurnTimeOf(program_);
  realAtStart_ = std::chrono::steady_clock::now();
}

double ProgramCpu::Seconds() const {
  const double threadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpuAtStart_;
  const double turns =
      std::chrono::duration<double>(clock_.TurnTimeOf(program_) - turnsAtStart_).count();
  const double real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realAtStart_).count();
  return real > 0 ? threadCpu * std::min(1.0, turns / real) : 0;
}

struct SimStack::Impl {
  explicit Impl(std::filesystem::path root)
      : clock(MachineTimeLimit),
        cable(clock),
        port(cable, clock, peer::SimPort::Writes::Overlap),
        dos(host::NativeFiles(),
            std::vector<pc::dos::DriveMapping>{{'C', std::move(root), false, ""}}),
        machine(clock) {
    machine.AttachLine(pc::ComPort::Com1, &cable);
    machine.AttachKeyboard(&keyboard);
    machine.AttachScreen(&screen);
    machine.AttachSpeaker(&speaker);
    machine.InstallDos(&dos);
  }

  pc::SimClock clock;
  pc::SimCable cable;
  peer::SimPort port;
  EscKeyboard keyboard;
  NullScreen screen;
  NullSpeaker speaker;
  pc::dos::VirtualDos dos;
  pc::Machine machine;
};

SimStack::SimStack(std::filesystem::path root) : impl_(std::make_unique<Impl>(std::move(root))) {}

SimStack::~SimStack() = default;

void SimStack::Run(const Script& script) {
  pc::SimClock& clock = impl_->clock;
  clock.SetTurnTiming(true);
  ProgramCpu programCpu(clock, ProgramParticipant);
  clock.Run({
      {ProgramParticipant, [&] { app::RunProgram(impl_->machine, {}); }},
      {"c64",
       [&] {
         peer::ClientOptions options;
         options.byteTimeout = ByteTimeout;
         peer::C64Client client(impl_->port, options);
         script(client, programCpu);
         impl_->keyboard.Press();
       }},
  });
}

}  // namespace dskhub::bench
