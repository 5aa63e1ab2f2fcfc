// The virtual PC the program runs on: memory, the port bus with its devices (8259 PIC,
// 8254 PIT with the speaker, two 16550 UARTs), interrupt delivery with the CPU's interrupt
// flag, the BIOS (INT 08h tick, INT 10h video mode, INT 16h keyboard), the machine's own
// INT 21h functions, and Idle(). Everything runs on the thread that calls into it; devices
// raise interrupts only at interrupt windows (port accesses, Int calls, Idle).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/console_devices.h"
#include "pc/dos_interface.h"
#include "pc/line.h"
#include "pc/memory.h"
#include "pc/registers.h"
#include "pc/time.h"

namespace dskhub::pc {

// A fatal machine error (a jump to an address where nothing is registered, a call the
// machine cannot serve). Caught at the top level and reported in plain words.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by INT 21h AH=4Ch: the program ended with this exit code.
struct ProgramExit {
  int code = 0;
};

// One port access, as the optional trace records it.
struct PortAccess {
  enum class Kind : uint8_t { In, Out };
  Kind kind = Kind::In;
  uint16_t port = 0;
  uint8_t value = 0;
  Time at{};
  friend bool operator==(const PortAccess& a, const PortAccess& b) {
    return a.kind == b.kind && a.port == b.port && a.value == b.value;  // time not compared
  }
};

struct MachineConfig {
  // Conventional memory left for the program's heap, in 16-byte paragraphs.
  uint32_t heapParagraphs = 0x7000;  // 448 KiB
  // How long after its moment a timer tick may wait while the program polls for input
  // (IdleForInput): the host then sleeps through ticks instead of waking for each. Zero
  // wakes for every tick.
  Duration inputIdleTickSlack = Duration::zero();
  // The same while the program waits for a serial line to take or bring a byte (IdleForLine);
  // a byte's time-out ends at most this late.
  Duration lineIdleTickSlack = Duration::zero();
};

// Fixed places in the memory map.
namespace layout {
inline constexpr uint16_t BiosSegment = 0xF000;         // BIOS handlers live here
inline constexpr uint16_t ProgramCodeSegment = 0x1000;  // the program's interrupt handlers
inline constexpr uint16_t ProgramDataSegment = 0x1100;  // the program's static data (64 KiB)
inline constexpr uint16_t HeapSegment = 0x2100;         // first paragraph of the heap
}  // namespace layout

// Which port accesses a trace records: the program's own, or also those the machine's BIOS
// makes (the tick handler's EOI, the default IRQ handlers).
enum class TraceScope : uint8_t { Program, All };

// COM port numbers as the machine numbers its UARTs.
enum class ComPort : uint8_t { Com1 = 0, Com2 = 1 };

class Machine {
 public:
  Machine(Clock& clock, MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- Wiring (before the program runs) ---
  void AttachLine(ComPort port, Line* line);  // nullptr: nothing connected (silent, CTS off)
  void AttachKeyboard(Keyboard* keyboard);
  void AttachScreen(Screen* screen);
  void AttachSpeaker(Speaker* speaker);
  void InstallDos(DosServices* dos);

  // --- What the program uses ---
  Memory& memory();
  Clock& clock();
  Time Now() const;

  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  // Side-effect-free read of what In(port) would return, for traces and tests.
  uint8_t Peek(uint16_t port) const;

  void DisableInterrupts();  // CLI
  void EnableInterrupts();   // STI
  bool InterruptsEnabled() const;

  // Software interrupt n with `regs`: reads vector n and calls what is registered there.
  void Int(uint8_t n, Registers& regs);
  // Passes control to `target` (a saved vector): calls what is registered there, as a far
  // jump from an interrupt handler does; its IRET ends the current interrupt.
  void FarJump(FarPtr target);

  // Registers `handler` at `at`; an interrupt whose vector holds `at` calls it. A handler
  // sees the registers of a software interrupt; hardware interrupts pass a scratch set.
  using Handler = std::function<void(Registers&)>;
  void RegisterHandler(FarPtr at, Handler handler);
  // Registers `handler` at the next free address of the program's code segment.
  FarPtr RegisterProgramHandler(Handler handler);
  // Reserves `bytes` of the program's static data segment (zeroed), 16-byte aligned.
  FarPtr ReserveStatic(uint16_t bytes);

  // The wait of a polling loop (the HLT): runs due events, delivers pending interrupts, and
  // returns once something happened (an interrupt, a device status change, a keystroke, host
  // input); while nothing happens the host process sleeps.
  void Idle();
  // The wait of a loop that polls for input and nothing else (the BIOS keyboard poll): as
  // Idle(), but timer ticks alone need not end the host's sleep. Ticks that come due during
  // the sleep are delivered when it ends, in order and each with its interrupt, at the latest
  // MachineConfig::inputIdleTickSlack after the first of them.
  void IdleForInput();
  // The wait of a byte wait on a serial line (the UART driver's): as IdleForInput(), with
  // MachineConfig::lineIdleTickSlack.
  void IdleForLine();
  // Waits `duration` of machine time, delivering interrupts meanwhile (the CRT Delay).
  void Delay(Duration duration);

  // Text console, written directly; `\n` is not translated. ConsoleEndLine() ends the line.
  void ConsoleWrite(std::string_view text);
  void ConsoleEndLine();

  // Port trace for tests. StartTrace() records the program's accesses; TakeTrace() hands over
  // what was recorded so far and keeps recording until StopTrace().
  void StartTrace();
  void StartTrace(TraceScope scope);
  std::vector<PortAccess> TakeTrace();
  void StopTrace();

  // The deepest nesting of hardware interrupts delivered; a further request waits until an
  // outer handler returns (a real PC would overflow its stack instead).
  static constexpr int MaxInterruptNesting = 16;
  // Console text a screen gathers is flushed within this much machine time.
  static constexpr Duration ConsoleHoldLimit = std::chrono::milliseconds(50);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dskhub::pc
