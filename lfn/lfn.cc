#include "lfn/lfn.h"

namespace dskhub::lfn {
namespace {

constexpr uint8_t DosInterrupt = 0x21;
constexpr uint16_t NameCopySize = 1 + ShortString::MaxLength;  // length byte and characters
constexpr size_t CurrentDirMax = 64;
constexpr uint8_t CaseBit = 0x20;

// Register values of each call.
constexpr uint16_t FnOpenCreate = 0x716C;
constexpr uint16_t FnFindFirst = 0x714E;
constexpr uint16_t FnFindNext = 0x714F;
constexpr uint16_t FnFindClose = 0x71A1;
constexpr uint16_t FnDelete = 0x7141;
constexpr uint16_t FnRenameLong = 0x7156;
constexpr uint16_t FnChangeDir = 0x713B;
constexpr uint16_t FnMakeDir = 0x7139;
constexpr uint16_t FnRemoveDir = 0x713A;
constexpr uint16_t FnRead = 0x3F00;
constexpr uint16_t FnWrite = 0x4000;
constexpr uint16_t FnClose = 0x3E00;
constexpr uint16_t FnRename = 0x5600;
constexpr uint16_t FnGetCurrentDir = 0x4700;
constexpr uint16_t FnSelectDisk = 0x0E00;
constexpr uint16_t FnGetCurrentDrive = 0x1900;
constexpr uint16_t CreateAccess = 0x0011;  // write-only, others denied reading and writing
constexpr uint16_t CreateAction = 0x0012;  // truncate an existing file, create a missing one
constexpr uint16_t OpenAccess = 0x0024;    // read-only, access date kept, others denied writing
constexpr uint16_t OpenAction = 0x0001;    // open an existing file only
constexpr uint16_t NormalAttributes = 0x0000;
constexpr uint16_t DosDateTimeFormat = 0x0001;
constexpr uint16_t NoWildcards = 0x0000;

uint8_t UpperAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? c & ~CaseBit : c;
}

}  // namespace

LfnServices::LfnServices(pc::Machine& machine)
    : machine_(machine),
      findArea_(machine.ReserveStatic(FindAreaSize)),
      nameCopy_(machine.ReserveStatic(NameCopySize)),
      secondNameCopy_(machine.ReserveStatic(NameCopySize)) {}

bool LfnServices::PlaceName(const ShortString& name, pc::FarPtr area, pc::FarPtr* at) {
  pc::Memory& m = machine_.memory();
  m.Write8(area, static_cast<uint8_t>(name.length()));
  m.WriteBlock(area + 1, {reinterpret_cast<const uint8_t*>(name.view().data()), name.length()});
  *at = area + 1;
  if (name.length() == ShortString::MaxLength) return false;
  m.Write8(area + static_cast<uint16_t>(1 + name.length()), 0);
  return true;
}

void LfnServices::Call(pc::Registers& regs) {
  machine_.Int(DosInterrupt, regs);
  dosResult_.dosFailed = regs.cf ? 1 : 0;
  if (regs.cf) dosResult_.dosError = regs.ax;
}

void LfnServices::CallWithNames(pc::Registers& regs, bool namesPlaced) {
  if (namesPlaced) return Call(regs);
  // DOS is never handed an unterminated name.
  regs.Fail(ErrorNameTooLong);
  dosResult_.dosFailed = 1;
  dosResult_.dosError = ErrorNameTooLong;
}

uint16_t LfnServices::ResultOrZero(const pc::Registers& regs) const {
  return regs.cf ? 0 : regs.ax;
}

uint16_t LfnServices::OpenCall(const ShortString& name, uint16_t access, uint16_t action) {
  pc::Registers r;
  pc::FarPtr at;
  const bool placed = PlaceName(name, nameCopy_, &at);
  r.ax = FnOpenCreate;
  r.bx = access;
  r.cx = NormalAttributes;
  r.dx = action;
  r.ds = at.segment;
  r.si = at.offset;
  CallWithNames(r, placed);
  return ResultOrZero(r);
}

void LfnServices::NameCall(pc::Registers r, const ShortString& name) {
  pc::FarPtr at;
  const bool placed = PlaceName(name, nameCopy_, &at);
  r.ds = at.segment;
  r.dx = at.offset;
  CallWithNames(r, placed);
}

void LfnServices::RenameCall(uint16_t function, const ShortString& oldName,
                             const ShortString& newName) {
  pc::Registers r;
  pc::FarPtr from, to;
  const bool oldPlaced = PlaceName(oldName, nameCopy_, &from);
  const bool newPlaced = PlaceName(newName, secondNameCopy_, &to);
  r.ax = function;
  r.ds = from.segment;
  r.dx = from.offset;
  r.es = to.segment;
  r.di = to.offset;
  CallWithNames(r, oldPlaced && newPlaced);
}

uint16_t LfnServices::LfnCreate(ShortString name) {
  return OpenCall(name, CreateAccess, CreateAction);
}

uint16_t LfnServices::LfnOpen(ShortString name) {
  return OpenCall(name, OpenAccess, OpenAction);
}

uint16_t LfnServices::LfnFindFirst(ShortString pattern, uint8_t allowedAttributes,
                                   pc::FarPtr findData) {
  pc::Registers r;
  pc::FarPtr at;
  const bool placed = PlaceName(pattern, nameCopy_, &at);
  r.ax = FnFindFirst;
  r.set_cl(allowedAttributes);
  r.set_ch(0);
  r.si = DosDateTimeFormat;
  r.ds = at.segment;
  r.dx = at.offset;
  r.es = findData.segment;
  r.di = findData.offset;
  CallWithNames(r, placed);
  return r.ax;  // the handle, or the error code after a failure
}

void LfnServices::LfnFindNext(uint16_t handle, pc::FarPtr findData) {
  pc::Registers r;
  r.ax = FnFindNext;
  r.bx = handle;
  r.si = DosDateTimeFormat;
  r.es = findData.segment;
  r.di = findData.offset;
  Call(r);
}

void LfnServices::LfnFindClose(uint16_t handle) {
  pc::Registers r;
  r.ax = FnFindClose;
  r.bx = handle;
  Call(r);
}

ShortString LfnServices::ReadRecordName(pc::FarPtr at, uint16_t size) const {
  const std::string text = machine_.memory().ReadCString(at, size);
  ShortString name;
  for (char c : text) name.Append(static_cast<char>(UpperAscii(static_cast<uint8_t>(c))));
  return name;
}

FindEntry LfnServices::ReadFindEntry(pc::FarPtr findData) const {
  const pc::Memory& m = machine_.memory();
  FindEntry e;
  e.attributes = m.Read8(findData + FindData::Attributes);
  e.size = static_cast<int32_t>(m.Read32(findData + FindData::SizeLow));
  e.name = ReadRecordName(findData + FindData::LongName, FindData::LongNameSize);
  if (e.name.length() > MaxShownLongName) {
    e.name = ReadRecordName(findData + FindData::ShortName, FindData::ShortNameSize);
  }
  return e;
}

uint16_t LfnServices::DosRead(uint16_t handle, pc::FarPtr buffer, uint16_t count) {
  return Transfer(FnRead, handle, buffer, count);
}

uint16_t LfnServices::DosWrite(uint16_t handle, pc::FarPtr buffer, uint16_t count) {
  return Transfer(FnWrite, handle, buffer, count);
}

// Read and write share their register set: BX handle, CX count, DS:DX buffer.
uint16_t LfnServices::Transfer(uint16_t function, uint16_t handle, pc::FarPtr buffer,
                               uint16_t count) {
  pc::Registers r;
  r.ax = function;
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.segment;
  r.dx = buffer.offset;
  Call(r);
  return ResultOrZero(r);
}

void LfnServices::DosClose(uint16_t handle) {
  pc::Registers r;
  r.ax = FnClose;
  r.bx = handle;
  Call(r);
}

void LfnServices::LfnDelete(ShortString name) {
  pc::Registers r;
  r.ax = FnDelete;
  r.set_cl(0);
  r.set_ch(0);
  r.si = NoWildcards;
  NameCall(r, name);
}

void LfnServices::DosRename(ShortString oldName, ShortString newName) {
  RenameCall(FnRename, oldName, newName);
}

void LfnServices::LfnRename(ShortString oldName, ShortString newName) {
  RenameCall(FnRenameLong, oldName, newName);
}

void LfnServices::DosGetCurrentDir(uint8_t drive, ShortString& path) {
  // DOS writes into the path's own character area, here the name copy.
  pc::FarPtr at;
  PlaceName(path, nameCopy_, &at);
  pc::Registers r;
  r.ax = FnGetCurrentDir;
  r.set_dl(drive);
  r.ds = at.segment;
  r.si = at.offset;
  Call(r);
  path = ShortString(machine_.memory().ReadCString(at, CurrentDirMax));
}

void LfnServices::LfnChangeDir(ShortString name) {
  if (name.empty()) name = ShortString("\\");  // the root of the current drive
  pc::Registers r;
  r.ax = FnChangeDir;
  NameCall(r, name);
}

void LfnServices::LfnMakeDir(ShortString name) {
  pc::Registers r;
  r.ax = FnMakeDir;
  NameCall(r, name);
}

void LfnServices::LfnRemoveDir(ShortString name) {
  pc::Registers r;
  r.ax = FnRemoveDir;
  NameCall(r, name);
}

uint8_t LfnServices::DosSelectDrive(uint8_t drive) {
  pc::Registers r;
  r.ax = FnSelectDisk;
  r.set_dl(drive);
  Call(r);
  return r.cf ? 0 : r.al();
}

uint8_t LfnServices::DosGetCurrentDrive() {
  pc::Registers r;
  r.ax = FnGetCurrentDrive;
  Call(r);
  return r.al();
}

}  // namespace dskhub::lfn
