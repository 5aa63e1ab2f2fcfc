#include "tests/robust/served_sandbox.h"

#include <vector>

#include "peer/protocol.h"
#include "services/file_services.h"

namespace dskhub::robust {
namespace {

constexpr std::string_view WaitingLine = "Waiting for command from C64...";
constexpr std::string_view LineEnd = "\r\n";
// A waiting server answers within a few frame times.
constexpr pc::Duration ProbeAnswerTime = 10ms;

testing::RigOptions Options(pc::Duration limit) {
  testing::RigOptions options;
  options.limit = limit;
  return options;
}

}  // namespace

ServedSandbox::ServedSandbox(pc::Duration limit)
    : dos_(std::make_unique<pc::dos::VirtualDos>(
          std::vector<pc::dos::DriveMapping>{{'C', sandbox_.root(), false, ""}})),
      rig_(std::make_unique<testing::ProgramRig>(Options(limit))) {
  rig_->machine().InstallDos(dos_.get());
}

int ServedSandbox::Serve(const testing::ProgramRig::Script& c64) {
  const std::string timeout = std::to_string(ServerTimeout / 1s);
  return rig_->Run({"/c1", timeout}, c64, services::MakeFileServices);
}

std::string SettleAtAttentionWait(testing::ProgramRig& rig) {
  rig.cable().SetCts(true);
  rig.Pause(SettleTime);
  while (rig.cable().Pending() > 0) (void)rig.cable().Read(pc::Duration::zero());

  const std::string console = rig.Console();
  const size_t waiting = console.rfind(WaitingLine);
  const size_t lineEnd = console.rfind(LineEnd);
  if (waiting == std::string::npos || (lineEnd != std::string::npos && lineEnd > waiting)) {
    const size_t from = console.size() > 200 ? console.size() - 200 : 0;
    return "the console does not end in the attention wait: ..." + console.substr(from);
  }
  rig.cable().Write(peer::ProbeByte);
  const auto answer = rig.cable().Read(rig.cable().FrameTime() + ProbeAnswerTime);
  if (!answer) return "a probe got no answer";
  if (answer->value != (peer::ProbeByte ^ peer::ComplementMask)) {
    return "a probe was answered with " + peer::HexByte(answer->value);
  }
  return "";
}

std::string OpenLeft(const pc::dos::VirtualDos& dos) {
  if (dos.OpenHandleCount() == 0 && dos.OpenSearchCount() == 0) return "";
  return std::to_string(dos.OpenHandleCount()) + " files and " +
         std::to_string(dos.OpenSearchCount()) + " searches left open";
}

std::string MovedOutside(const Sandbox& sandbox, const TreeSnapshot& before) {
  const std::vector<std::string> moved = Differences(before, sandbox.Outside());
  return moved.empty() ? "" : "changed outside the root: " + JoinPaths(moved);
}

}  // namespace dskhub::robust
