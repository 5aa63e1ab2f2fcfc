#include "pc/dos/image_folders.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "pc/dos/name_rules.h"

namespace dskhub::pc::dos {
namespace {

// A tape container larger than this is not read (a disk image is far smaller).
constexpr uint64_t MaxImageBytes = 16 << 20;
// Stands in a CBM name for a byte a long name cannot hold: a byte beyond ASCII, which the
// alias basis turns into '_' and marks as unconverted, as it does for such a host name.
constexpr char Unconvertible = '\x80';
bool SameFile(const HostEntryInfo& a, const HostEntryInfo& b) {
  return a.volume == b.volume && a.fileId == b.fileId && a.size == b.size &&
         a.changed == b.changed && a.written == b.written;
}

// Temporary names tried beside an image for its new content.
constexpr unsigned TemporaryNames = 100;

// The DOS names of an image's files, in disk order.
std::vector<ImageFolder::Named> NameFiles(const images::Image& image) {
  std::unordered_set<std::string> taken;  // upper case
  std::vector<ImageFolder::Named> named;
  named.reserve(image.Files().size());
  for (const images::ImageFile& f : image.Files()) {
    bool lost = false;
    const std::string marked = images::LongNameOf(f.cbmName, &lost, Unconvertible);
    ImageFolder::Named n;
    const std::string upper = names::Upper(marked);
    if (!lost && !taken.contains(upper)) {
      n.longName = marked;
      if (names::IsValidShortName(upper)) n.alias = upper;
    }
    if (n.alias.empty()) {
      const names::AliasBasis basis = names::MakeAliasBasis(marked);
      for (unsigned tail = 1; n.alias.empty(); ++tail) {
        std::string candidate = names::WithTail(basis, tail);
        if (!taken.contains(candidate) && (n.longName.empty() || candidate != upper)) {
          n.alias = std::move(candidate);
          n.aliasUnconverted = names::HoldsUnconverted(basis, tail);
        }
      }
    }
    if (n.longName.empty()) n.longName = n.alias;  // seen under its alias only
    taken.insert(names::Upper(n.longName));
    taken.insert(n.alias);
    named.push_back(std::move(n));
  }
  return named;
}

}  // namespace

DirEntry ImageFolder::Entry(const std::string& dir, size_t index, bool readOnlyDrive) const {
  const images::ImageFile& f = image.Files()[index];
  const Named& n = names[index];
  DirEntry e;
  e.hostName = n.alias;
  e.longName = n.longName;
  e.alias = n.alias;
  e.aliasUnconverted = n.aliasUnconverted;
  e.kind = EntryKind::File;
  e.hostPath = ChildPath(dir, n.alias);
  e.targetPath = e.hostPath;
  e.info = info;
  e.info.size = f.size;
  if (readOnlyDrive || ReadOnly() || f.Locked()) e.info.permissions &= ~permission::AnyWrite;
  e.inImage = index;
  return e;
}

bool ImageFolder::ReadOnly() const {
  return image.format() == images::Format::T64 || !info.Writable();
}

std::optional<size_t> ImageFolder::Find(std::string_view dosName, NameForm form) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names::EqualNoCase(names[i].alias, dosName) ||
        (form == NameForm::LongOrShort && names::EqualNoCase(names[i].longName, dosName))) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> ImageFolder::FindCbm(std::string_view cbmName) const {
  // Shifted letters (C1h-DAh) are the same letters to the C64's name conversion.
  const auto fold = [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return b >= 0xC1 && b <= 0xDA ? static_cast<char>(b - 0xC1 + 0x41) : c;
  };
  for (size_t i = 0; i < image.Files().size(); ++i) {
    const std::string& name = image.Files()[i].cbmName;
    if (std::equal(name.begin(), name.end(), cbmName.begin(), cbmName.end(),
                   [&](char a, char b) { return fold(a) == fold(b); })) {
      return i;
    }
  }
  return std::nullopt;
}

std::shared_ptr<const ImageFolder> ImageFolders::Store(const std::string& path,
                                                       const HostDir& folder,
                                                       const std::string& hostName,
                                                       images::Image image, const ImageFolder& old,
                                                       HostError* error) {
  std::string temporary;
  FileHandle out;
  for (unsigned n = 0; !out && n < TemporaryNames; ++n) {
    temporary = "." + hostName + ".new" + std::to_string(n);
    out = folder.CreateFile(temporary, HostAccess::Write,
                            permission::OwnerRead | permission::OwnerWrite, error);
    if (!out && *error != HostError::Exists) return nullptr;
  }
  if (!out) return nullptr;
  const auto failed = [&](HostError failure) {
    folder.RemoveFile(temporary);
    *error = failure;
    return nullptr;
  };
  const HostIo written = out->Write(image.bytes());
  if (written.error != HostError::None) return failed(written.error);
  if (const HostError e = out->SetPermissions(old.info.permissions & permission::All);
      e != HostError::None) {
    return failed(e);
  }
  if (const HostError e = out->Sync(); e != HostError::None) return failed(e);
  if (const HostError e = folder.Rename(temporary, folder, hostName, true); e != HostError::None) {
    return failed(e);
  }
  const auto info = out->Info();
  if (!info) return failed(HostError::Denied);
  auto stored = std::make_shared<ImageFolder>(ImageFolder{std::move(image), {}, *info});
  stored->names = NameFiles(stored->image);
  std::erase_if(held_, [&](const auto& h) { return h.first == path; });
  held_.emplace_front(path, stored);
  if (held_.size() > Held) held_.pop_back();
  return stored;
}

std::shared_ptr<const ImageFolder> ImageFolders::Enter(const std::string& path, HostFile* file,
                                                       images::Format format) {
  const auto info = file ? file->Info() : std::nullopt;
  if (!info || !info->IsFile()) return nullptr;
  auto held =
      std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first == path; });
  if (held != held_.end()) {
    if (SameFile(held->second->info, *info)) {
      held_.splice(held_.begin(), held_, held);
      return held_.front().second;
    }
    held_.erase(held);
  }
  if (info->size > MaxImageBytes) return nullptr;
  ++reads_;
  std::vector<uint8_t> bytes(info->size);
  // Shrunk or failed since it was looked at: no image.
  if (file->ReadAt(bytes, 0).bytes != bytes.size()) return nullptr;
  auto image = images::Image::Parse(format, std::move(bytes));
  if (!image) return nullptr;
  auto folder = std::make_shared<ImageFolder>(ImageFolder{std::move(*image), {}, *info});
  folder->names = NameFiles(folder->image);
  held_.emplace_front(path, folder);
  if (held_.size() > Held) held_.pop_back();
  return folder;
}

}  // namespace dskhub::pc::dos
