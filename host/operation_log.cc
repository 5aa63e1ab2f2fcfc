#include "host/operation_log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace dskhub::host {
namespace {

using Kind = pc::DosOperation::Kind;
using wire::Command;

// Commands whose argument begins with two characters the program drops.
constexpr size_t TrimmedPrefix = 2;
// The disk-style listing's packets around its entries: the title and the blocks line.
constexpr uint64_t ListingTitlePackets = 1;
constexpr uint64_t ListingFramePackets = 2;

constexpr uint16_t DosFileNotFound = 2;
constexpr uint16_t DosAccessDenied = 5;

bool Trimmed(Command code) {
  return code == Command::Delete || code == Command::Rename || code == Command::ChangeDir ||
         code == Command::MakeDir;
}

// The C64's letters as the program reads them (both cases of PETSCII to lower-case ASCII);
// a byte that is not printable shows as \xNN, so that a name cannot make lines of its own.
std::string NameFrom(const std::vector<uint8_t>& data, bool trimmed) {
  std::string name;
  for (size_t i = trimmed ? TrimmedPrefix : 0; i < data.size(); ++i) {
    uint8_t c = data[i];
    if (c >= 0x41 && c <= 0x5A) c = static_cast<uint8_t>(c + 0x20);
    if (c >= 0xC1 && c <= 0xDA) c = static_cast<uint8_t>((c & 0x7F) | 0x20);
    if (c >= 0x20 && c < 0x7F) {
      name += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      name += hex;
    }
  }
  return name;
}

// DOS names are the same in either letter case.
bool SamePath(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

std::string Seconds(pc::Duration took) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string Bytes(uint64_t n) {
  return Grouped(n) + (n == 1 ? " byte" : " bytes");
}

std::string Entries(uint64_t n) {
  return Grouped(n) + (n == 1 ? " entry" : " entries");
}

}  // namespace

std::string Grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string DosErrorText(uint16_t code) {
  switch (code) {
    case 0x02:
    case 0x12:
      return "no such file";
    case 0x03:
      return "no such folder";
    case 0x04:
      return "too many open files";
    case 0x05:
      return "access denied";
    case 0x0F:
      return "no such drive";
    case 0x10:
      return "it is the current folder";
    case 0x11:
      return "not on the same drive";
    case 0x50:
      return "it exists";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "DOS error %u", code);
      return text;
    }
  }
}

std::string OperationLog::LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // Windows' C library names the zone for %z: the offset is counted from the local time.
  ::localtime_s(&local, &now);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = static_cast<long>(::_mkgmtime(&local) - now) / 60;  // minutes east
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  std::string stamp = std::string(text) + zone;
#else
  ::localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string stamp = text;
#endif
  if (stamp.size() > 2) stamp.insert(stamp.size() - 2, ":");  // +0100 as +01:00
  return stamp;
}

OperationLog::OperationLog(const pc::Clock& clock, Writer write, Stamp stamp)
    : clock_(clock), write_(std::move(write)), stamp_(std::move(stamp)) {}

void OperationLog::Write(const std::string& stamp, const std::string& text) const {
  if (write_) write_(stamp + " " + text);
}

// --- The line ---

void OperationLog::Start(pc::Time at) {
  command_ = Job{};
  command_->start = at;
  commandPacket_ = true;
  fromC64_.Reset();
  fromProgram_.Reset();
}

void OperationLog::Received(uint8_t value, pc::Time) {
  if (!command_) return;  // the attention wait: every byte is answered, none is a packet
  const std::optional<wire::Packet> packet = fromC64_.Feed(value);
  if (!packet) return;
  if (commandPacket_) return TakeCommandPacket(*packet);
  FromC64(*packet);
}

void OperationLog::Sent(uint8_t value, pc::Time at) {
  // Waiting, the program answers every byte with its complement, the attention byte with EFh;
  // once a command has had its last packet, such an answer can only open the next one.
  if (!command_ || command_->closed) {
    if (value != wire::AttentionAnswer) return;
    if (command_) End(at);
    return Start(at);
  }
  if (const std::optional<wire::Packet> packet = fromProgram_.Feed(value)) FromProgram(*packet);
}

void OperationLog::TakeCommandPacket(const wire::Packet& packet) {
  Job& c = *command_;
  commandPacket_ = false;
  c.rawCode = packet.type;
  if (packet.damaged) {
    c.packetDamaged = true;  // the program answers StatusChecksumError and is done
    return;
  }
  if (packet.type < static_cast<uint8_t>(Command::Load) ||
      packet.type > static_cast<uint8_t>(Command::MakeDir)) {
    c.closed = true;  // the program sends nothing for a command it does not know
    return;
  }
  c.code = static_cast<Command>(packet.type);
  c.name = NameFrom(packet.data, Trimmed(*c.code));
}

void OperationLog::FromC64(const wire::Packet& packet) {
  Job& c = *command_;
  if (packet.damaged) {
    c.c64Damaged = true;
    return;
  }
  if (c.code == Command::Save) {
    if (packet.IsStatus()) {
      c.c64Status = packet.type;
      c.closed = true;
    } else {
      c.bytes += packet.data.size();
      ++c.packets;
    }
    return;
  }
  // Every other command's data goes to the C64, which answers each packet with StatusOk.
  if (packet.IsStatus() && packet.type == wire::StatusOk) {
    c.bytes += std::exchange(c.pending, 0);
    ++c.packets;
    return;
  }
  if (packet.IsStatus()) {
    c.c64Status = packet.type;
  } else {
    c.c64Data = true;
  }
  c.closed = true;
}

void OperationLog::FromProgram(const wire::Packet& packet) {
  Job& c = *command_;
  if (!packet.IsStatus()) {
    c.pending = packet.data.size();
    return;
  }
  c.programStatus = packet.type;
  const bool error = packet.type != wire::StatusOk;
  if (c.packetDamaged || !c.code) {
    c.closed = true;
    return;
  }
  switch (*c.code) {
    case Command::Save:
      c.closed = error;
      break;
    case Command::Load:
    case Command::PcListing:
    case Command::DiskListing:
    case Command::CurrentDir:
      c.closed = error;  // StatusEnd as well
      break;
    default:
      c.closed = true;
      break;
  }
}

void OperationLog::ProgramWaits() {
  commandPacket_ = false;
  if (command_) End(clock_.Now());
}

void OperationLog::Close() {
  ProgramWaits();
}

// --- The DOS ---

void OperationLog::Operation(const pc::DosOperation& op) {
  if (!command_) return;
  Job& c = *command_;
  if (op.error != 0) {
    c.failures.push_back(op);
    if (op.kind == Kind::Searched && c.listed.empty()) c.listed = op.path;
    return;
  }
  switch (op.kind) {
    case Kind::Opened:
    case Kind::Created:
    case Kind::Truncated:
      c.files[op.handle] = OpenFile{op.kind, op.path, op.bytes, 0, 0};
      break;
    case Kind::Read:
      if (auto f = c.files.find(op.handle); f != c.files.end()) f->second.read += op.bytes;
      break;
    case Kind::Written:
      if (auto f = c.files.find(op.handle); f != c.files.end()) f->second.written += op.bytes;
      break;
    case Kind::Closed:
      FileClosed(op.handle);
      break;
    case Kind::Deleted:
      Deleted(op);
      break;
    case Kind::Renamed:
      Renamed(op);
      break;
    case Kind::MadeDir:
      c.facts.push_back({Fact::Kind::MadeDir, stamp_(), op.path});
      break;
    case Kind::RemovedDir:
      c.facts.push_back({Fact::Kind::RemovedDir, stamp_(), op.path});
      break;
    case Kind::ChangedDir:
    case Kind::SelectedDrive:
    case Kind::ToldDir:
      c.currentDir = op.path;
      break;
    case Kind::Searched:
      if (c.listed.empty()) c.listed = op.path;
      break;
  }
}

void OperationLog::FileClosed(uint16_t handle) {
  Job& c = *command_;
  const auto f = c.files.find(handle);
  if (f == c.files.end()) return;
  const OpenFile& file = f->second;
  Fact fact{Fact::Kind::Read, stamp_(), file.path};
  fact.bytes = file.read;
  if (file.how == Kind::Created) {
    fact.kind = Fact::Kind::Created;
    fact.bytes = file.written;
  } else if (file.how == Kind::Truncated || file.written > 0) {
    fact.kind = Fact::Kind::Replaced;
    fact.bytes = file.written;
    fact.before = file.before;
  }
  c.facts.push_back(std::move(fact));
  c.files.erase(f);
}

// A save over an existing file works through a new entry beside it: the old file steps aside
// under another name, the new one takes its name, and the old one is deleted. A new entry
// deleted again was a save's that did not come through.
void OperationLog::Deleted(const pc::DosOperation& op) {
  Job& c = *command_;
  const auto created = [&](const std::string& path) {
    return std::find_if(c.facts.begin(), c.facts.end(), [&](const Fact& f) {
      return f.kind == Fact::Kind::Created && SamePath(f.path, path);
    });
  };
  if (const auto temporary = created(op.path); temporary != c.facts.end()) {
    c.facts.erase(temporary);
    c.droppedReceived = true;
    return;
  }
  const auto aside = std::find_if(c.facts.begin(), c.facts.end(), [&](const Fact& f) {
    return f.kind == Fact::Kind::Renamed && SamePath(f.newPath, op.path);
  });
  if (aside != c.facts.end()) {
    const std::string original = aside->path;
    if (const auto replacement = created(original); replacement != c.facts.end()) {
      replacement->kind = Fact::Kind::Replaced;
      replacement->before = op.bytes;
      replacement->stamp = stamp_();
      c.facts.erase(aside);
      return;
    }
  }
  c.facts.push_back({Fact::Kind::Deleted, stamp_(), op.path, "", op.bytes});
}

void OperationLog::Renamed(const pc::DosOperation& op) {
  Job& c = *command_;
  // An entry renamed once more: back to where it was, or on to a third name.
  const auto earlier = std::find_if(c.facts.begin(), c.facts.end(), [&](const Fact& f) {
    return f.kind == Fact::Kind::Renamed && SamePath(f.newPath, op.path);
  });
  if (earlier != c.facts.end()) {
    if (SamePath(earlier->path, op.newPath)) {
      c.facts.erase(earlier);
    } else {
      earlier->newPath = op.newPath;
    }
    return;
  }
  // A file made for this command takes its name.
  const auto created = std::find_if(c.facts.begin(), c.facts.end(), [&](const Fact& f) {
    return f.kind == Fact::Kind::Created && SamePath(f.path, op.path);
  });
  if (created != c.facts.end()) {
    created->path = op.newPath;
    return;
  }
  c.facts.push_back({Fact::Kind::Renamed, stamp_(), op.path, op.newPath});
}

// --- The lines ---

void OperationLog::End(pc::Time at) {
  Job c = std::move(*command_);
  command_.reset();
  commandPacket_ = false;
  if (!write_) return;
  for (const auto& [handle, file] : c.files) {
    (void)handle;
    c.facts.push_back({file.how == Kind::Created ? Fact::Kind::Created : Fact::Kind::Read, stamp_(),
                       file.path, "", file.how == Kind::Created ? file.written : file.read});
  }
  for (const Fact& f : c.facts) {
    std::string text;
    switch (f.kind) {
      case Fact::Kind::Read:
        text = "read " + f.path + ", " + Bytes(f.bytes);
        break;
      case Fact::Kind::Created:
        text = "created " + f.path + ", " + Bytes(f.bytes);
        break;
      case Fact::Kind::Replaced:
        text = "replaced " + f.path + ", " + Bytes(f.bytes) + " (was " + Bytes(f.before) + ")";
        break;
      case Fact::Kind::Deleted:
        text = "deleted " + f.path + ", " + Bytes(f.bytes);
        break;
      case Fact::Kind::Renamed:
        text = "renamed " + f.path + " to " + f.newPath;
        break;
      case Fact::Kind::MadeDir:
        text = "made folder " + f.path;
        break;
      case Fact::Kind::RemovedDir:
        text = "removed folder " + f.path;
        break;
    }
    Write(f.stamp, "  " + text);
  }
  Write(stamp_(), Outcome(c, at - c.start));
}

std::string OperationLog::Outcome(const Job& c, pc::Duration took) const {
  const std::string in = " in " + Seconds(took);
  if (c.packetDamaged) return "a command packet failed its check; the C64 was told so";
  if (!c.code) {
    if (c.rawCode == 0 && !c.closed) return "a command packet cut short: time-out";
    char code[8];
    std::snprintf(code, sizeof code, "%u", c.rawCode);
    return std::string("unknown command ") + code + " from the C64";
  }
  switch (*c.code) {
    case Command::Load:
      return LoadOutcome(c, in);
    case Command::Save:
      return SaveOutcome(c, in);
    case Command::PcListing:
    case Command::DiskListing:
      return ListingOutcome(c, in);
    case Command::CurrentDir:
      if (c.programStatus == wire::StatusEnd) return "current folder " + c.currentDir + " told";
      if (c.programStatus == wire::StatusDirError)
        return "current folder failed: " + DosReason(c, {Kind::ToldDir});
      return "current folder " + c.currentDir + " failed: " + LineReason(c);
    default:
      return ChangeOutcome(c);
  }
}

std::string OperationLog::LoadOutcome(const Job& c, const std::string& in) const {
  std::string read;
  for (const Fact& f : c.facts) {
    if (f.kind == Fact::Kind::Read) read = f.path;
  }
  if (c.programStatus == wire::StatusEnd) return "loaded " + read + ", " + Bytes(c.bytes) + in;
  std::string why;
  if (c.programStatus == wire::StatusOpenError) {
    why = DosReason(c, {Kind::Searched, Kind::Opened});
  } else if (c.programStatus == wire::StatusReadError) {
    why = "reading " + read + " failed";
  } else {
    why = LineReason(c);
  }
  return "load of " + c.name + " failed: " + why + " after " + Bytes(c.bytes);
}

std::string OperationLog::SaveOutcome(const Job& c, const std::string& in) const {
  const Fact* saved = nullptr;
  for (const Fact& f : c.facts) {
    if (f.kind == Fact::Kind::Created || f.kind == Fact::Kind::Replaced) saved = &f;
  }
  std::string why;
  if (c.programStatus == wire::StatusOpenError) {
    why = DosReason(c, {Kind::Searched, Kind::Opened});
    if (why.empty()) why = "the name cannot be written to";
    return "save of " + c.name + " failed: " + why;
  }
  if (c.programStatus == wire::StatusWriteError) {
    why = "the disk write failed";
  } else if (c.programStatus == wire::StatusChecksumError) {
    why = "a packet failed its check";
  } else if (c.c64Status == wire::StatusEnd) {
    if (saved && saved->bytes == c.bytes) {
      return "saved " + saved->path + ", " + Bytes(saved->bytes) + in;
    }
    why = saved ? "the disk took " + Grouped(saved->bytes) + " of them"
                : "the new file could not take the old one's place";
  } else {
    why = LineReason(c);
  }
  std::string line = "save of " + c.name + " failed: " + why + " after " + Bytes(c.bytes);
  if (c.droppedReceived && !saved) {
    line += "; the old file is kept";
  } else if (saved && saved->kind == Fact::Kind::Created) {
    line += "; " + saved->path + " keeps the " + Bytes(saved->bytes) + " that came";
  }
  return line;
}

std::string OperationLog::ListingOutcome(const Job& c, const std::string& in) const {
  const bool disk = c.code == Command::DiskListing;
  const std::string what = std::string(disk ? "disk" : "PC") + " listing of " +
                           (c.listed.empty() ? "the current folder" : c.listed);
  // The disk-style listing's title and blocks line are packets, not entries.
  const bool ended = c.programStatus == wire::StatusEnd;
  const uint64_t frame = !disk ? 0 : ended ? ListingFramePackets : ListingTitlePackets;
  const uint64_t entries = c.packets > frame ? c.packets - frame : 0;
  if (ended) return what + ": " + Entries(entries) + in;
  const std::string why =
      c.programStatus == wire::StatusReadError ? "reading the folder failed" : LineReason(c);
  return what + " failed: " + why + " after " + Entries(entries);
}

std::string OperationLog::ChangeOutcome(const Job& c) const {
  std::string verb;
  std::vector<Kind> kinds = {Kind::MadeDir};
  const bool drive = c.code == Command::ChangeDir && c.name.size() >= 2 && c.name[1] == ':';
  switch (*c.code) {
    case Command::Delete:
      verb = "delete";
      kinds = {Kind::Deleted};
      break;
    case Command::Rename:
      verb = "rename";
      kinds = {Kind::Renamed};
      break;
    case Command::ChangeDir:
      verb = drive ? "change drive" : "change folder";
      kinds = {Kind::ChangedDir, Kind::SelectedDrive};
      break;
    default:
      verb = "make folder";
      break;
  }
  const std::string asked = verb + " " + c.name;
  if (c.programStatus == wire::StatusOk) {
    if (c.code == Command::ChangeDir) return asked + ": done, now " + c.currentDir;
    return asked + ": done";
  }
  if (!c.programStatus) return asked + " failed: " + LineReason(c);
  std::string why = DosReason(c, kinds);
  if (c.code == Command::Delete) {
    // A name that is no file is tried as a folder: the folder's answer tells why.
    const bool folder = std::any_of(c.failures.begin(), c.failures.end(), [](const auto& f) {
      return f.kind == Kind::Deleted && f.error == DosAccessDenied;
    });
    const bool none = std::any_of(c.failures.begin(), c.failures.end(), [](const auto& f) {
      return f.kind == Kind::Deleted && f.error == DosFileNotFound;
    });
    if (none) {
      why = "no such file or folder";
    } else if (folder) {
      const std::string asFolder = DosReason(c, {Kind::RemovedDir});
      if (!asFolder.empty()) why = asFolder;
    }
  }
  if (why.empty()) why = "refused";
  return asked + " failed: " + why;
}

std::string OperationLog::DosReason(const Job& c, const std::vector<Kind>& kinds) const {
  for (auto f = c.failures.rbegin(); f != c.failures.rend(); ++f) {
    if (std::find(kinds.begin(), kinds.end(), f->kind) != kinds.end())
      return DosErrorText(f->error);
  }
  return "";
}

std::string OperationLog::LineReason(const Job& c) const {
  if (c.c64Status) return "the C64 answered " + wire::ShortStatusName(*c.c64Status);
  if (c.c64Data) return "the C64 answered with a data packet";
  if (c.c64Damaged) return "a packet from the C64 failed its check";
  return "time-out";
}

}  // namespace dskhub::host
