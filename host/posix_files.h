// The POSIX host file system: directories open as O_PATH descriptors, every entry reached
// with an *at() call from one, nothing followed (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW). Besides
// NativeFiles() it offers the renames below, which tests reach directly.
#pragma once

#include <string>

namespace dskhub::host {

// Renames `from` in `fromDir` to `to` in `toDir` without ever replacing an entry that holds
// `to`: renameat2 with RENAME_NOREPLACE, or RenameByLink where the file system lacks that.
// Returns 0 or the errno of the failure (EEXIST when `to` is taken).
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);
// The same without RENAME_NOREPLACE: a file is linked under its new name, which fails when
// the name is taken, and then unlinked under its old; a directory takes the place of an empty
// one made for it under the new name.
int RenameByLink(int fromDir, const std::string& from, int toDir, const std::string& to);

}  // namespace dskhub::host
