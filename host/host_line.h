// HostLine: the common part of every host endpoint behind a UART (serial device, pty, TCP):
// the data descriptor, framing, the received bytes waiting for the UART, the output queue,
// the lost/returning endpoint, and when to read and write (its WakePolicy). A lost endpoint reads
// as a silent line with CTS off until Reconnect() brings it back. Subclasses add how to open, and
// the modem lines where real.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/framing.h"
#include "host/fd.h"
#include "host/line_tap.h"
#include "host/wake_policy.h"
#include "pc/line.h"

namespace dskhub::host {

// A start-up failure of a host endpoint, in one plain line that says what to do.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LineContext {
  FdWatcher& watcher;
  // One-line reports of what happens to the endpoint (connected, lost, back); may be empty.
  std::function<void(const std::string&)> notice;
};

class HostLine : public pc::Line, private HeldOutput {
 public:
  // Received bytes held for the UART before the descriptor stops being read.
  static constexpr size_t ReceiveCapacity = 4096;
  // At shutdown the far end gets this long at most to take the last output (see CloseData).
  static constexpr std::chrono::milliseconds CloseWaitLimit{1000};
  // What a new connection's predecessor may still hand over at most (see Adopt).
  static constexpr size_t TakeoverReadLimit = size_t{8} << 20;

  HostLine(std::string name, LineContext context, Framing::Kind framing);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  bool PacedByHost() const override { return true; }
  void Configure(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  pc::ModemLines Modem() override;
  std::optional<pc::ReceivedByte> Take(pc::Time now) override;
  std::optional<pc::Time> NextArrival() override;
  void Send(uint8_t value, pc::Time now) override;
  size_t Unsent() override;
  void Service(pc::Time now) override;

  // `tap` (nullptr: none) sees the bytes from now on.
  void SetTap(LineTap* tap) { tap_ = tap; }
  bool connected() const { return static_cast<bool>(data_); }
  const std::string& name() const { return name_; }

 protected:
  // Tries to bring the endpoint back; calls Adopt() when it succeeds. Called while
  // disconnected, at most once per RetryInterval().
  virtual void Reconnect(pc::Time now) = 0;
  virtual pc::Duration RetryInterval() const;
  // The far end's lines while connected: by default its ip232 line state, or all up.
  virtual pc::ModemLines ConnectedModem(pc::Time now);
  // Bytes the kernel holds that have not gone out yet.
  virtual size_t KernelUnsent() { return 0; }
  // Whether the far end has taken what was written: by default once the kernel holds nothing
  // unsent (a socket's kernel goes on sending after the close).
  virtual bool OutputTaken() { return KernelUnsent() == 0; }
  virtual void ApplyFrame(uint16_t /*divisor*/, uint8_t /*lcr*/) {}
  virtual void ApplyModemControl(bool /*dtr*/, bool /*rts*/) {}
  // Endpoint work at every Service: accepting, timers.
  virtual void ServiceEndpoint(pc::Time /*now*/) {}
  // Called just before the data descriptor is closed, after its last output.
  virtual void BeforeClose() {}
  // The most the descriptor takes now; the kernel's own limit by default.
  virtual size_t WriteRoom() { return std::numeric_limits<size_t>::max(); }
  // `bytes` of output went to the descriptor.
  virtual void Wrote(size_t /*bytes*/) {}
  // Whether a poll for POLLOUT tells when refused output may be offered again; where it does
  // not, the endpoint's own timer wakes the machine for it.
  virtual bool PollShowsRoom() { return true; }
  // Called after output was offered to the kernel.
  virtual void AfterWrite(pc::Time /*now*/) {}
  // What the notice says when the far end goes away.
  virtual std::string LostText() const;
  // The data connection's reads and writes, through the descriptor by default. A device that
  // is no descriptor (a Windows COM port) does its own: then the descriptor only stands for
  // the connection, and WatchedData() names what a wait watches for it. `errors` gets the
  // line errors (pc::LineError*) of the last byte read, where the device tells them apart
  // from the bytes.
  virtual ReadOutcome ReadData(std::span<uint8_t> into, size_t& got, uint8_t& errors);
  virtual OutputQueue::Result WriteData(OutputQueue& output, size_t most);
  // What the watcher watches for the connection, -1 for nothing (the line then looks at every
  // service, woken by its own timer).
  virtual int WatchedData() const { return data_.get(); }

  // Takes `fd` as the data connection. What an earlier connection sent before it was replaced
  // still reaches the UART first, in order; its unsent output is dropped.
  void Adopt(UniqueFd fd);
  // Ends the data connection for good: writes the output that waits and gives the far end up
  // to CloseWaitLimit to take it, then BeforeClose() and close. ~HostLine calls it, but an
  // override is no longer reached from there: a class that overrides BeforeClose or
  // OutputTaken calls it in its own destructor.
  void CloseData();
  // The endpoint went away: the line goes silent with CTS off.
  void Lose(pc::Time now, const std::string& why);
  void Notice(const std::string& text) const;
  int dataFd() const { return data_.get(); }
  // The machine time of the last Service().
  pc::Time lastService() const { return lastService_; }
  FdWatcher& watcher() { return context_.watcher; }
  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }
  Framing& framing() { return framing_; }

 private:
  size_t ReadInput(pc::Time now);
  // `errors` go with the last of the bytes.
  void Decode(std::span<const uint8_t> bytes, uint8_t errors);
  // Reads what the connection still holds, beyond the receive capacity.
  void TakeRemainingInput();
  void WriteOut(pc::Time now);
  // Gathered output, just before the machine waits.
  void WriteHeld(pc::Time now) override;
  // Offers the output to the descriptor, as much as WriteRoom() allows.
  OutputQueue::Result Flush();
  // What the UART reads of the line may have changed (host input, the far end's lines).
  void Signal() const {
    InputChanged();
    ModemChanged();
  }
  void ClearOutput();
  void UpdateWatch();

  std::string name_;
  LineContext context_;
  Framing framing_;
  UniqueFd data_;
  bool socket_ = false;  // data_ is a socket: written with send(), never raising SIGPIPE
  WatchedFd watch_;
  std::deque<pc::ReceivedByte> received_;
  OutputQueue output_;
  size_t gathered_ = 0;          // bytes at the end of output_ not yet offered to the kernel
  std::vector<uint8_t> framed_;  // one byte as framing encodes it
  std::vector<pc::ReceivedByte> decoded_;  // one read's bytes as framing decodes them
  std::optional<bool> farLineUp_;
  WakePolicy policy_;
  pc::Time nextRetry_{};
  pc::Time lastService_{};
  uint16_t divisor_ = 1;
  uint8_t lcr_ = 0x03;
  bool dtr_ = false;
  bool rts_ = false;
  LineTap* tap_ = nullptr;
};

}  // namespace dskhub::host
