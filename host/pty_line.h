// PtyLine: a COM port's cable as a new pseudo-terminal. The far end opens the slave side
// (its path is printed, and optionally symlinked); no modem lines, so CTS reads as asserted
// while a peer holds the slave open and as off when none does. At shutdown the peer gets a
// moment to read the last output before the master closes. A peer's open of the slave is
// told by inotify, so that a pty nobody holds open costs no wake-ups; where inotify is not to
// be had, the master is looked at every PeerCheckInterval.
#pragma once

#include <string>

#include "host/host_line.h"

namespace dskhub::host {

class PtyLine final : public HostLine {
 public:
  // Throws HostError when no pty can be made or the link cannot be placed.
  PtyLine(std::string name, LineContext context, std::string link = "");
  ~PtyLine() override;

  const std::string& slavePath() const { return slavePath_; }

 protected:
  void Reconnect(pc::Time now) override;
  pc::Duration RetryInterval() const override;
  void ServiceEndpoint(pc::Time now) override;
  std::string LostText() const override { return "the peer closed " + slavePath_; }
  // Closing the master hangs the slave up and discards what its reader has not read yet: at
  // shutdown the output counts as taken only once nothing waits on the slave.
  bool OutputTaken() override;

 private:
  UniqueFd OpenMaster();

  std::string link_;
  std::string slavePath_;
  UniqueFd master_;      // kept open for the whole run; the data descriptor is a copy
  UniqueFd slaveProbe_;  // at shutdown: the slave, to see whether its reader has read all
  UniqueFd opened_;      // inotify: the slave was opened (none where inotify failed)
  WatchedFd openedWatch_;
  ReportedReady openedReady_;
  int linkSlot_ = -1;
};

}  // namespace dskhub::host
