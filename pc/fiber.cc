#include "pc/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define DSKHUB_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DSKHUB_FIBER_ASAN 1
#endif
#endif
#ifdef DSKHUB_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

#ifdef DSKHUB_FIBER_OWN_SWITCH
// Saves the callee-saved registers, MXCSR and the x87 control word on the current stack,
// stores the stack pointer at *save, loads `load` and restores what that stack saved.
extern "C" void dskhub_fiber_switch(void** save, void* load);
asm(R"(
  .text
  .globl dskhub_fiber_switch
  .hidden dskhub_fiber_switch
  .type dskhub_fiber_switch, @function
dskhub_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size dskhub_fiber_switch, .-dskhub_fiber_switch
)");
#endif

namespace dskhub::pc {

namespace {
thread_local Fiber* entering = nullptr;  // the fiber the switch in progress goes to
thread_local Fiber* leaving = nullptr;   // the fiber it comes from

#ifdef DSKHUB_FIBER_OWN_SWITCH
// What a new stack holds for its first switch: the registers dskhub_fiber_switch restores,
// then Start as the address it returns to, then a null return address that ends backtraces.
struct FirstFrame {
  uint32_t mxcsr = 0x1F80;       // all exceptions masked, round to nearest
  uint16_t fpuControl = 0x037F;  // the same for the x87
  uint16_t unused = 0;
  uint64_t registers[6] = {};  // r15, r14, r13, r12, rbx, rbp
  void (*start)() = nullptr;
  uint64_t end = 0;
};
static_assert(sizeof(FirstFrame) == 72);
#endif
}  // namespace

Fiber::Fiber() = default;

Fiber::Fiber(std::function<void()> entry, size_t stackSize) : entry_(std::move(entry)) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  stackSize_ = (stackSize + page - 1) / page * page;
  mapped_ = stackSize_ + page;
  stack_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack_ == MAP_FAILED) {
    stack_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "cannot map a fiber's stack");
  }
  // An overflow faults on the guard page instead of writing over other memory.
  mprotect(stack_, page, PROT_NONE);
  stackBottom_ = static_cast<char*>(stack_) + page;
  MakeContext();
}

#ifdef DSKHUB_FIBER_OWN_SWITCH
void Fiber::MakeContext() {
  // Start is entered by a return, with the stack aligned as after a call.
  const auto top = reinterpret_cast<uintptr_t>(stackBottom_) + stackSize_;
  const uintptr_t frame = ((top - sizeof(FirstFrame)) & ~uintptr_t{15}) - 8;
  static_assert(offsetof(FirstFrame, start) % 16 == 8);
  auto* first = new (reinterpret_cast<void*>(frame)) FirstFrame;
  first->start = &Fiber::Start;
  stackPointer_ = first;
}
#else
void Fiber::MakeContext() {
  if (getcontext(&context_) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make a fiber's context");
  }
  context_.uc_stack.ss_sp = const_cast<void*>(stackBottom_);
  context_.uc_stack.ss_size = stackSize_;
  context_.uc_link = nullptr;
  makecontext(&context_, &Fiber::Start, 0);
}
#endif

Fiber::~Fiber() {
  if (stack_) munmap(stack_, mapped_);
}

void Fiber::Switch(Fiber& from, Fiber& to) {
  from.Enter(to, false);
}

void Fiber::Finish(Fiber& from, Fiber& to) {
  from.Enter(to, true);
  std::abort();  // a finished fiber was resumed
}

void Fiber::Start() {
  Fiber* self = entering;
  self->Arrived();
  self->entry_();
  std::abort();  // an entry must end with Finish()
}

void Fiber::Enter(Fiber& to, bool finishing) {
  entering = &to;
  leaving = this;
#ifdef DSKHUB_FIBER_ASAN
  // A finished fiber's fake frames are released; a live one's are kept for its return.
  __sanitizer_start_switch_fiber(finishing ? nullptr : &fakeStack_, to.stackBottom_, to.stackSize_);
#else
  (void)finishing;
#endif
#ifdef DSKHUB_FIBER_OWN_SWITCH
  dskhub_fiber_switch(&stackPointer_, to.stackPointer_);
#else
  if (swapcontext(&context_, &to.context_) != 0) std::abort();
#endif
  Arrived();
}

void Fiber::Arrived() {
#ifdef DSKHUB_FIBER_ASAN
  // Learns the stack of the fiber left behind: the thread's own is known only this way.
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fakeStack_, &bottom, &size);
  leaving->stackBottom_ = bottom;
  leaving->stackSize_ = size;
#endif
}

}  // namespace dskhub::pc
