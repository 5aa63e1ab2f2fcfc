// ServedSandbox: the whole server (program, file services, virtual DOS) serving a Sandbox's
// root as C: on the simulated clock with a short byte time-out, beside a C64 script; and the
// C64-side checks every robustness test and fuzz target makes after hostile input: the
// server is back at its attention wait, nothing is left open, nothing outside the root moved.
// No test framework here: checks return a description of what is wrong, empty when all is well.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pc/dos/virtual_dos.h"
#include "tests/robust/sandbox.h"
#include "tests/support/program_rig.h"

namespace dskhub::robust {

using namespace std::chrono_literals;

// The server's per-byte time-out (its command-line argument), and the C64's, which outlasts
// it so that the C64 sees the server give up first.
inline constexpr pc::Duration ServerTimeout = 1s;
inline constexpr pc::Duration ClientTimeout = 3s;
// Silence long enough for any command the server is in to run out: one byte wait, the
// drain after a bad header, and the report tone.
inline constexpr pc::Duration SettleTime = 2500ms;

// The server's console as long runs need it, in constant room per command: how often the
// attention wait has begun, the text since the last Mark(), and the line being written.
class ConsoleWatch : public pc::Screen {
 public:
  static constexpr std::string_view WaitingLine = "Waiting for command from C64...";

  void Write(std::string_view text) override;
  size_t waits() const;
  std::string SinceMark() const;
  std::string LastLine() const;
  void Mark();

 private:
  mutable std::mutex mu_;
  size_t waits_ = 0;
  std::string carry_;  // the end of the text so far, where a waiting line may have begun
  std::string sinceMark_;
  std::string lastLine_;
};

class ServedSandbox {
 public:
  explicit ServedSandbox(pc::Duration limit = std::chrono::hours(2));

  Sandbox& sandbox() { return sandbox_; }
  testing::ProgramRig& rig() { return *rig_; }
  const pc::dos::VirtualDos& dos() const { return *dos_; }
  ConsoleWatch& console() { return console_; }

  // Runs the server beside `c64` (ESC follows the script) and returns its exit code.
  int Serve(const testing::ProgramRig::Script& c64);

 private:
  Sandbox sandbox_;
  ConsoleWatch console_;
  std::unique_ptr<pc::dos::VirtualDos> dos_;
  std::unique_ptr<testing::ProgramRig> rig_;
};

// From the C64's side: waits in machine time until the attention wait has begun `count` times.
void WaitForAttentionWait(ServedSandbox& served, size_t count);
// From the C64's side: stays silent until the server has sent nothing for a whole SettleTime,
// drops what it sent meanwhile, and checks that the console's last line is the attention
// wait's and that a probe byte is answered at once with its complement, as only the attention
// wait answers.
std::string SettleAtAttentionWait(ServedSandbox& served);
// The files and searches the virtual DOS holds open.
std::string OpenLeft(const pc::dos::VirtualDos& dos);
// The entries outside the root that differ from `before`.
std::string MovedOutside(const Sandbox& sandbox, const TreeSnapshot& before);

}  // namespace dskhub::robust
