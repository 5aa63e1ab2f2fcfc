// dskhub11 / dskhub10: the server program on a virtual PC bridged to this host. Parses the
// hosting options, serves the drives, opens the COM ports' endpoints, puts the terminal in
// raw mode, runs the program and puts everything back on every way out.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "host/endpoints.h"
#include "host/hosting_options.h"
#include "host/native_files.h"
#include "host/operation_log.h"
#include "host/operator_report.h"
#include "host/served_folder.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/wall_clock.h"
#include "link/edition.h"
#include "pc/dos/virtual_dos.h"
#include "pc/machine.h"
#include "tools/version.h"

namespace {

using namespace dskhub;

// The standard descriptors (the C runtime's on Windows too).
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

// Exit codes of the host side; the program's own paths end with 0.
constexpr int ExitUsage = 2;
constexpr int ExitMachineFault = 70;
// While the program waits for the C64 or a key, the host sleeps through timer ticks for up to
// this long (they are caught up when the wait ends) instead of waking 18.2 times a second.
constexpr pc::Duration InputIdleTickSlack = std::chrono::seconds(1);
// The same inside a command, while a byte waits for the line: the C64's next packet or status
// comes well within it, so a transfer wakes for the line alone, and a byte's time-out (a
// second at least) ends at most this late.
constexpr pc::Duration LineIdleTickSlack = std::chrono::milliseconds(100);

std::string programName = "dskhub";
// While the program runs, messages go out through its screen, which never waits for a reader.
host::TerminalScreen* messageScreen = nullptr;

// One line as it is on standard error; CR LF while the terminal may be in raw mode.
void SayLine(const std::string& text) {
  const std::string line = text + (host::IsTerminal(StandardError) ? "\r\n" : "\n");
  if (messageScreen) return messageScreen->Message(line);
  host::WriteFully(StandardError, {reinterpret_cast<const uint8_t*>(line.data()), line.size()});
}

// One message of the host's own on standard error.
void Say(const std::string& text) {
  SayLine(programName + ": " + text);
}

// "dskhub11 (dskhub 0.1.0), DOS program edition 1.1": the executable, the project's version
// and the edition of the program it runs.
std::string VersionLine() {
  const std::string edition = std::to_string(Edition);
  return "dskhub" + edition + " (dskhub " + std::string(ProjectVersion) +
         "), DOS program edition " + edition.substr(0, 1) + "." + edition.substr(1) + "\n";
}

std::vector<pc::dos::DriveMapping> Drives(const host::HostingOptions& options) {
  std::vector<pc::dos::DriveMapping> drives;
  if (options.drives.empty()) {
    drives.push_back({'C', std::filesystem::current_path(), false, ""});
    return drives;
  }
  for (const host::DriveOption& drive : options.drives)
    drives.push_back({drive.letter, host::ServedFolder(drive), drive.readOnly, drive.label,
                      drive.imagesAsFiles});
  return drives;
}

// The port the program's command line selects, read as the program reads it: "/c2" is COM2,
// "/?" only prints help.
std::optional<pc::ComPort> SelectedPort(const std::vector<std::string>& args) {
  const app::CommandLine line = app::ReadCommandLine(args);
  if (line.help) return std::nullopt;
  return line.com2 ? pc::ComPort::Com2 : pc::ComPort::Com1;
}

// The selected port and any port named on the command line are opened now, so that a wrong
// endpoint stops the start; a default device of a port the program does not use stays shut.
std::unique_ptr<host::HostLine> OpenPort(const host::Endpoint& endpoint, pc::ComPort port,
                                         std::optional<pc::ComPort> selected,
                                         const host::LineContext& context) {
  if (!endpoint.given && selected != port) return nullptr;
  return host::OpenEndpoint(endpoint, port == pc::ComPort::Com1 ? "COM1" : "COM2", context);
}

int Serve(const host::HostingOptions& options) {
  const std::vector<pc::dos::DriveMapping> drives = Drives(options);
  const bool screenIsTerminal = options.screen && host::IsTerminal(StandardOutput);
  // Before the ports, so that it outlives them and carries their last messages.
  host::TerminalScreen screen(options.screen ? StandardOutput : -1, screenIsTerminal,
                              StandardError);
  struct MessagesOnScreen {
    explicit MessagesOnScreen(host::TerminalScreen& screen) { messageScreen = &screen; }
    ~MessagesOnScreen() { messageScreen = nullptr; }
  } messagesOnScreen(screen);
  std::optional<host::LogOutput> logOutput;
  if (!options.log.empty()) logOutput.emplace(options.log, SayLine);
  host::WallClock clock;
  host::ClockWatcher watcher(clock);
  struct ScreenWaits {
    explicit ScreenWaits(host::TerminalScreen& screen, host::FdWatcher& watcher) : screen_(screen) {
      screen_.WaitWith(&watcher);
    }
    ~ScreenWaits() { screen_.WaitWith(nullptr); }
    host::TerminalScreen& screen_;
  } screenWaits(screen, watcher);
  const host::LineContext context{watcher, Say};
  const std::optional<pc::ComPort> selected = SelectedPort(options.programArgs);
  const std::unique_ptr<host::HostLine> com1 =
      OpenPort(options.com1, pc::ComPort::Com1, selected, context);
  const std::unique_ptr<host::HostLine> com2 =
      OpenPort(options.com2, pc::ComPort::Com2, selected, context);
  for (const pc::dos::DriveMapping& drive : drives)
    Say(host::DriveLine(drive.letter, drive.root, drive.readOnly, drive.label));

  // The keyboard is read only in the foreground: a read from the background stops the process.
  const bool keyboardIsTerminal = host::IsForegroundTerminal(StandardInput);
  host::TerminalGuard terminal(StandardInput);
  host::SignalBridge signals(clock);
  host::TerminalKeyboard keyboard(StandardInput, keyboardIsTerminal, watcher);
  host::TerminalBell bell(screen, screenIsTerminal);

  pc::dos::VirtualDos dos(host::NativeFiles(), drives);
  // Follows the program's line and DOS calls: for the log, and to tell that a stop waits.
  host::OperationLog operations(clock, logOutput
                                           ? [&](const std::string& line) { logOutput->Line(line); }
                                           : host::OperationLog::Writer());
  dos.SetObserver(&operations);
  if (host::HostLine* line = selected == pc::ComPort::Com2 ? com2.get() : com1.get())
    line->SetTap(&operations);
  keyboard.OnAsked([&] { operations.ProgramWaits(); });
  keyboard.OnSignalled([&] {
    if (operations.InCommand()) Say(host::StopWaitsNotice);
  });
  pc::Machine machine(clock, pc::MachineConfig{.inputIdleTickSlack = InputIdleTickSlack,
                                               .lineIdleTickSlack = LineIdleTickSlack});
  machine.AttachLine(pc::ComPort::Com1, com1.get());
  machine.AttachLine(pc::ComPort::Com2, com2.get());
  machine.AttachKeyboard(&keyboard);
  machine.AttachScreen(&screen);
  machine.AttachSpeaker(&bell);
  machine.InstallDos(&dos);

  const int exitCode = app::RunProgram(machine, options.programArgs);
  operations.Close();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  host::IgnoreTerminalStops();
  host::RestoreOnTerminate();
  if (argc > 0) programName = std::filesystem::path(argv[0]).filename().string();
  const host::ParsedOptions parsed = host::ParseHostingOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    Say(parsed.error + " (" + programName + " --help lists the options)");
    return ExitUsage;
  }
  if (parsed.options->help) {
    std::cout << host::HostingHelp(programName);
    return 0;
  }
  if (parsed.options->version) {
    std::cout << VersionLine();
    return 0;
  }
  try {
    return Serve(*parsed.options);
  } catch (const host::HostError& error) {
    Say(error.what());
    return ExitUsage;
  } catch (const pc::Fault& fault) {
    Say(std::string("the virtual PC stopped: ") + fault.what());
    return ExitMachineFault;
  } catch (const std::exception& error) {
    Say(std::string("stopped: ") + error.what());
    return ExitMachineFault;
  }
}
