#include "peer/loopback_port.h"

#include <algorithm>

namespace dskhub::peer {

LoopbackPair::LoopbackPair() {
  c64_.pair_ = this;
  c64_.other_ = &server_;
  server_.pair_ = this;
  server_.other_ = &c64_;
}

bool LoopbackPair::End::Write(std::span<const uint8_t> bytes) {
  if (pair_->closed_) return false;
  other_->inbox_.insert(other_->inbox_.end(), bytes.begin(), bytes.end());
  if (other_->onData_) other_->onData_();
  return true;
}

std::optional<uint8_t> LoopbackPair::End::Read(Duration timeout) {
  if (inbox_.empty()) {
    pair_->now_ += std::max(timeout, Duration::zero());
    return std::nullopt;
  }
  uint8_t byte = inbox_.front();
  inbox_.pop_front();
  return byte;
}

}  // namespace dskhub::peer
