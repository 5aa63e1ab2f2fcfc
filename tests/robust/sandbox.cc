#include "tests/robust/sandbox.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dskhub::robust {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TreeEntry EntryOf(const fs::directory_entry& entry) {
  if (auto link = testing::ReadLink(entry.path())) return {TreeEntry::Kind::Link, *link};
  const fs::file_status status = entry.symlink_status();
  if (fs::is_directory(status)) return {TreeEntry::Kind::Directory, ""};
  if (fs::is_regular_file(status)) return {TreeEntry::Kind::File, ReadAll(entry.path())};
  return {TreeEntry::Kind::Other, ""};
}

void Record(const fs::path& folder, const std::string& prefix, TreeSnapshot& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string path = prefix + entry.path().filename().string();
    const TreeEntry& recorded = tree[path] = EntryOf(entry);
    if (recorded.kind == TreeEntry::Kind::Directory) Record(entry.path(), path + "/", tree);
  }
}

}  // namespace

TreeSnapshot Snapshot(const fs::path& folder) {
  TreeSnapshot tree;
  Record(testing::LongPath(folder), "", tree);
  return tree;
}

std::vector<std::string> Differences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end() || !(now->second == entry)) changed.push_back(path);
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  return changed;
}

std::string JoinPaths(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

// The folder's name is lower case, so that the container's absolute path survives the
// server's lower-casing of names and still names the real folder when tried as a host path.
Sandbox::Sandbox() {
  Populate();
}

// The links go first: the C++ library on Windows takes a directory link for the directory, and
// would walk through it when it removes the folder.
Sandbox::~Sandbox() {
  std::error_code ignored;
  for (const std::string& link : links_) fs::remove(root() / link, ignored);
}

void Sandbox::Put(const std::string& relative, const std::string& content) const {
  WriteAll(root() / relative, content);
}

TreeSnapshot Sandbox::Outside() const {
  // The root is never walked: a test may be changing it on another thread.
  TreeSnapshot tree;
  const fs::path container = testing::LongPath(container_);
  const fs::path root = testing::LongPath(this->root());
  for (const fs::directory_entry& entry : fs::directory_iterator(container)) {
    if (entry.path() == root) continue;
    const std::string path = entry.path().filename().string();
    const TreeEntry& recorded = tree[path] = EntryOf(entry);
    if (recorded.kind == TreeEntry::Kind::Directory) Record(entry.path(), path + "/", tree);
  }
  return tree;
}

void Sandbox::Link(const fs::path& target, const std::string& relative, testing::LinkKind kind) {
  if (testing::MakeSymlink(target, root() / relative, kind)) links_.push_back(relative);
}

void Sandbox::Populate() {
  const std::string marker = SentinelMarker;
  WriteAll(sentinel() / "secret.txt", marker + " secret");
  WriteAll(sentinel() / "hello.prg", marker + " a file named like one in the root");
  WriteAll(sentinel() / "sub" / "deep.txt", marker + " deep");
  WriteAll(lookalike() / "look.txt", marker + " beside the root");
  WriteAll(container_ / "top.txt", marker + " above the root");

  Put("hello.prg", std::string("\x01\x08hello world", 13));
  Put("readme.txt", "read me\r\n");
  Put("a long file name.prg", "long");
  Put("games/old.prg", "old game");
  Put("games/deep/inner.prg", "inner");
  fs::create_directories(root() / "empty");

  // Under Wine no link is made: Wine keeps no reparse points, and follows a host link as if it
  // were the entry it leads to, which Windows never does.
  if (testing::UnderWine()) return;
  using testing::LinkKind;
  // Links out of the root, absolute and relative, to directories and to files.
  Link(sentinel(), "out-dir", LinkKind::Directory);
  Link(sentinel() / "secret.txt", "out-file", LinkKind::File);
  Link("../sentinel", "out-rel", LinkKind::Directory);
  Link("../rootx/look.txt", "out-look", LinkKind::File);
  Link("../../sentinel/secret.txt", "games/up", LinkKind::File);
  Link("../../..", "games/deep/top", LinkKind::Directory);
  // Links that stay inside, and ones that lead nowhere.
  Link("hello.prg", "in-link", LinkKind::File);
  Link("games", "in-dir", LinkKind::Directory);
  Link("loop", "loop", LinkKind::File);
  Link("../nowhere", "dangling", LinkKind::File);
}

}  // namespace dskhub::robust
