/*
 * Turns a test's strings and numbers into an INT 21h call and the results back into C++ values. A
 * call helper writes names or data to fixed areas of memory_, fills a register set to point at
 * them and passes it to Call, which runs it on the one VirtualDos that Dos() keeps. Results come
 * from the returned registers or, for reads, directory queries and searches, from those same
 * areas, so they must be taken before a later call overwrites them. Drives have to be mapped
 * before the first call, since that call builds the VirtualDos.
 */
#include "tests/dos/dos_fixture.h"

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <fstream>
#include <functional>
#include <sstream>

#include "host/native_files.h"
#include "pc/dos/dos_codes.h"
#include "pc/dos/search_table.h"

namespace dskhub::pc::dos::testing {

#ifdef __linux__
namespace {

constexpr uint32_t PermissionOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);  // both in the first word

// This thread's capability sets, changed by `change` when it returns true.
bool ChangeCapabilities(const std::function<bool(__user_cap_data_struct&)>& change) {
  // Pid 0 means the calling thread, so other threads keep their capabilities.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // The order matters: when the sets can't be read or `change` declines, nothing is written back.
  if (syscall(SYS_capget, &header, data) != 0 || !change(data[0])) return false;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

PermissionBitsApply::PermissionBitsApply() {
  uint32_t taken = 0;
  const bool changed = ChangeCapabilities([&](__user_cap_data_struct& first) {
    taken = first.effective & PermissionOverrides;
    // Only the effective set loses the bits. They stay permitted, which is what lets the
    // destructor raise them again.
    first.effective &= ~PermissionOverrides;
    return taken != 0;
  });
  // Set only after a successful change, so the destructor never raises a capability that was not
  // taken here.
  if (changed) dropped_ = taken;
}

PermissionBitsApply::~PermissionBitsApply() {
  if (dropped_ == 0) return;
  ChangeCapabilities([this](__user_cap_data_struct& first) {
    first.effective |= dropped_;
    return true;
  });
}
#else
// Elsewhere no capability passes over the permission bits, or the read-only attribute.
PermissionBitsApply::PermissionBitsApply() = default;
PermissionBitsApply::~PermissionBitsApply() = default;
#endif

std::filesystem::path HostPath(const std::string& text) {
#ifdef _WIN32
  // Going through char8_t makes the path read the bytes as UTF-8; plain char would be read in the
  // system's code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return text;
#endif
}

void SetWriteTime(const std::filesystem::path& path, std::time_t when) {
#ifdef _WIN32
  // The C library's utime opens no folder on Windows.
  const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  // FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before the Unix epoch. A
  // `when` of 0 gives 116444736000000000, split below into high 0x019DB1DE and low 0xD53E8000.
  const uint64_t units = (static_cast<uint64_t>(when) + 11644473600ULL) * 10000000ULL;
  const FILETIME t{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, &t, &t)) << path;
  CloseHandle(h);
#else
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
#endif
}

std::vector<std::string> Listing::LongNames() const {
  std::vector<std::string> out;
  for (const Found& f : entries) out.push_back(f.longName);
  return out;
}

void DosFixture::SetUp() {
  std::filesystem::create_directory(root_);
  drives_ = {DriveMapping{'C', root_, false, ""}};
}

void DosFixture::MakeFile(const std::string& relative, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is on the host before
  // the next DOS call. Binary mode keeps line ends as given.
  std::ofstream(Host(relative), std::ios::binary) << content;
}

void DosFixture::MakeDir(const std::string& relative) {
  std::filesystem::create_directories(Host(relative));
}

void DosFixture::MakeReadOnly(const std::string& relative) {
  using std::filesystem::perms;
  std::filesystem::permissions(Host(relative),
                               perms::owner_read | perms::group_read | perms::others_read);
}

std::string DosFixture::Content(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::stringstream s;
  // A missing file and an empty one both give "".
  s << in.rdbuf();
  return s.str();
}

bool DosFixture::Exists(const std::string& relative) const {
  std::error_code ignored;
  // The link itself is examined, not its target, so a dangling link counts as existing. A failed
  // lookup gives false instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(Host(relative), ignored));
}

VirtualDos& DosFixture::Dos() {
  // After a test resets dos_, the next call builds a new VirtualDos from the current drives_, with
  // no handles carried over.
  if (!dos_) dos_ = std::make_unique<VirtualDos>(host::NativeFiles(), drives_);
  return *dos_;
}

Outcome DosFixture::Call(Registers r) {
  EXPECT_TRUE(Dos().Int21(r, memory_)) << "function " << std::hex << r.ax;
  // AX is an error code only when carry is set. An open that returns handle 5 has carry clear, so
  // error is 0 and regs.ax is 5.
  return {static_cast<uint16_t>(r.cf ? r.ax : 0), r};
}

Outcome DosFixture::NameCall(uint16_t ax, const std::string& name, Registers r) {
  memory_.WriteCString(NameArea, name);
  // AX, DS and DX of the given set are overwritten; the others pass through, which is how a test
  // sets SI for a delete.
  r.ax = ax;
  r.ds = NameArea.segment;
  r.dx = NameArea.offset;
  return Call(r);
}

Outcome DosFixture::Open(const std::string& name, uint16_t bx, uint16_t dx, uint16_t cx) {
  Registers r;
  r.bx = bx;
  r.cx = cx;
  memory_.WriteCString(NameArea, name);
  r.ax = fn::LfnOpenCreate;
  r.ds = NameArea.segment;
  // The name goes in SI here because DX carries the action.
  r.si = NameArea.offset;
  r.dx = dx;
  return Call(r);
}

Outcome DosFixture::Rename(uint16_t ax, const std::string& from, const std::string& to) {
  memory_.WriteCString(NameArea, from);
  // The second area starts 0x200 bytes after the first, so `from` can hold 511 bytes and its
  // terminator before the two overlap.
  memory_.WriteCString(SecondNameArea, to);
  Registers r;
  r.ax = ax;
  r.ds = NameArea.segment;
  r.dx = NameArea.offset;
  r.es = SecondNameArea.segment;
  r.di = SecondNameArea.offset;
  return Call(r);
}

Outcome DosFixture::ReadFile(uint16_t handle, uint16_t count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.ds = DataArea.segment;
  r.dx = DataArea.offset;
  return Call(r);
}

Outcome DosFixture::WriteFile(uint16_t handle, const std::string& data) {
  memory_.WriteBlock(DataArea, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  // The count has 16 bits, so data must stay below 65536 bytes: that size would become 0, the
  // request that sets the file's length to its position.
  r.cx = static_cast<uint16_t>(data.size());
  r.ds = DataArea.segment;
  r.dx = DataArea.offset;
  return Call(r);
}

Outcome DosFixture::CloseFile(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return Call(r);
}

std::string DosFixture::CurrentDir(uint8_t drive) {
  Registers r;
  r.ax = 0x4700;
  r.set_dl(drive);
  r.ds = NameArea.segment;
  r.si = NameArea.offset;
  // Overwrites any name left by an earlier call, so an old string can't pass for the answer.
  memory_.Fill(NameArea, 64, 0xFF);
  const Outcome o = Call(r);
  if (o.error != 0) return "error " + std::to_string(o.error);
  return memory_.ReadCString(NameArea, 64);
}

Listing DosFixture::Find(const std::string& pattern, uint8_t allowed, uint8_t required) {
  const auto decode = [this] {
    Found f;
    f.attributes = static_cast<uint8_t>(memory_.Read32(RecordArea + findrecord::Attributes));
    // Widened before the shift, as a 32-bit value can't be shifted by 32. High 1 and low 0 give
    // 4294967296.
    f.size = (uint64_t{memory_.Read32(RecordArea + findrecord::SizeHigh)} << 32) |
             memory_.Read32(RecordArea + findrecord::SizeLow);
    f.longName = memory_.ReadCString(RecordArea + findrecord::LongName, 260);
    f.shortName = memory_.ReadCString(RecordArea + findrecord::ShortName, 14);
    return f;
  };
  memory_.WriteCString(NameArea, pattern);
  Registers r;
  r.ax = fn::LfnFindFirst;
  r.set_cl(allowed);
  r.set_ch(required);
  r.si = findrecord::DosTimeFormat;
  r.ds = NameArea.segment;
  r.dx = NameArea.offset;
  r.es = RecordArea.segment;
  r.di = RecordArea.offset;
  Outcome o = Call(r);
  Listing listing{o.error, {}, {}};
  // A failed find first leaves no search handle to close.
  if (o.error != 0) return listing;
  const uint16_t handle = o.regs.ax;
  for (;;) {
    // Each record is decoded before the next call reuses RecordArea. Call works on a copy of r, so
    // ES:DI and SI still hold for every find next.
    listing.entries.push_back(decode());
    listing.conversion.push_back(o.regs.cx);
    r.ax = fn::LfnFindNext;
    r.bx = handle;
    o = Call(r);
    if (o.error != 0) break;
  }
  // The loop ends on any error, but only running out of entries is expected. listing.error keeps
  // the find first result, 0 here.
  EXPECT_EQ(o.error, error::NoMoreFiles);
  r.ax = fn::LfnFindClose;
  r.bx = handle;
  EXPECT_EQ(Call(r).error, 0);
  return listing;
}

}  // namespace dskhub::pc::dos::testing
