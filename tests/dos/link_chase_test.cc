// The DOS's own chase of links over a host file system that it reaches through the host file
// interface alone: a tree in memory stands for a Windows folder (names without regard to
// case, absolute targets on drives, "C:/"), which Wine cannot give (it keeps no reparse
// points), and for a POSIX one.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/host_tree.h"
#include "pc/dos/memory_file.h"
#include "pc/dos/name_rules.h"

namespace dskhub::pc::dos::testing {
namespace {

struct Node {
  HostEntryInfo::Kind kind = HostEntryInfo::Kind::Directory;
  std::map<std::string, std::shared_ptr<Node>> children;
  HostLink link;
  uint64_t id = 0;
};

// A directory of the tree; only what the chase asks is answered, every change is refused.
class TreeDir : public HostDir {
 public:
  TreeDir(std::shared_ptr<Node> node, bool ignoreCase)
      : node_(std::move(node)), ignoreCase_(ignoreCase) {}

  DirHandle Reopen() const override { return std::make_unique<TreeDir>(node_, ignoreCase_); }
  DirHandle OpenDir(const std::string& name) const override {
    const auto child = Child(name);
    if (!child || child->kind != HostEntryInfo::Kind::Directory) return nullptr;
    return std::make_unique<TreeDir>(child, ignoreCase_);
  }
  std::optional<HostEntryInfo> Info() const override { return InfoOf(*node_); }
  std::optional<HostEntryInfo> Stat(const std::string& name) const override {
    const auto child = Child(name);
    if (!child) return std::nullopt;
    return InfoOf(*child);
  }
  std::optional<HostLink> ReadLink(const std::string& name) const override {
    const auto child = Child(name);
    if (!child || child->kind != HostEntryInfo::Kind::Link) return std::nullopt;
    return child->link;
  }
  bool CanList() const override { return true; }
  std::optional<std::vector<std::string>> ReadNames() const override {
    std::vector<std::string> names;
    for (const auto& [name, child] : node_->children) names.push_back(name);
    return names;
  }
  FileHandle OpenFile(const std::string& name, HostAccess, HostError* error) const override {
    const auto child = Child(name);
    if (!child || child->kind != HostEntryInfo::Kind::File) {
      *error = child ? HostError::Denied : HostError::NotFound;
      return nullptr;
    }
    return std::make_unique<MemoryFile>();
  }
  FileHandle CreateFile(const std::string&, HostAccess, uint32_t, HostError* error) const override {
    *error = HostError::Denied;
    return nullptr;
  }
  HostError MakeDir(const std::string&) const override { return HostError::Denied; }
  HostError RemoveDir(const std::string&) const override { return HostError::Denied; }
  HostError RemoveFile(const std::string&) const override { return HostError::Denied; }
  HostError Rename(const std::string&, const HostDir&, const std::string&, bool) const override {
    return HostError::Denied;
  }

 private:
  static HostEntryInfo InfoOf(const Node& node) {
    HostEntryInfo info;
    info.kind = node.kind;
    info.fileId = node.id;
    info.permissions = 0666;
    return info;
  }
  std::shared_ptr<Node> Child(const std::string& name) const {
    for (const auto& [held, child] : node_->children) {
      if (ignoreCase_ ? names::EqualNoCase(held, name) : held == name) return child;
    }
    return nullptr;
  }

  std::shared_ptr<Node> node_;
  bool ignoreCase_;
};

class TreeFiles : public HostFiles {
 public:
  TreeFiles(std::vector<std::string> rootNames, bool ignoreCase)
      : root_(std::make_shared<Node>()), names_(std::move(rootNames)), ignoreCase_(ignoreCase) {}

  std::optional<HostRoot> OpenRoot(const std::filesystem::path&) const override {
    return HostRoot{std::make_unique<TreeDir>(root_, ignoreCase_), names_, ignoreCase_};
  }

  // Puts an entry at `path` ('/' between components), with the directories on its way.
  void Put(const std::string& path, HostEntryInfo::Kind kind, HostLink link = {}) {
    std::shared_ptr<Node> at = root_;
    size_t begin = 0;
    for (size_t slash; (slash = path.find('/', begin)) != std::string::npos; begin = slash + 1) {
      auto& next = at->children[path.substr(begin, slash - begin)];
      if (!next)
        next = std::make_shared<Node>(Node{HostEntryInfo::Kind::Directory, {}, {}, ++ids_});
      at = next;
    }
    at->children[path.substr(begin)] =
        std::make_shared<Node>(Node{kind, {}, std::move(link), ++ids_});
  }
  void File(const std::string& path) { Put(path, HostEntryInfo::Kind::File); }
  void Link(const std::string& path, const std::string& target, bool absolute) {
    Put(path, HostEntryInfo::Kind::Link, HostLink{target, absolute});
  }

 private:
  std::shared_ptr<Node> root_;
  std::vector<std::string> names_;
  bool ignoreCase_;
  uint64_t ids_ = 0;
};

struct Case {
  std::string link;
  std::optional<std::string> reached;  // the label of what it leads to; nothing: refused
};

// Follows each link of `cases` from the root of `files`' tree.
void Chase(const TreeFiles& files, const std::vector<Case>& cases) {
  const HostTree tree(files, "served");
  const DirHandle root = tree.OpenDir("");
  ASSERT_TRUE(root);
  for (const Case& c : cases) {
    const auto reached = tree.FollowLink("", *root, c.link);
    EXPECT_EQ(reached ? std::optional(reached->path) : std::nullopt, c.reached) << c.link;
  }
}

TEST(LinkChase, WindowsTargetsLeadOnlyBelowTheServedFolderWhateverTheirCase) {
  TreeFiles files({"C:/Users/Me/C64", "c:/users/me/c64"}, true);
  files.File("games/x.prg");
  files.File("top.prg");
  files.Link("same-case", "C:/Users/Me/C64/games/x.prg", true);
  files.Link("other-case", "c:/USERS/me/c64/Games/X.PRG", true);
  files.Link("the-root", "C:/Users/Me/C64", true);
  files.Link("longer-name", "C:/Users/Me/C64x/secret", true);
  files.Link("outside", "C:/Users/Me/secret", true);
  files.Link("other-drive", "D:/Users/Me/C64/top.prg", true);
  files.Link("relative", "games/../top.prg", false);
  files.Link("above", "../C64/top.prg", false);
  files.Link("games/up", "../top.prg", false);
  files.Link("chain", "games/up", false);
  files.Link("loop", "loop", false);
  Chase(files, {
                   {"same-case", "games/x.prg"},
                   {"other-case", "Games/X.PRG"},
                   {"the-root", ""},
                   {"longer-name", std::nullopt},
                   {"outside", std::nullopt},
                   {"other-drive", std::nullopt},
                   {"relative", "top.prg"},
                   {"above", std::nullopt},
                   {"chain", "top.prg"},
                   {"loop", std::nullopt},
               });
}

TEST(LinkChase, AServedDriveRootTakesEveryPlaceOnItsDrive) {
  TreeFiles files({"E:/"}, true);
  files.File("games/x.prg");
  files.Link("absolute", "e:/games/x.prg", true);
  files.Link("drive", "E:/", true);
  files.Link("other", "F:/games/x.prg", true);
  Chase(files, {{"absolute", "games/x.prg"}, {"drive", ""}, {"other", std::nullopt}});
}

TEST(LinkChase, PosixTargetsMatchTheServedFolderExactly) {
  TreeFiles files({"/srv/c64"}, false);
  files.File("games/x.prg");
  files.Link("inside", "/srv/c64/games/x.prg", true);
  files.Link("other-case", "/SRV/c64/games/x.prg", true);
  files.Link("longer-name", "/srv/c64x/games/x.prg", true);
  Chase(files, {
                   {"inside", "games/x.prg"},
                   {"other-case", std::nullopt},
                   {"longer-name", std::nullopt},
               });
}

}  // namespace
}  // namespace dskhub::pc::dos::testing
