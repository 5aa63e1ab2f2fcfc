// libFuzzer target: arbitrary C64 byte streams against the whole server on the simulated
// clock (program, file services, virtual DOS over a sandbox with a sentinel tree beside the
// served root). An input is a series of chunks, each a length byte and that many bytes that
// the C64 sends back to back; a chunk of length 0 is a silence past the server's time-out.
// The next chunk goes once the server has gone quiet. After the last one the C64 stays silent
// until any command has run out; then the server must be at its attention wait with nothing
// open, and nothing outside the served root may have changed. With DSKHUB_FUZZ_CONSOLE set,
// the server's console is printed for each input (for reading a crash's input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "tests/robust/served_sandbox.h"

namespace {

using dskhub::pc::Duration;
using namespace std::chrono_literals;
namespace robust = dskhub::robust;

// The server has answered all it will when the line stays quiet this long.
constexpr Duration QuietGap = 5ms;
// Silences allowed in one input, which bound its machine time.
constexpr int MaxSilences = 8;
constexpr Duration Silence = robust::ServerTimeout + 500ms;
// Bytes taken from the server after one chunk before it counts as runaway output.
constexpr size_t MaxAnswerBytes = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "command_loop_fuzzer: %s\n", what.c_str());
  std::abort();
}

// Sends the chunks as described above; returns what went wrong, empty when nothing did.
std::string Drive(robust::ServedSandbox& served, std::span<const uint8_t> input) {
  dskhub::testing::ProgramRig& rig = served.rig();
  dskhub::pc::SimCable& cable = rig.cable();
  int silences = 0;
  while (!input.empty()) {
    const size_t length = std::min<size_t>(input[0], input.size() - 1);
    const std::span<const uint8_t> chunk = input.subspan(1, length);
    input = input.subspan(1 + length);
    if (chunk.empty()) {
      if (++silences <= MaxSilences) rig.Pause(Silence);
      continue;
    }
    cable.Write(chunk);
    rig.Pause(cable.TransmitDoneAt() - rig.clock().Now());
    size_t answered = 0;
    while (cable.Read(QuietGap)) {
      if (++answered > MaxAnswerBytes) return "the server does not stop sending";
    }
  }
  return robust::SettleAtAttentionWait(served);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    robust::ServedSandbox served(std::chrono::hours(1));
    const robust::TreeSnapshot outside = served.sandbox().Outside();
    std::string problem;
    const int exitCode = served.Serve([&](dskhub::testing::ProgramRig&) {
      problem = Drive(served, std::span(data, size));
      if (problem.empty()) problem = robust::OpenLeft(served.dos());
    });
    if (std::getenv("DSKHUB_FUZZ_CONSOLE") != nullptr) {
      std::fprintf(stderr, "%s\n", served.console().SinceMark().c_str());
    }
    if (!problem.empty()) Fail(problem);
    if (exitCode != 0) Fail("the program ended with exit code " + std::to_string(exitCode));
    if (std::string moved = robust::MovedOutside(served.sandbox(), outside); !moved.empty()) {
      Fail(moved);
    }
  } catch (const std::exception& e) {
    Fail(std::string("exception: ") + e.what());
  }
  return 0;
}
