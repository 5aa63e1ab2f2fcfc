// dskpeer: drives a dskhub server from the C64's side over a device, a pty or TCP.
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "common/endpoint_text.h"
#include "peer/client.h"
#include "peer/listing.h"
#include "peer/stream_port.h"
#include "tools/dskpeer_cli.h"
#include "tools/dskpeer_progress.h"
#include "tools/dskpeer_system.h"

namespace dskhub::dskpeer {
namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

std::string LastPart(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The partial file of a load in progress, removed when the tool is stopped so that no stray
// file is left beside the target.
class PartialFile {
 public:
  static void Track(const std::string& path) {
    if (path.size() >= sizeof path_) return;
    std::memcpy(path_, path.c_str(), path.size() + 1);
    tracking_ = 1;
  }
  static void Forget() { tracking_ = 0; }
  // The stop's cleanup (system::OnStop).
  static void Remove() {
    if (tracking_) system::RemoveInCleanup(path_);
  }

 private:
  static inline char path_[PATH_MAX] = {};
  static inline volatile std::sig_atomic_t tracking_ = 0;
};

// The connection the commands of one run go over, and where a failing one came from.
struct Session {
  peer::C64Client& client;
  std::string origin;  // in front of a failure's message: "line 3: " in a script

  int Fail(std::string_view command, const peer::Error& error) const {
    std::cerr << "dskpeer: " << origin << command << " failed: " << error.Describe() << "\n";
    return ExitFailure;
  }
  int Fail(std::string_view command, const std::string& problem) const {
    return Fail(command, peer::Error{peer::ErrorKind::LocalFailure, problem});
  }
};

// Receives into a temporary file beside the target and gives it the target's name only
// when the load ended well, so no partial file is ever left under that name.
int RunLoad(Session& session, const Invocation& inv) {
  const std::string& name = inv.args[0];
  const std::string target = inv.args.size() > 1 ? inv.args[1] : LastPart(name);
  if (target.empty()) return session.Fail("load", "no file name to store into; give FILE");
  ProgressBar bar(std::nullopt, Terminal::StandardError());
  if (target == "-") {
    system::MakeBinary(stdout);
    auto loaded = session.client.LoadTo(
        name,
        [](std::span<const uint8_t> bytes) {
          return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
        },
        bar.Tracker());
    bar.Finish();
    if (!loaded) return session.Fail("load", loaded.error());
    return std::fflush(stdout) == 0 ? 0 : session.Fail("load", "cannot write standard output");
  }
  const system::NewFile made = system::CreateBeside(target);
  if (!made.file) return session.Fail("load", made.problem);
  const std::string& temp = made.path;
  FILE* file = made.file;
  PartialFile::Track(temp);
  auto loaded = session.client.LoadTo(
      name,
      [&](std::span<const uint8_t> bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      },
      bar.Tracker());
  bar.Finish();
  const bool closed = std::fclose(file) == 0;
  if (loaded && closed && system::Replace(temp, target)) {
    PartialFile::Forget();
    return 0;
  }
  std::remove(temp.c_str());
  PartialFile::Forget();
  if (!loaded) return session.Fail("load", loaded.error());
  return session.Fail("load", "cannot write " + target);
}

using system::SaveSource;

peer::DataSource ReadFrom(FILE* file) {
  return [file](std::span<uint8_t> buffer) -> std::optional<size_t> {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0 && std::ferror(file)) return std::nullopt;
    return n;
  };
}

// Loads the saved file back and compares it with the local file, read again from its start.
int VerifySave(Session& session, const std::string& path, const std::string& name,
               const SaveSource& source) {
  if (std::fseek(source.file, 0, SEEK_SET) != 0) {
    return session.Fail("save --verify",
                        "cannot read " + path + " again to compare: " + std::strerror(errno));
  }
  ProgressBar bar(source.size, Terminal::StandardError());
  auto verified = session.client.Verify(name, ReadFrom(source.file), bar.Tracker());
  bar.Finish();
  if (!verified) return session.Fail("save --verify", verified.error());
  std::cerr << "dskpeer: " << name << " on the server holds what " << path << " holds\n";
  return 0;
}

int RunSave(Session& session, const Invocation& inv) {
  const std::string& path = inv.args[0];
  const std::string name = inv.args.size() > 1 ? inv.args[1] : LastPart(path);
  const SaveSource source = system::OpenToSave(path);
  if (!source.file) return session.Fail("save", source.problem);
  if (inv.verify && !source.size) {
    std::fclose(source.file);
    return session.Fail("save", "--verify reads " + path + " twice, so it must be a plain file");
  }
  ProgressBar bar(source.size, Terminal::StandardError());
  auto saved = session.client.SaveFrom(name, ReadFrom(source.file), bar.Tracker());
  bar.Finish();
  const int result = !saved       ? session.Fail("save", saved.error())
                     : inv.verify ? VerifySave(session, path, name, source)
                                  : 0;
  std::fclose(source.file);
  return result;
}

int RunDir(Session& session) {
  auto image = session.client.DiskDirectory();
  if (!image) return session.Fail("dir", image.error());
  auto program = peer::ParseBasicProgram(image.value());
  if (!program) return session.Fail("dir", program.error());
  const auto style =
      system::TakesAnsi(stdout) ? peer::ControlStyle::Ansi : peer::ControlStyle::Braces;
  std::cout << peer::ListProgram(program.value(), style);
  return 0;
}

int RunLs(Session& session) {
  auto records = session.client.PcDirectory();
  if (!records) return session.Fail("ls", records.error());
  for (const peer::PcRecord& record : records.value()) std::cout << record.line << "\n";
  return 0;
}

int Report(const Session& session, std::string_view command, const peer::Result<>& result) {
  return result ? 0 : session.Fail(command, result.error());
}

int RunShell(Session& session, const Invocation& inv);

int Run(Session& session, const Invocation& inv) {
  switch (inv.command) {
    case Command::Load:
      return RunLoad(session, inv);
    case Command::Save:
      return RunSave(session, inv);
    case Command::Dir:
      return RunDir(session);
    case Command::Ls:
      return RunLs(session);
    case Command::Rm:
      return Report(session, "rm", session.client.Delete(inv.args[0]));
    case Command::Mv:
      return Report(session, "mv", session.client.Rename(inv.args[0], inv.args[1]));
    case Command::Pwd: {
      auto path = session.client.CurrentPath();
      if (!path) return session.Fail("pwd", path.error());
      std::cout << path.value() << "\n";
      return 0;
    }
    case Command::Cd:
      return Report(session, "cd", session.client.ChangeDir(inv.args[0]));
    case Command::Md:
      return Report(session, "md", session.client.MakeDir(inv.args[0]));
    case Command::Shell:
      return RunShell(session, inv);
  }
  return ExitFailure;
}

// The commands of standard input over the one connection, one a line. A script stops at the
// first that fails unless told to go on; on a terminal the shell prompts, and goes on after a
// failure, since the one who typed it reads the message. Fails when any command failed.
int RunShell(Session& session, const Invocation& inv) {
  const bool interactive = system::IsTerminal(stdin);
  std::optional<system::LineEditing> editing;
  if (interactive) editing.emplace();
  bool failed = false;
  std::string text;
  for (size_t number = 1;; ++number) {
    if (interactive) std::cerr << "dskpeer> " << std::flush;
    if (!std::getline(std::cin, text)) {
      if (interactive) std::cerr << "\n";
      break;
    }
    session.origin = interactive ? "" : "line " + std::to_string(number) + ": ";
    const ShellLine line = ParseShellLine(text);
    int outcome = 0;
    switch (line.action) {
      case ShellLine::Action::Nothing:
        break;
      case ShellLine::Action::Help:
        std::cout << ShellHelpText();
        break;
      case ShellLine::Action::Quit:
        return failed ? ExitFailure : 0;
      case ShellLine::Action::Wrong:
        std::cerr << "dskpeer: " << session.origin << line.problem << "\n";
        outcome = ExitFailure;
        break;
      case ShellLine::Action::Run:
        outcome = Run(session, line.invocation);
        break;
    }
    std::cout << std::flush;
    if (outcome == 0) continue;
    failed = true;
    if (!interactive && !inv.keepGoing) return ExitFailure;
  }
  return failed ? ExitFailure : 0;
}

int Main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == CommandLine::Action::Help) {
    std::cout << UsageText();
    return 0;
  }
  if (line.action == CommandLine::Action::Version) {
    std::cout << VersionText();
    return 0;
  }
  if (line.action == CommandLine::Action::Usage) {
    std::cerr << "dskpeer: " << line.problem << "\n" << UsageText();
    return ExitUsage;
  }
  const Invocation& inv = line.invocation;
  std::string problem;
  const std::optional<host::Endpoint> endpoint = host::ParseEndpoint(inv.endpoint, problem);
  if (!endpoint) {
    std::cerr << "dskpeer: " << problem << "\n" << UsageText();
    return ExitUsage;
  }
  peer::PortOptions options;
  options.pace = inv.pace;
  options.notice = [](const std::string& text) { std::cerr << "dskpeer: " << text << std::endl; };
  auto port = peer::OpenHostPort(*endpoint, options);
  if (!port) {
    std::cerr << "dskpeer: " << port.error().Describe() << "\n";
    return ExitFailure;
  }
  port.value()->SetCts(true);
  peer::C64Client client(*port.value(), peer::ClientOptions{inv.timeout});
  Session session{client, ""};
  return Run(session, inv);
}

}  // namespace
}  // namespace dskhub::dskpeer

int main(int argc, char** argv) {
  dskhub::dskpeer::system::OnStop(dskhub::dskpeer::PartialFile::Remove);
  return dskhub::dskpeer::Main(argc, argv);
}
