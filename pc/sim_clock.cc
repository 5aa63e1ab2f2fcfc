#include "pc/sim_clock.h"

#include <cstdio>
#include <thread>

namespace dskhub::pc {

struct SimClock::Party {
  std::string name;
  std::function<void()> body;
  State state = State::Ready;
  Time deadline{};  // while Ready: the earliest time it may run again
  std::string activity;
  // The turn is handed over through the party's own flag, signalled outside mu_, so a woken
  // thread never blocks again on mu_ held by the one that woke it.
  std::mutex batonMu;
  std::condition_variable baton;
  bool passed = false;
};

namespace {
constexpr Time Forever = Time::max();

thread_local void* currentParty = nullptr;

std::string FormatTime(Time t) {
  if (t == Forever) return "for ever";
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09lld s", static_cast<long long>(t.count() / 1000000000),
                static_cast<long long>(t.count() % 1000000000));
  return text;
}
}  // namespace

SimClock::SimClock(Duration limit) : yieldAt_(limit.count()), limit_(limit) {}

SimClock::~SimClock() = default;

SimClock::Party* SimClock::Current() const {
  for (const auto& party : parties_) {
    if (party.get() == currentParty) return party.get();
  }
  return nullptr;
}

void SimClock::SetLimit(Duration limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
  UpdateYield();
}

void SimClock::SetActivity(std::string what) {
  std::lock_guard lock(mu_);
  if (Party* self = Current()) {
    self->activity = std::move(what);
  } else {
    soloActivity_ = std::move(what);
  }
}

void SimClock::UpdateYield() {
  Time at = limit_;
  for (const auto& party : parties_) {
    if (party.get() != running_ && party->state == State::Ready) at = std::min(at, party->deadline);
  }
  yieldAt_ = at.count();
}

std::string SimClock::Report() const {
  std::string text = "simulated time limit of " + FormatTime(limit_) +
                     " reached; no participant can run before it (now " + FormatTime(Now()) + ")";
  auto describe = [&](const std::string& name, const std::string& state, const std::string& what) {
    text += "\n  " + name + ": " + state;
    if (!what.empty()) text += " (" + what + ")";
  };
  if (parties_.empty()) describe("test thread", "waiting", soloActivity_);
  for (const auto& party : parties_) {
    switch (party->state) {
      case State::Done:
        describe(party->name, "finished", "");
        break;
      case State::Running:
        describe(party->name, "running until " + FormatTime(party->deadline), party->activity);
        break;
      case State::Ready:
        describe(party->name, "waiting until " + FormatTime(party->deadline), party->activity);
        break;
    }
  }
  return text;
}

void SimClock::Abort(std::exception_ptr why) {
  if (!failure_) failure_ = why;
  aborted_ = true;
  for (const auto& party : parties_) Pass(*party);
}

void SimClock::Pass(Party& party) {
  {
    std::lock_guard baton(party.batonMu);
    party.passed = true;
  }
  party.baton.notify_one();
}

void SimClock::TakeBaton(Party& self) {
  std::unique_lock baton(self.batonMu);
  self.baton.wait(baton, [&] { return self.passed; });
  self.passed = false;
}

void SimClock::AwaitTurn(std::unique_lock<std::mutex>& lock, Party& self) {
  while (running_ != &self && !aborted_) {
    lock.unlock();
    TakeBaton(self);
    lock.lock();
  }
}

void SimClock::ThrowIfAborted(Party& self) {
  if (!aborted_) return;
  self.state = State::Done;
  throw SimAborted("participant " + self.name + " aborted: another participant failed");
}

void SimClock::Schedule(std::unique_lock<std::mutex>& lock, Party* self, bool yielding) {
  // Earliest deadline first, ties in listing order; a participant yielding from Spend() goes
  // after the others that are due at the same moment.
  Party* next = nullptr;
  for (const auto& party : parties_) {
    if (party->state != State::Ready) continue;
    if (!next || party->deadline < next->deadline ||
        (yielding && next == self && party->deadline == next->deadline))
      next = party.get();
  }
  if (!next) {  // everybody finished
    running_ = nullptr;
    return;
  }
  if (next->deadline > limit_) {
    SimTimeLimit limit(Report());
    Abort(std::make_exception_ptr(limit));
    if (self) {
      self->state = State::Done;
      throw limit;
    }
    return;
  }
  if (next->deadline.count() > now_.load(std::memory_order_relaxed))
    now_.store(next->deadline.count(), std::memory_order_relaxed);
  next->state = State::Running;
  running_ = next;
  UpdateYield();
  if (next == self) return;
  lock.unlock();
  Pass(*next);
  if (self) TakeBaton(*self);
  lock.lock();
  if (!self) return;
  AwaitTurn(lock, *self);
  ThrowIfAborted(*self);
}

void SimClock::SpendSlow() {
  std::unique_lock lock(mu_);
  Party* self = Current();
  if (Now() >= limit_) {
    SimTimeLimit limit(Report());
    if (!inRun_) throw limit;
    Abort(std::make_exception_ptr(limit));
    if (self) self->state = State::Done;
    throw limit;
  }
  if (!inRun_) {
    yieldAt_ = limit_.count();
    return;
  }
  if (!self) throw std::logic_error("SimClock used by a thread that is not a participant");
  self->state = State::Ready;
  self->deadline = Now();
  Schedule(lock, self, true);
}

bool SimClock::WaitUntil(Time deadline) {
  if (deadline <= Now()) return false;
  // Nobody else is due before the deadline (nor the limit): the turn would come straight
  // back, so time just moves on. yieldAt_ belongs to the turn holder, the only caller.
  if (deadline.count() < yieldAt_) {
    now_.store(deadline.count(), std::memory_order_relaxed);
    return false;
  }
  std::unique_lock lock(mu_);
  Party* self = Current();
  if (!inRun_) {
    if (deadline > limit_) throw SimTimeLimit(Report());
    now_.store(deadline.count(), std::memory_order_relaxed);
    return false;
  }
  if (!self) throw std::logic_error("SimClock used by a thread that is not a participant");
  self->state = State::Ready;
  self->deadline = deadline;
  Schedule(lock, self);
  return true;
}

void SimClock::Wake() {
  std::lock_guard lock(mu_);
  const Time now = Now();
  for (const auto& party : parties_) {
    if (party.get() != running_ && party->state == State::Ready && party->deadline > now)
      party->deadline = now;
  }
  UpdateYield();
}

void SimClock::Body(Party& party) {
  currentParty = &party;
  {
    std::unique_lock lock(mu_);
    AwaitTurn(lock, party);
    if (aborted_) {
      party.state = State::Done;
      currentParty = nullptr;
      return;
    }
  }
  std::exception_ptr failure;
  try {
    party.body();
  } catch (const SimAborted&) {
    // Another participant's failure is the one to report.
  } catch (...) {
    failure = std::current_exception();
  }
  std::unique_lock lock(mu_);
  party.state = State::Done;
  if (failure) Abort(failure);
  if (running_ == &party && !aborted_) Schedule(lock, nullptr);
  currentParty = nullptr;
}

void SimClock::Run(std::vector<Participant> participants) {
  {
    std::unique_lock lock(mu_);
    if (inRun_) throw std::logic_error("SimClock::Run is already running");
    parties_.clear();
    for (size_t i = 0; i < participants.size(); ++i) {  // listing order breaks ties
      auto party = std::make_unique<Party>();
      party->name = std::move(participants[i].name);
      party->body = std::move(participants[i].body);
      party->deadline = Now();
      parties_.push_back(std::move(party));
    }
    inRun_ = true;
    aborted_ = false;
    failure_ = nullptr;
  }
  std::vector<std::thread> threads;
  threads.reserve(parties_.size());
  for (const auto& party : parties_) threads.emplace_back([this, p = party.get()] { Body(*p); });
  {
    std::unique_lock lock(mu_);
    Schedule(lock, nullptr);
  }
  for (std::thread& thread : threads) thread.join();
  std::exception_ptr failure;
  {
    std::lock_guard lock(mu_);
    failure = failure_;
    parties_.clear();
    running_ = nullptr;
    inRun_ = false;
    failure_ = nullptr;
    aborted_ = false;
    UpdateYield();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dskhub::pc
