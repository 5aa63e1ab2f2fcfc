// A watcher for the host tests that records what a host line or the keyboard asks of the wait
// (what to watch, when to end it) and reports what a test says the last wait saw.
#pragma once

#include <map>
#include <optional>

#include "host/fd.h"

namespace dskhub::host {

class RecordingWatcher : public FdWatcher {
 public:
  void Watch(int fd, short events) override { watched[fd] = events; }
  void Unwatch(int fd) override { watched.erase(fd); }
  void WakeAt(pc::Time at) override { wakeAt = at; }
  // What the last wait reported for every descriptor, once a test sets it.
  std::optional<Report> LastReport(int /*fd*/) const override { return report; }
  // Real time, once a test sets it apart from machine time.
  pc::Time FarEndTime(pc::Time now) const override { return realTime.value_or(now); }
  std::map<int, short> watched;
  pc::Time wakeAt = pc::Time::max();
  std::optional<Report> report;
  std::optional<pc::Time> realTime;
};

}  // namespace dskhub::host
