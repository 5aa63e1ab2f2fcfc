#include "host/operator_report.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstring>

#include "host/host_line.h"

namespace dskhub::host {
namespace {
// At the end of the run the log's reader gets this long to take what waits.
constexpr std::chrono::milliseconds LogDrainLimit{1000};
#ifdef _WIN32
constexpr int LogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY | O_NOINHERIT;
#else
constexpr int LogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC;
#endif
}  // namespace

std::string DriveLine(char letter, const std::filesystem::path& folder, bool readOnly,
                      const std::string& label) {
  std::string line = std::string(1, letter) + ": serves " + folder.string();
  std::string notes = readOnly ? "read-only" : "";
  if (!label.empty()) notes += (notes.empty() ? "" : ", ") + ("label " + label);
  return notes.empty() ? line : line + " (" + notes + ")";
}

LogOutput::LogOutput(const std::string& target,
                     std::function<void(const std::string&)> toStandardError)
    : toStandardError_(std::move(toStandardError)) {
  if (target == "-") return;
  file_.reset(::open(target.c_str(), LogOpenFlags, FileMode));
  if (!file_)
    throw HostError("cannot open the log file " + target + ": " + std::strerror(errno) +
                    "; give --log= a file you may write to, or --log=- for standard error");
  output_ = std::make_unique<BoundedOutput>(file_.get(), BacklogLimit, "log", "\n");
}

LogOutput::~LogOutput() {
  if (output_) output_->Drain(LogDrainLimit);
}

void LogOutput::Line(const std::string& line) {
  if (!output_) return toStandardError_(line);
  output_->Write(line + "\n");
}

}  // namespace dskhub::host
