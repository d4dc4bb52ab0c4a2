#pragma once
// What tells one version of a file from another: its device and inode, size, and modification and change times.
// A cache of what was read from a file answers only while the file is still the one that was read.
#include <sys/stat.h>

#include <optional>
#include <string>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const FileIdentity& other) const;
    // Regular files only.
    static std::optional<FileIdentity> of(const std::string& path);
};
