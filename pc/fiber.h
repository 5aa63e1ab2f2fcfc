// Fiber: a stack of its own and a saved execution context, so that several participants can
// take turns on one thread. A switch is a register swap instead of a sleep and a wake-up of
// another thread. The thread's own stack is a Fiber made with the default constructor.
//
//   Fiber caller;
//   Fiber worker([&] { ...; Fiber::Finish(worker, caller); });
//   Fiber::Switch(caller, worker);  // returns when someone switches back to `caller`
//
// A fiber's entry must never return: its last act is Finish(), a switch that never comes back.
// Only one thread may switch between a set of fibers.
//
// On x86-64 a switch saves the callee-saved registers and swaps stack pointers (a few
// nanoseconds); elsewhere, and where shadow stacks may be on, it is swapcontext(), which also
// makes two system calls for the signal mask.
#pragma once

#if defined(__x86_64__) && !defined(__CET__)
#define DSKHUB_FIBER_OWN_SWITCH 1
#else
#include <ucontext.h>
#endif

#include <cstddef>
#include <functional>

namespace dskhub::pc {

class Fiber {
 public:
  static constexpr size_t DefaultStackSize = size_t{8} << 20;  // a thread's usual stack

  // The calling thread's own stack, as a switch target.
  Fiber();
  // A new stack running `entry` at the first switch to it.
  explicit Fiber(std::function<void()> entry, size_t stackSize = DefaultStackSize);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Saves `from`, runs `to`; returns when a later switch resumes `from`.
  static void Switch(Fiber& from, Fiber& to);
  // Switches from `from` for the last time: `from` is never resumed again.
  [[noreturn]] static void Finish(Fiber& from, Fiber& to);

 private:
  static void Start();
  void MakeContext();
  void Enter(Fiber& to, bool finishing);
  void Arrived();

#ifdef DSKHUB_FIBER_OWN_SWITCH
  void* stackPointer_ = nullptr;  // saved while the fiber is not running
#else
  ucontext_t context_{};
#endif
  std::function<void()> entry_;
  void* stack_ = nullptr;  // the mapping, a guard page at its low end
  size_t mapped_ = 0;
  // The usable stack (for the address sanitizer's bookkeeping of switches).
  const void* stackBottom_ = nullptr;
  size_t stackSize_ = 0;
  void* fakeStack_ = nullptr;
};

}  // namespace dskhub::pc
