// LoopbackPair: two in-memory Port ends for single-threaded tests. A write lands in the other
// end's inbox and calls its data hook, so a fake far end answers at once; a read from an empty
// inbox never blocks: it moves the pair's clock on by the timeout and reports a time-out.
#pragma once

#include <deque>
#include <functional>

#include "peer/port.h"

namespace dskhub::peer {

class LoopbackPair {
 public:
  class End : public Port {
   public:
    bool Write(std::span<const uint8_t> bytes) override;
    std::optional<uint8_t> Read(Duration timeout) override;
    Time Now() const override { return pair_->now_; }
    void SetCts(bool asserted) override { cts_ = asserted; }
    bool Closed() const override { return pair_->closed_; }

    // Called after bytes have landed in this end's inbox.
    void OnData(std::function<void()> hook) { onData_ = std::move(hook); }
    size_t Pending() const { return inbox_.size(); }
    // What this end last set with SetCts (true until set).
    bool Cts() const { return cts_; }

   private:
    friend class LoopbackPair;
    LoopbackPair* pair_ = nullptr;
    End* other_ = nullptr;
    std::deque<uint8_t> inbox_;
    std::function<void()> onData_;
    bool cts_ = true;
  };

  LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  End& c64() { return c64_; }
  End& server() { return server_; }
  Time Now() const { return now_; }
  // Both ends go away: writes fail, reads time out, Closed() reads true.
  void Close() { closed_ = true; }

 private:
  End c64_;
  End server_;
  Time now_{};
  bool closed_ = false;
};

}  // namespace dskhub::peer
