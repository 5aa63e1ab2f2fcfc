#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "pc/bios.h"
#include "pc/heap.h"
#include "pc/pic8259.h"
#include "pc/pit8254.h"
#include "pc/scheduler.h"
#include "pc/uart16550.h"

namespace dskhub::pc {

namespace {
constexpr uint16_t Com1Base = 0x3F8;
constexpr uint16_t Com2Base = 0x2F8;
constexpr uint16_t UartPortMask = 0xFFF8;
constexpr int Com1Irq = 4;
constexpr int Com2Irq = 3;
constexpr uint8_t TimerIrq = 0;
constexpr uint8_t DosVector = 0x21;
constexpr uint16_t ConventionalTopSegment = 0xA000;
constexpr uint16_t FirstProgramHandler = 0x0100;
constexpr uint16_t ProgramHandlerSpacing = 0x10;
constexpr uint32_t StaticSegmentBytes = 0x10000;
constexpr uint32_t StaticAlignment = 16;
// Host lines are serviced at least this often while the program is busy at the ports.
constexpr Duration LineServiceInterval = 50us;

// DOS error codes the machine's own INT 21h functions answer with.
constexpr uint16_t ErrorInvalidFunction = 0x0001;
constexpr uint16_t ErrorInsufficientMemory = 0x0008;
constexpr uint16_t ErrorInvalidBlock = 0x0009;
constexpr uint16_t ErrorLongNamesUnsupported = 0x7100;
constexpr uint8_t LongNameFunctions = 0x71;

std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}
}  // namespace

struct Machine::Impl {
  Impl(Machine& machine, Clock& machineClock, MachineConfig config)
      : outer(machine),
        clock(machineClock),
        pic(),
        pit(scheduler, IrqLine(pic, TimerIrq)),
        com1(scheduler, IrqLine(pic, Com1Irq), WakeSignal(activity)),
        com2(scheduler, IrqLine(pic, Com2Irq), WakeSignal(activity)),
        bios(machine),
        heap(layout::HeapSegment, config.heapParagraphs),
        inputIdleTickSlack(config.inputIdleTickSlack),
        lineIdleTickSlack(config.lineIdleTickSlack) {
    if (layout::HeapSegment + config.heapParagraphs > ConventionalTopSegment)
      throw std::invalid_argument("heap does not fit in conventional memory");
  }

  void PowerOn() {
    bios.PowerOn();
    outer.RegisterHandler(bios_entry::Dos, [this](Registers& regs) { Int21(regs); });
    memory.SetVector(DosVector, bios_entry::Dos);
  }

  // --- Port bus ---

  Uart16550* UartAt(uint16_t port) {
    switch (port & UartPortMask) {
      case Com1Base:
        return &com1;
      case Com2Base:
        return &com2;
      default:
        return nullptr;
    }
  }
  const Uart16550* UartAt(uint16_t port) const { return const_cast<Impl*>(this)->UartAt(port); }

  static bool IsPic(uint16_t port) {
    return port == Pic8259::CommandPort || port == Pic8259::DataPort;
  }
  static bool IsPit(uint16_t port) {
    return (port >= Pit8254::Channel0Port && port <= Pit8254::ControlPort) ||
           port == Pit8254::SpeakerPort;
  }

  uint8_t BusIn(uint16_t port, Time now) {
    if (Uart16550* uart = UartAt(port)) return uart->In(port & ~UartPortMask, now);
    if (IsPic(port)) return pic.In(port);
    if (IsPit(port)) return pit.In(port, now);
    return 0xFF;
  }

  uint8_t BusPeek(uint16_t port) const {
    if (const Uart16550* uart = UartAt(port)) return uart->Peek(port & ~UartPortMask);
    if (IsPic(port)) return pic.Peek(port);
    if (IsPit(port)) return pit.Peek(port, clock.Now());
    return 0xFF;
  }

  void BusOut(uint16_t port, uint8_t value, Time now) {
    if (Uart16550* uart = UartAt(port)) {
      uart->Out(port & ~UartPortMask, value, now);
    } else if (IsPic(port)) {
      pic.Out(port, value);
    } else if (IsPit(port)) {
      pit.Out(port, value, now);
    }
  }

  // Inlined into Machine::In and Machine::Out, their only callers.
  [[gnu::always_inline]] uint8_t In(uint16_t port) {
    const Time now = Window(clock.Spend(PortAccessCost));
    const uint8_t value = BusIn(port, now);
    if (tracing) Record(PortAccess::Kind::In, port, value, now);
    return value;
  }

  [[gnu::always_inline]] void Out(uint16_t port, uint8_t value) {
    const Time now = Window(clock.Spend(PortAccessCost));
    BusOut(port, value, now);
    if (tracing) Record(PortAccess::Kind::Out, port, value, now);
  }

  // Called only while tracing.
  void Record(PortAccess::Kind kind, uint16_t port, uint8_t value, Time now) {
    if (!inSystem || traceScope == TraceScope::All)
      trace.push_back(PortAccess{kind, port, value, now});
  }

  // --- Interrupt windows ---

  void ServiceLines(Time now) {
    for (Uart16550* uart : {&com1, &com2}) {
      if (Line* line = uart->line()) {
        line->Service(now);
        uart->PollModem();
      }
    }
    nextService = now + LineServiceInterval;
    PaceConsole(now);
  }

  // Text a host screen gathers goes out ConsoleHoldLimit after it was first seen held at the
  // latest (waits end by then), and before a wait that comes once half of that has passed, so
  // that it rides on a wake-up the machine makes anyway; line ends and the screen's own limit
  // flush it sooner.
  void PaceConsole(Time now, bool beforeWait = false) {
    Screen* screen = bios.screen();
    if (!screen || !screen->Holding()) {
      consoleDue = Time::max();
    } else if (consoleDue == Time::max()) {
      consoleDue = now + ConsoleHoldLimit;
    } else if (now >= consoleDue) {
      screen->Flush();
      consoleDue = Time::max();
    } else if (beforeWait && now >= consoleDue - ConsoleHoldLimit / 2) {
      screen->FlushBeforeWait();
      consoleDue = Time::max();
    }
  }

  // The end of a wait that should last until `deadline`: no later than held console text is due.
  Time WaitEnd(Time deadline) {
    PaceConsole(clock.Now(), true);
    return std::min(deadline, consoleDue);
  }

  // Brings the devices up to now and delivers what they request; returns the time after it
  // (later than on entry only when interrupt handlers ran).
  // The common case (nothing due, nothing pending) stays inline and light; the rest is out of
  // line so that it does not weigh on every port access.
  [[gnu::always_inline]] Time Window() { return Window(clock.Now()); }
  // The window at `now`, the clock's current time.
  [[gnu::always_inline]] Time Window(Time now) {
    if (now >= nextService) return ServicedWindow(now);
    com1.PollLine(now);
    com2.PollLine(now);
    if (now < scheduler.Next() && (!interruptsEnabled || !pic.HasPending())) return now;
    return DueWindow(now);
  }

  [[gnu::noinline]] Time ServicedWindow(Time now) {
    ServiceLines(now);
    com1.PollLine(now);
    com2.PollLine(now);
    return DueWindow(now);
  }

  // Runs the timers due by `now`, then delivers what the PIC has pending.
  [[gnu::noinline]] Time DueWindow(Time now) {
    if (now >= scheduler.Next()) RunTimers(now);
    if (!interruptsEnabled || !pic.HasPending()) return now;
    DeliverInterrupts();
    return clock.Now();
  }

  // Runs the timers due by `now`. When a wait outlasted several timer ticks, each tick's
  // interrupt is delivered before the next tick runs: the PIC holds one request per line, so
  // running them together would lose all but one, and the tick count would fall behind.
  void RunTimers(Time now) {
    if (now >= tickHeldFrom) {  // handlers of a tick being caught up: not beyond the next one
      scheduler.RunDue(tickHeldFrom - Duration(1));
      return;
    }
    while (interruptsEnabled && tickHeldFrom == Time::max() && pit.NextEdge() <= now &&
           pit.EdgeAfterNext() <= now) {
      scheduler.RunDue(pit.NextEdge());
      struct Hold {
        Time& from;
        ~Hold() { from = Time::max(); }
      } hold{tickHeldFrom};
      tickHeldFrom = pit.NextEdge();
      DeliverInterrupts();
    }
    scheduler.RunDue(now);
  }

  // After a wait: what the host lines and the keyboard bring.
  void AfterWait() {
    ServiceLines(clock.Now());
    if (bios.PollKeyboard()) activity = true;
  }

  // Entering an interrupt clears IF; returning (or unwinding) restores IF, the nesting depth
  // and the current register set, as IRET would.
  class Frame {
   public:
    Frame(Impl& m, Registers& regs, bool hardware)
        : m_(m), savedIf_(m.interruptsEnabled), savedRegs_(m.currentRegs), hardware_(hardware) {
      m.interruptsEnabled = false;
      m.currentRegs = &regs;
      if (hardware_) ++m.depth;
    }
    ~Frame() {
      m_.interruptsEnabled = savedIf_;
      m_.currentRegs = savedRegs_;
      if (hardware_) --m_.depth;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

   private:
    Impl& m_;
    bool savedIf_;
    Registers* savedRegs_;
    bool hardware_;
  };

  void DeliverInterrupts() {
    while (interruptsEnabled && pic.HasPending() && depth < MaxInterruptNesting) {
      const int irq = pic.Acknowledge();
      const uint8_t vector = pic.VectorOf(irq);
      activity = true;
      Registers scratch;
      Frame frame(*this, scratch, true);
      Invoke(memory.Vector(vector), scratch, Entry{Entry::Kind::Hardware, vector, irq});
    }
  }

  // How control reached a handler, for the fault message when nothing is registered there.
  struct Entry {
    enum class Kind : uint8_t { Hardware, Software, Jump };
    Kind kind;
    uint8_t vector = 0;
    int irq = 0;
    std::string Describe() const {
      switch (kind) {
        case Kind::Hardware:
          return "interrupt " + Hex2(vector) + "h (IRQ " + std::to_string(irq) + ")";
        case Kind::Software:
          return "INT " + Hex2(vector) + "h";
        default:
          return "far jump";
      }
    }
  };

  void Invoke(FarPtr at, Registers& regs, Entry entry) {
    auto found = handlers.find(at.Linear());
    if (found == handlers.end()) {
      throw Fault(entry.Describe() + ": jump to " + at.ToString() + " where no code is registered");
    }
    const std::shared_ptr<Handler> handler = found->second;  // survives re-registration
    const bool savedSystem = inSystem;
    inSystem = at.segment == layout::BiosSegment;
    struct Restore {
      bool& flag;
      bool value;
      ~Restore() { flag = value; }
    } restore{inSystem, savedSystem};
    (*handler)(regs);
  }

  void SoftwareInt(uint8_t n, Registers& regs) {
    Window();
    Frame frame(*this, regs, false);
    Invoke(memory.Vector(n), regs, Entry{Entry::Kind::Software, n});
  }

  void FarJump(FarPtr target) {
    Registers scratch;
    Invoke(target, currentRegs ? *currentRegs : scratch, Entry{Entry::Kind::Jump});
  }

  // --- Waiting ---

  // `tickSlack`: how long after its moment a timer tick may wait for the sleep to end.
  void Idle(Duration tickSlack) {
    for (;;) {
      Window();
      if (activity) {
        activity = false;
        return;
      }
      clock.WaitUntil(WaitEnd(IdleEnd(tickSlack)));
      AfterWait();
    }
  }

  // An idle wait lasts until the next event other than a timer tick, or `tickSlack` after the
  // next tick.
  Time IdleEnd(Duration tickSlack) const {
    const Time tick = pit.NextEdge();
    const Time other = scheduler.NextExcept(pit.edgeTimer());
    if (tick == Scheduler::Never) return other;
    return std::min(other, tick + tickSlack);
  }

  void Delay(Duration duration) {
    const Time end = clock.Now() + duration;
    for (;;) {
      Window();
      if (clock.Now() >= end) return;
      clock.WaitUntil(WaitEnd(std::min(end, scheduler.Next())));
      AfterWait();
    }
  }

  // --- The machine's own INT 21h ---

  void Int21(Registers& regs) {
    switch (regs.ah()) {
      case 0x25:
        memory.SetVector(regs.al(), FarPtr{regs.ds, regs.dx});
        return;
      case 0x35: {
        const FarPtr vector = memory.Vector(regs.al());
        regs.es = vector.segment;
        regs.bx = vector.offset;
        return;
      }
      case 0x48:
        if (const std::optional<uint16_t> segment = heap.Allocate(regs.bx)) {
          regs.ax = *segment;
          regs.Succeed();
        } else {
          regs.Fail(ErrorInsufficientMemory);
          regs.bx = heap.LargestFree();
        }
        return;
      case 0x49:
        if (heap.Free(regs.es)) {
          regs.Succeed();
        } else {
          regs.Fail(ErrorInvalidBlock);
        }
        return;
      case 0x4C:
        throw ProgramExit{regs.al()};
      default:
        if (dos && dos->Int21(regs, memory)) return;
        regs.Fail(regs.ah() == LongNameFunctions ? ErrorLongNamesUnsupported
                                                 : ErrorInvalidFunction);
    }
  }

  Machine& outer;
  Clock& clock;
  Memory memory;
  Scheduler scheduler;
  bool activity = false;
  Pic8259 pic;
  Pit8254 pit;
  Uart16550 com1;
  Uart16550 com2;
  Bios bios;
  ParagraphHeap heap;
  DosServices* dos = nullptr;

  std::unordered_map<uint32_t, std::shared_ptr<Handler>> handlers;
  uint16_t nextProgramHandler = FirstProgramHandler;
  uint32_t nextStatic = 0;

  bool interruptsEnabled = true;
  bool inSystem = false;
  int depth = 0;
  Registers* currentRegs = nullptr;
  Time nextService{};
  Time consoleDue = Time::max();  // when held console text must go out
  Duration inputIdleTickSlack{};
  Duration lineIdleTickSlack{};
  Time tickHeldFrom = Time::max();  // while a tick is caught up: the next tick's moment

  bool tracing = false;
  TraceScope traceScope = TraceScope::Program;
  std::vector<PortAccess> trace;
};

Machine::Machine(Clock& clock, MachineConfig config)
    : impl_(std::make_unique<Impl>(*this, clock, config)) {
  impl_->PowerOn();
}

Machine::~Machine() = default;

void Machine::AttachLine(ComPort port, Line* line) {
  (port == ComPort::Com1 ? impl_->com1 : impl_->com2).Attach(line);
}
void Machine::AttachKeyboard(Keyboard* keyboard) {
  impl_->bios.AttachKeyboard(keyboard);
}
void Machine::AttachScreen(Screen* screen) {
  impl_->bios.AttachScreen(screen);
}
void Machine::AttachSpeaker(Speaker* speaker) {
  impl_->pit.AttachSpeaker(speaker);
}
void Machine::InstallDos(DosServices* dos) {
  impl_->dos = dos;
}

Memory& Machine::memory() {
  return impl_->memory;
}
Clock& Machine::clock() {
  return impl_->clock;
}
Time Machine::Now() const {
  return impl_->clock.Now();
}

uint8_t Machine::In(uint16_t port) {
  return impl_->In(port);
}
void Machine::Out(uint16_t port, uint8_t value) {
  impl_->Out(port, value);
}
uint8_t Machine::Peek(uint16_t port) const {
  return impl_->BusPeek(port);
}

void Machine::DisableInterrupts() {
  impl_->interruptsEnabled = false;
}
void Machine::EnableInterrupts() {
  impl_->interruptsEnabled = true;
}
bool Machine::InterruptsEnabled() const {
  return impl_->interruptsEnabled;
}

void Machine::Int(uint8_t n, Registers& regs) {
  impl_->SoftwareInt(n, regs);
}
void Machine::FarJump(FarPtr target) {
  impl_->FarJump(target);
}

void Machine::RegisterHandler(FarPtr at, Handler handler) {
  impl_->handlers[at.Linear()] = std::make_shared<Handler>(std::move(handler));
}

FarPtr Machine::RegisterProgramHandler(Handler handler) {
  if (impl_->nextProgramHandler == 0) throw Fault("program code segment is full of handlers");
  const FarPtr at{layout::ProgramCodeSegment, impl_->nextProgramHandler};
  impl_->nextProgramHandler = static_cast<uint16_t>(at.offset + ProgramHandlerSpacing);
  RegisterHandler(at, std::move(handler));
  return at;
}

FarPtr Machine::ReserveStatic(uint16_t bytes) {
  const uint32_t size = (uint32_t{bytes} + StaticAlignment - 1) & ~(StaticAlignment - 1);
  if (impl_->nextStatic + size > StaticSegmentBytes)
    throw Fault("program data segment full: " + std::to_string(bytes) + " more bytes wanted");
  const FarPtr at{layout::ProgramDataSegment, static_cast<uint16_t>(impl_->nextStatic)};
  impl_->memory.Fill(at, bytes, 0);
  impl_->nextStatic += size;
  return at;
}

void Machine::Idle() {
  impl_->Idle(Duration::zero());
}
void Machine::IdleForInput() {
  impl_->Idle(impl_->inputIdleTickSlack);
}
void Machine::IdleForLine() {
  impl_->Idle(impl_->lineIdleTickSlack);
}
void Machine::Delay(Duration duration) {
  impl_->Delay(duration);
}

void Machine::ConsoleWrite(std::string_view text) {
  if (Screen* screen = impl_->bios.screen()) screen->Write(text);
}

void Machine::ConsoleEndLine() {
  if (Screen* screen = impl_->bios.screen()) screen->EndLine();
}

void Machine::StartTrace() {
  StartTrace(TraceScope::Program);
}
void Machine::StartTrace(TraceScope scope) {
  impl_->tracing = true;
  impl_->traceScope = scope;
  impl_->trace.clear();
}
std::vector<PortAccess> Machine::TakeTrace() {
  return std::exchange(impl_->trace, {});
}
void Machine::StopTrace() {
  impl_->tracing = false;
}

}  // namespace dskhub::pc
