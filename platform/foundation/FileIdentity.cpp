/*
 * Takes a snapshot of a file's stat fields and compares two snapshots; a difference in any one
 * field makes them unequal.
 */
#include "foundation/FileIdentity.h"

namespace {
bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
}

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file yields its target's identity. A
    // missing path or a directory yields nullopt.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}
