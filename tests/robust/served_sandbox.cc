#include "tests/robust/served_sandbox.h"

#include <vector>

#include "host/native_files.h"
#include "peer/protocol.h"

namespace dskhub::robust {
namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr pc::Duration ConsolePollInterval = 1ms;
// A waiting server answers within a few frame times.
constexpr pc::Duration ProbeAnswerTime = 10ms;
// A full ring of attention bytes, each refused with a drain, takes about 18 s to work through.
constexpr pc::Duration MaxSettle = 30s;

testing::RigOptions Options(pc::Duration limit) {
  testing::RigOptions options;
  options.limit = limit;
  return options;
}

}  // namespace

ServedSandbox::ServedSandbox(pc::Duration limit)
    : dos_(std::make_unique<pc::dos::VirtualDos>(
          host::NativeFiles(),
          std::vector<pc::dos::DriveMapping>{{'C', sandbox_.root(), false, ""}})),
      rig_(std::make_unique<testing::ProgramRig>(Options(limit))) {
  rig_->machine().InstallDos(dos_.get());
  rig_->machine().AttachScreen(&console_);
}

void ConsoleWatch::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string seen = carry_ + std::string(text);
  for (size_t at = seen.find(WaitingLine); at != std::string::npos;
       at = seen.find(WaitingLine, at + 1)) {
    ++waits_;
  }
  // Keep the part of the text a waiting line could still be completing.
  const size_t keep = std::min(seen.size(), WaitingLine.size() - 1);
  carry_ = seen.substr(seen.size() - keep);
  sinceMark_.append(text);
  // Only the new text, and the character before it, can hold a new line end.
  const size_t from = lastLine_.empty() ? 0 : lastLine_.size() - 1;
  lastLine_.append(text);
  size_t lineEnd = std::string::npos;
  for (size_t at = lastLine_.find(LineEnd, from); at != std::string::npos;
       at = lastLine_.find(LineEnd, at + 1)) {
    lineEnd = at;
  }
  if (lineEnd != std::string::npos) lastLine_.erase(0, lineEnd + LineEnd.size());
}

size_t ConsoleWatch::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

std::string ConsoleWatch::SinceMark() const {
  std::lock_guard lock(mu_);
  return sinceMark_;
}

std::string ConsoleWatch::LastLine() const {
  std::lock_guard lock(mu_);
  return lastLine_;
}

void ConsoleWatch::Mark() {
  std::lock_guard lock(mu_);
  sinceMark_.clear();
}

int ServedSandbox::Serve(const testing::ProgramRig::Script& c64) {
  const std::string timeout = std::to_string(ServerTimeout / 1s);
  return rig_->Serve({"/c1", timeout}, c64);
}

void WaitForAttentionWait(ServedSandbox& served, size_t count) {
  pc::SimClock& clock = served.rig().clock();
  clock.SetActivity("waiting for attention wait " + std::to_string(count));
  while (served.console().waits() < count) clock.WaitUntil(clock.Now() + ConsolePollInterval);
  clock.SetActivity("");
}

std::string SettleAtAttentionWait(ServedSandbox& served) {
  testing::ProgramRig& rig = served.rig();
  rig.cable().SetCts(true);
  // Bytes left in the server's ring keep it busy after the line has gone quiet (every refused
  // command packet costs a drain of about 65 ms): it has settled once it stays silent for a
  // whole SettleTime.
  for (pc::Duration settled{};; settled += SettleTime) {
    if (settled >= MaxSettle) return "the server does not go quiet";
    rig.Pause(SettleTime);
    if (rig.cable().Pending() == 0) break;
    while (rig.cable().Pending() > 0) (void)rig.cable().Read(pc::Duration::zero());
  }

  const std::string line = served.console().LastLine();
  if (!line.starts_with(ConsoleWatch::WaitingLine)) {
    return "the console's last line is not the attention wait's: " + line.substr(0, 200);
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
