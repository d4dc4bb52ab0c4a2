#pragma once
// The disk cache of pictures and resources in the Caches folder: downloaded pictures and files
// (Caches/<sha1 of the URL>[.<ext>]) and the drawn cards (Caches/<sha1>.png). Its files together hold at most a
// number of bytes: a write that takes them past it removes the files used longest ago first. Each file is
// written whole under another name and then renamed, so that a reader finds no file or the whole one.
//
// A file's last use is its modification time (set again at each use), so that the order survives a restart; the
// files are looked at once, at the first write or use, and followed in memory from then on. The unfinished
// writes of cache files that an earlier run left (it ended before their rename) are removed then. Other files of
// the folder (the web view's data, temporary files) are not the cache's.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/NSError.h"
#include "foundation/Value.h"

class ResourceDiskCache {
public:
    static constexpr std::uint64_t kDefaultByteLimit = std::uint64_t(128) << 20;

    // The cache of the sandbox's Caches folder, its limit ZENDAROX_PICTURE_CACHE_MIB (16 to 65536) when set,
    // else kDefaultByteLimit.
    static ResourceDiskCache& shared();

    ResourceDiskCache(std::string folder, std::uint64_t byteLimit);

    // Writes the file (a cache name in the cache's folder) whole, then removes the files used longest ago while
    // the cache holds more than its limit; a file larger than the whole limit is removed alone. synchronize forces the bytes
    // to disk before the rename. False, with *error, when the file could not be written.
    bool write(const std::string& path, const NSData& bytes, NSError* error = nullptr, bool synchronize = false);
    // The file was read: it becomes the one used last.
    void noteUse(const std::string& path);

    std::uint64_t byteLimit() const;
    // Applies at the next write.
    void setByteLimit(std::uint64_t bytes);
    // The bytes of the cache's files as followed.
    std::uint64_t totalBytes();

    // A name the cache's files have: 40 hexadecimal digits, then nothing or "." and 1-8 ASCII letters and digits.
    static bool isCacheFileName(std::string_view name);
    // The name of a cache file's write not yet renamed: the file's name, then ".tmp-" and more.
    static bool isUnfinishedWriteName(std::string_view name);

private:
    struct Entry {
        std::string name;
        std::uint64_t bytes;
    };
    // The name when the path is a cache file of the folder.
    std::optional<std::string> nameOf(const std::string& path) const;
    void loadLocked();
    void useLocked(const std::string& name, std::uint64_t bytes);
    // Forgets the file, removing it from the disk when it is there.
    void removeLocked(std::list<Entry>::iterator entry);
    // Removes the files used longest ago while the cache holds more than its limit.
    void trimLocked();

    const std::string folder_;
    const std::int64_t madeAtSeconds_;  // the wall clock when the cache was made
    mutable std::mutex mutex_;
    std::uint64_t byteLimit_;
    std::uint64_t totalBytes_ = 0;
    bool loaded_ = false;
    std::list<Entry> recent_;  // the file used last first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};
