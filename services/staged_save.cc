#include "services/staged_save.h"

#include <cctype>
#include <string>

#include "services/entry_attributes.h"
#include "services/names.h"

namespace dskhub::services {
namespace {

constexpr uint8_t AnyEntry = 0x3F;  // find mask: every attribute allowed
constexpr uint8_t NotWritable = AttrReadOnly | AttrVolumeLabel | AttrDirectory;
constexpr uint16_t ErrorFileNotFound = 2;
constexpr uint16_t ErrorNoMoreFiles = 18;
constexpr int TemporaryNames = 100;  // DSKHUB00.$$$ to DSKHUB99.$$$

bool IsNoMatch(uint16_t error) {
  return error == ErrorNoMoreFiles || error == ErrorFileNotFound;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

ShortString TemporaryName(std::string_view directory, int number) {
  ShortString name(directory);
  name.Append("DSKHUB");
  name.Append(static_cast<char>('0' + number / 10));
  name.Append(static_cast<char>('0' + number % 10));
  name.Append(".$$$");
  return name;
}

}  // namespace

bool StagedSave::Exists(const ShortString& name) {
  const uint16_t search = dos_.LfnFindFirst(name, AnyEntry, dos_.findArea());
  if (dos_.dosFailed()) return false;
  dos_.LfnFindClose(search);
  return true;
}

ShortString StagedSave::FreeName() {
  const std::string_view directory = names::DirectoryPart(target_);
  for (int number = 0; number < TemporaryNames; ++number) {
    ShortString name = TemporaryName(directory, number);
    // A name DOS cannot take whole (no room for its terminator) is no free name.
    if (name.length() == ShortString::MaxLength) break;
    if (SameName(name.view(), target_.view())) continue;
    if (!Exists(name) && IsNoMatch(dos_.dosError())) return name;
  }
  return {};
}

ShortString StagedSave::ExistingName() const {
  const std::string longName =
      memory_.ReadCString(dos_.findArea() + lfn::FindData::LongName, lfn::FindData::LongNameSize);
  const std::string_view directory = names::DirectoryPart(target_);
  if (longName.empty() || directory.size() + longName.size() >= ShortString::MaxLength) {
    return target_;
  }
  return ShortString(directory) + longName;
}

uint16_t StagedSave::CreateFile(const ShortString& name) {
  const uint16_t handle = dos_.LfnCreate(name);
  return dos_.dosFailed() ? 0 : handle;
}

uint16_t StagedSave::Create(const ShortString& target) {
  target_ = target;
  if (target.empty() || names::HasWildcard(target)) return 0;
  replacing_ = Exists(target);
  if (!replacing_) {
    // Only a search that found no entry proves the name new: any other failure leaves it
    // unknown, and creating it could then empty a file that exists.
    if (!IsNoMatch(dos_.dosError())) return 0;
    return CreateFile(target);
  }
  if (dos_.ReadFindEntry(dos_.findArea()).attributes & NotWritable) return 0;
  target_ = ExistingName();
  temporary_ = FreeName();
  if (temporary_.empty()) return 0;
  return CreateFile(temporary_);
}

bool StagedSave::Rename(const ShortString& from, const ShortString& to) {
  dos_.LfnRename(from, to);
  return !dos_.dosFailed();
}

bool StagedSave::PutInPlace() {
  // The old file steps aside under a free name until the new one holds the target's name.
  const ShortString aside = FreeName();
  if (aside.empty() || !Rename(target_, aside)) return false;
  if (!Rename(temporary_, target_)) {
    Rename(aside, target_);
    return false;
  }
  dos_.LfnDelete(aside);
  return true;
}

bool StagedSave::Finish(bool complete) {
  if (!replacing_) return true;
  const bool placed = complete && PutInPlace();
  if (!placed) dos_.LfnDelete(temporary_);
  return placed || !complete;
}

}  // namespace dskhub::services
