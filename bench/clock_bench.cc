// dskhub_clock_bench: the virtual PC on the wall clock, measured in CPU time.
//   dskhub_clock_bench idle SECONDS   the machine idles for SECONDS of real time with no
//                                     program and its timer ticking: the process's CPU
//                                     time as a share of it
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/sim_stack.h"
#include "host/wall_clock.h"
#include "pc/machine.h"

namespace dskhub::bench {
namespace {

// A machine that waits sleeps in poll() until its next timer tick (18.2 a second): waiting
// must cost next to nothing, not a busy loop.
constexpr double MaxCpuShare = 0.1;

void Idle(uint64_t seconds) {
  host::WallClock clock;
  pc::Machine machine(clock);
  const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  while (machine.Now() < std::chrono::seconds(seconds)) machine.Idle();
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  const std::string figure =
      "clock: CPU share of the virtual PC idling " + std::to_string(seconds) + " s";
  // The timer ran: a tick every 55 ms, counted by the BIOS.
  const uint32_t ticks = machine.memory().Read32(pc::bda::TickCount);
  if (ticks < seconds * 18) {
    PrintFailure(figure, "< 10%", "the BIOS counted " + std::to_string(ticks) + " ticks");
    return;
  }
  const double share = cpu / static_cast<double>(seconds);
  PrintRow(figure, Fixed(share * 100, 3, "%"), "< 10%", share < MaxCpuShare);
}

int Main(const std::vector<std::string>& args) {
  const uint64_t seconds = args.size() == 2 ? ParseByteCount(args[1]) : 0;
  if (seconds == 0 || args[0] != "idle") {
    std::cerr << "usage: dskhub_clock_bench idle SECONDS\n";
    return 2;
  }
  Idle(seconds);
  return 0;
}

}  // namespace
}  // namespace dskhub::bench

int main(int argc, char** argv) {
  return dskhub::bench::Main(std::vector<std::string>(argv + 1, argv + argc));
}
