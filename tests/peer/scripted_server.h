// ScriptedServer: a fake server on the server end of a LoopbackPair, following a script of
// "expect these bytes from the C64" and "reply with these bytes" steps. Replies go out as soon
// as every expectation before them is met; a stray or missing byte is recorded, never thrown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "peer/codes.h"
#include "peer/loopback_port.h"
#include "peer/protocol.h"

namespace dskhub::peer::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline Bytes Status(uint8_t code) {
  return EncodeStatusPacket(code);
}
inline Bytes Data(std::span<const uint8_t> data, uint8_t type = 0) {
  return EncodeDataPacket(type, data);
}

class ScriptedServer {
 public:
  explicit ScriptedServer(LoopbackPair::End& end) : end_(end) {
    end_.OnData([this] { Consume(); });
  }

  ScriptedServer& Expect(Bytes bytes) { return Add(true, std::move(bytes)); }
  ScriptedServer& Reply(Bytes bytes) { return Add(false, std::move(bytes)); }
  // The server side of the attention handshake: the probe answered at once, then attention.
  ScriptedServer& Attention() {
    return Expect({ProbeByte}).Reply({0xAA}).Expect({AttentionByte}).Reply({0xEF});
  }

  // Empty when the C64 sent exactly what the script expects, up to its last step.
  std::string Mismatch() const {
    if (!mismatch_.empty()) return mismatch_;
    if (step_ < steps_.size()) return "script stopped at step " + std::to_string(step_);
    return "";
  }

 private:
  struct Step {
    bool expect = false;
    Bytes bytes;
  };

  ScriptedServer& Add(bool expect, Bytes bytes) {
    steps_.push_back(Step{expect, std::move(bytes)});
    return *this;
  }

  void Consume() {
    while (std::optional<uint8_t> byte = end_.Read(Duration::zero())) {
      if (!mismatch_.empty()) continue;
      if (step_ == steps_.size()) {
        mismatch_ = "unexpected byte " + HexByte(*byte) + " after the script";
        continue;
      }
      const Step& step = steps_[step_];
      if (step.bytes[matched_] != *byte) {
        mismatch_ = "step " + std::to_string(step_) + " byte " + std::to_string(matched_) +
                    ": expected " + HexByte(step.bytes[matched_]) + ", got " + HexByte(*byte);
        continue;
      }
      if (++matched_ == step.bytes.size()) {
        matched_ = 0;
        ++step_;
        SendReplies();
      }
    }
  }

  void SendReplies() {
    while (step_ < steps_.size() && !steps_[step_].expect) {
      (void)end_.Write(steps_[step_++].bytes);
    }
  }

  LoopbackPair::End& end_;
  std::vector<Step> steps_;
  size_t step_ = 0;
  size_t matched_ = 0;
  std::string mismatch_;
};

}  // namespace dskhub::peer::testing
