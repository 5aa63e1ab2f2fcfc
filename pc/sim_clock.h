// SimClock: deterministic machine time for tests. Participants (the program's thread, a
// scripted peer, ...) run one at a time; time moves only when all of them wait and then jumps
// to the earliest deadline, ties going to the participant listed first.
//
//   SimClock clock;                       // optional: SimClock clock(10s) sets the time limit
//   clock.Run({{"machine", [&] { ... }},  // one thread per participant; blocks until all end
//              {"c64", [&] { ... }}});    // and rethrows the first exception any of them threw
//
// Outside Run() the calling thread is the only participant: Spend() adds to the time and
// WaitUntil() jumps to its deadline. Spend() by a running participant advances time and hands
// over to any participant whose deadline has passed. Wake() ends the waits of the other
// participants at the current time. When no participant can run before the time limit, every
// participant is aborted and Run() throws SimTimeLimit, naming each one and what it waited for.
// Only the thread holding the turn may call Spend/WaitUntil/Wake/SetActivity.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace dskhub::pc {

// No participant could run before the simulated time limit; what() reports who waited for what.
class SimTimeLimit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown in the other participants when one of them failed or the time limit was reached.
class SimAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SimClock final : public Clock {
 public:
  struct Participant {
    std::string name;
    std::function<void()> body;
  };
  static constexpr Duration DefaultLimit = std::chrono::hours(2);

  explicit SimClock(Duration limit = DefaultLimit);
  ~SimClock() override;

  Time Now() const override { return Time(now_.load(std::memory_order_relaxed)); }
  Time Spend(Duration cost) override {
    const int64_t t = now_.load(std::memory_order_relaxed) + cost.count();
    now_.store(t, std::memory_order_relaxed);
    if (t < yieldAt_) return Time(t);
    SpendSlow();
    return Now();
  }
  bool WaitUntil(Time deadline) override;
  void Wake() override;

  void Run(std::vector<Participant> participants);
  // Limit on machine time, counted from power-on.
  void SetLimit(Duration limit);
  // What the calling participant is doing, shown in the time-limit report.
  void SetActivity(std::string what);

 private:
  struct Party;
  enum class State { Ready, Running, Done };

  void SpendSlow();
  void Body(Party& party);
  // Gives the turn to the participant with the earliest deadline; returns when `self` (null
  // for a finished participant) has the turn again. Called with mu_ held.
  void Schedule(std::unique_lock<std::mutex>& lock, Party* self, bool yielding = false);
  void Abort(std::exception_ptr why);
  // Wakes `party` to look at the turn again; TakeBaton() waits for that wake-up (without mu_).
  // AwaitTurn() returns once `self` holds the turn or the run was aborted; it is called with
  // mu_ held and returns with it held.
  static void Pass(Party& party);
  static void TakeBaton(Party& self);
  void AwaitTurn(std::unique_lock<std::mutex>& lock, Party& self);
  void ThrowIfAborted(Party& self);
  void UpdateYield();
  std::string Report() const;
  Party* Current() const;

  std::atomic<int64_t> now_{0};
  // The running participant must give up its turn once time reaches this (a deadline of
  // another participant, or the limit).
  int64_t yieldAt_;
  Time limit_;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Party>> parties_;
  Party* running_ = nullptr;
  bool inRun_ = false;
  bool aborted_ = false;
  std::exception_ptr failure_;
  std::string soloActivity_;
};

}  // namespace dskhub::pc
