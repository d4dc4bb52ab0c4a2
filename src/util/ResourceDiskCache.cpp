/*
 * Keeps a folder of files under a byte limit by following them in a list ordered by last use, with
 * a map from name to list position and a running total. The first write or use scans the folder to
 * build these; later calls only update them. A write puts its file at the front and then trims
 * from the back, while a noted use moves the file to the front without trimming. The methods
 * ending in Locked expect mutex_ to be held, and list, map and total must change together.
 */
#include "util/ResourceDiskCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "foundation/Log.h"
#include "foundation/NSFileManager.h"

namespace {

std::uint64_t byteLimitFromEnvironment() {
    const char* text = std::getenv("ZENDAROX_PICTURE_CACHE_MIB");
    if (!text) return ResourceDiskCache::kDefaultByteLimit;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The whole text has to be a number: "64" gives 64 << 20 = 67108864 bytes, while "64M" stops
    // at the M and falls back to the default. errno catches overflow, and a small negative number
    // such as "-1" wraps to a huge one and fails the upper bound.
    if (end == text || *end || errno || value < 16 || value > 65536) {
        ZDLogError("ZENDAROX_PICTURE_CACHE_MIB is not a number of MiB from 16 to 65536; {} MiB is used",
                   ResourceDiskCache::kDefaultByteLimit >> 20);
        return ResourceDiskCache::kDefaultByteLimit;
    }
    return static_cast<std::uint64_t>(value) << 20;
}

}  // namespace

ResourceDiskCache& ResourceDiskCache::shared() {
    // Never freed: download workers may write during exit.
    static auto* cache =
        new ResourceDiskCache(NSFileManager::defaultManager().cachesDirectory(), byteLimitFromEnvironment());
    return *cache;
}

ResourceDiskCache::ResourceDiskCache(std::string folder, std::uint64_t byteLimit)
    : folder_(std::move(folder)), madeAtSeconds_(static_cast<std::int64_t>(std::time(nullptr))), byteLimit_(byteLimit) {}

bool ResourceDiskCache::isUnfinishedWriteName(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    const auto mark = name.find(kMark);
    // The part before the mark must itself be a cache file name, so temporary files of other users
    // of the folder do not match and are not deleted by the scan.
    return mark != std::string_view::npos && mark + kMark.size() < name.size() && isCacheFileName(name.substr(0, mark));
}

bool ResourceDiskCache::isCacheFileName(std::string_view name) {
    constexpr std::size_t kDigest = 40;
    if (name.size() < kDigest) return false;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto isAlnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!std::all_of(name.begin(), name.begin() + kDigest, isHex)) return false;
    if (name.size() == kDigest) return true;
    const std::string_view ext = name.substr(kDigest + 1);
    return name[kDigest] == '.' && !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), isAlnum);
}

std::optional<std::string> ResourceDiskCache::nameOf(const std::string& path) const {
    // The length is tested first, so that the character after the folder can be read. That
    // character must be a slash: with the folder "/a/Caches", a path under "/a/Caches2" is
    // refused. Files in subfolders fail the name check that follows, as it allows no slash.
    if (folder_.empty() || path.size() <= folder_.size() + 1 || path.compare(0, folder_.size(), folder_) != 0 ||
        path[folder_.size()] != '/')
        return std::nullopt;
    std::string name = path.substr(folder_.size() + 1);
    if (!isCacheFileName(name)) return std::nullopt;
    return name;
}

void ResourceDiskCache::loadLocked() {
    if (loaded_) return;
    // Set before the scan, so the folder is read once even if nothing is found there; from then on
    // the list is the cache's only view of it.
    loaded_ = true;
    struct Found {
        std::string name;
        std::uint64_t bytes;
        timespec used;
    };
    std::vector<Found> found;
    std::size_t leftovers = 0;
    std::uint64_t leftoverBytes = 0;
    for (const auto& name : NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder_)) {
        const bool unfinished = isUnfinishedWriteName(name);
        if (!unfinished && !isCacheFileName(name)) continue;
        const std::string path = folder_ + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unfinished) {
            // Every write of this run is made after the cache: a file written two seconds or more before it is
            // not one of them, whatever the file system's clock granularity.
            if (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 2 <= madeAtSeconds_ && ::unlink(path.c_str()) == 0) {
                ++leftovers;
                leftoverBytes += static_cast<std::uint64_t>(st.st_size);
            }
            continue;
        }
        found.push_back({name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    }
    if (leftovers)
        ZDLogInfo("the cache removed {} unfinished writes of an earlier run ({} bytes)", leftovers, leftoverBytes);
    // The file used last first.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec > b.used.tv_sec;
        if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec > b.used.tv_nsec;
        return a.name < b.name;
    });
    for (auto& f : found) {
        totalBytes_ += f.bytes;
        recent_.push_back({std::move(f.name), f.bytes});
        // List iterators stay valid while other elements come and go, so the map can keep them
        // until their own entry is erased.
        entries_[recent_.back().name] = std::prev(recent_.end());
    }
}

// An entry already known is taken out with its old size before the new one goes in. A 300-byte
// file rewritten with 500 bytes thus adds 200 to the total, and a name never appears twice in the
// list.
void ResourceDiskCache::useLocked(const std::string& name, std::uint64_t bytes) {
    if (auto found = entries_.find(name); found != entries_.end()) {
        totalBytes_ -= found->second->bytes;
        recent_.erase(found->second);
        entries_.erase(found);
    }
    recent_.push_front({name, bytes});
    entries_[name] = recent_.begin();
    totalBytes_ += bytes;
}

// The entry is dropped even when the file cannot be deleted, so the loop in trimLocked always
// moves forward. The list node goes last because the map is erased by the name stored in it.
void ResourceDiskCache::removeLocked(std::list<Entry>::iterator entry) {
    const std::string path = folder_ + "/" + entry->name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        ZDLogError("cache file {} could not be removed: errno {}", entry->name, errno);
    totalBytes_ -= entry->bytes;
    entries_.erase(entry->name);
    recent_.erase(entry);
}

// Relies on write having just put its file at the front. With a limit of 100 and sizes 30, 50, 40
// from the front, the total of 120 exceeds it, the 40 at the back goes, and trimming stops at 80.
void ResourceDiskCache::trimLocked() {
    // A file larger than the whole limit leaves alone, rather than with every other file.
    if (!recent_.empty() && recent_.front().bytes > byteLimit_) {
        ZDLogInfo("a cache file of {} bytes is larger than the cache's limit of {}; not kept", recent_.front().bytes,
                  byteLimit_);
        removeLocked(recent_.begin());
    }
    while (totalBytes_ > byteLimit_ && !recent_.empty()) removeLocked(std::prev(recent_.end()));
}

bool ResourceDiskCache::write(const std::string& path, const NSData& bytes, NSError* error, bool synchronize) {
    auto& fm = NSFileManager::defaultManager();
    // The disk write happens before the lock is taken, so a slow one does not hold up other users
    // of the cache.
    const bool written = synchronize ? fm.writeAtomically(path, bytes, error) : fm.writeAtomicallyWithoutSync(path, bytes, error);
    const auto name = nameOf(path);
    if (!written || !name) return written;
    std::lock_guard lock(mutex_);
    loadLocked();
    // On the first write the scan in loadLocked already finds the new file; useLocked then
    // replaces that entry instead of counting it twice. The result stays true even if trimming
    // removes the file again.
    useLocked(*name, bytes.size());
    trimLocked();
    return true;
}

void ResourceDiskCache::noteUse(const std::string& path) {
    const auto name = nameOf(path);
    if (!name) return;
    std::lock_guard lock(mutex_);
    loadLocked();
    struct stat st {};
    // Its modification time keeps the order for the next start.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0 || ::stat(path.c_str(), &st) != 0) {
        // When the time cannot be set or the size read, the file is treated as gone and its entry
        // is dropped, so the total does not keep counting it.
        if (auto found = entries_.find(*name); found != entries_.end()) removeLocked(found->second);
        return;
    }
    useLocked(*name, static_cast<std::uint64_t>(st.st_size));
}

std::uint64_t ResourceDiskCache::byteLimit() const {
    std::lock_guard lock(mutex_);
    return byteLimit_;
}

void ResourceDiskCache::setByteLimit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    byteLimit_ = bytes;
}

std::uint64_t ResourceDiskCache::totalBytes() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return totalBytes_;
}
