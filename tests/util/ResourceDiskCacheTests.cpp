// The disk cache of pictures: a total size, the files used longest ago removed first when a write passes it,
// the order of use kept across a restart, and nothing else of the folder touched or counted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/NSFileManager.h"
#include "testing/TestSupport.h"
#include "util/ResourceDiskCache.h"
#include "util/String+Extensions.h"

namespace {

std::string nameOf(int i) { return sha1("picture " + std::to_string(i)) + ".png"; }

NSData bytes(std::size_t size, char fill = 'p') { return NSData(size, static_cast<std::uint8_t>(fill)); }

// The cache files in the folder, by name, and their bytes on disk.
std::set<std::string> cacheFiles(const std::string& folder, std::uint64_t* total = nullptr) {
    std::set<std::string> names;
    if (total) *total = 0;
    for (const auto& name : NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder)) {
        if (!ResourceDiskCache::isCacheFileName(name)) continue;
        names.insert(name);
        if (total) *total += NSFileManager::defaultManager().fileSizeAtPath(folder + "/" + name).value_or(0);
    }
    return names;
}

std::set<std::string> named(std::initializer_list<int> numbers) {
    std::set<std::string> names;
    for (int i : numbers) names.insert(nameOf(i));
    return names;
}

void setUsedAt(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ResourceDiskCache, NamesOfTheCacheAreDigestsWithShortExtensions) {
    const std::string digest = sha1("x");
    struct Case {
        std::string name;
        bool cache;
    };
    const Case cases[] = {
        {digest, true},
        {digest + ".png", true},
        {digest + ".JPEG2000", true},
        {digest + ".toolong12", false},
        {digest + ".", false},
        {digest + ".png.tmp-1234", false},
        {digest.substr(1), false},
        {"g" + digest.substr(1) + ".png", false},
        {"WebKit", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ResourceDiskCache::isCacheFileName(c.name), c.cache) << c.name;
}

// Filled with many times its limit, the cache holds the files written last, never more than its limit on disk
// after a write, and its count agrees with the disk.
TEST(ResourceDiskCache, FilledPastItsLimitItKeepsTheFilesWrittenLast) {
    const std::string folder = zdtest::makeTempFolder("cache");
    ResourceDiskCache cache(folder, 10 * 1000);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(cache.write(folder + "/" + nameOf(i), bytes(1000)));
        std::uint64_t onDisk = 0;
        const auto files = cacheFiles(folder, &onDisk);
        EXPECT_LE(onDisk, 10 * 1000u) << "after " << i;
        EXPECT_EQ(cache.totalBytes(), onDisk) << "after " << i;
        EXPECT_EQ(files.size(), std::min(i + 1, 10)) << "after " << i;
    }
    EXPECT_EQ(cacheFiles(folder), named({30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
}

// A file read is the one used last: it stays while those used longer ago leave, by their size until the new
// file fits; a file larger than the whole limit is not kept; the folder's other files are neither counted nor
// removed.
TEST(ResourceDiskCache, TheFilesUsedLongestAgoLeaveFirst) {
    const std::string folder = zdtest::makeTempFolder("cache");
    auto& fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm.writeAtomically(folder + "/notes.txt", std::string(50'000, 'n')));
    ASSERT_TRUE(fm.writeAtomically(folder + "/" + nameOf(99) + ".tmp-left", std::string(50'000, 't')));
    ResourceDiskCache cache(folder, 10'000);
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(cache.write(folder + "/" + nameOf(i), bytes(2'500)));
    EXPECT_EQ(cacheFiles(folder), named({1, 2, 3, 4}));
    EXPECT_EQ(cache.totalBytes(), 10'000u);

    cache.noteUse(folder + "/" + nameOf(1));
    cache.noteUse(folder + "/" + nameOf(3));
    // Room for 5'000 more: 2 and 4, used longest ago, leave.
    ASSERT_TRUE(cache.write(folder + "/" + nameOf(5), bytes(5'000)));
    EXPECT_EQ(cacheFiles(folder), named({1, 3, 5}));
    // Written again, a file counts its new size once.
    ASSERT_TRUE(cache.write(folder + "/" + nameOf(1), bytes(1'000)));
    EXPECT_EQ(cache.totalBytes(), 8'500u);
    EXPECT_EQ(cacheFiles(folder), named({1, 3, 5}));

    // Larger than the whole limit: the new file alone leaves.
    ASSERT_TRUE(cache.write(folder + "/" + nameOf(6), bytes(10'001)));
    EXPECT_EQ(cacheFiles(folder), named({1, 3, 5}));
    EXPECT_EQ(cache.totalBytes(), 8'500u);
    EXPECT_TRUE(fm.fileExistsAtPath(folder + "/notes.txt"));
    EXPECT_TRUE(fm.fileExistsAtPath(folder + "/" + nameOf(99) + ".tmp-left"));

    // A file removed by someone else is no longer counted once it is used.
    ASSERT_TRUE(fm.removeItemAtPath(folder + "/" + nameOf(5)));
    cache.noteUse(folder + "/" + nameOf(5));
    EXPECT_EQ(cache.totalBytes(), 3'500u);
}

// The files already in the folder count from the start, in the order of their last use as the files' times
// keep it, and a use writes that time for the next start.
TEST(ResourceDiskCache, TheOrderOfUseSurvivesARestart) {
    const std::string folder = zdtest::makeTempFolder("cache");
    auto& fm = NSFileManager::defaultManager();
    const time_t base = 1'600'000'000;
    // Used in the order 3, 1, 4, 2 (2 last).
    const int order[] = {3, 1, 4, 2};
    for (int k = 0; k < 4; ++k) {
        const std::string path = folder + "/" + nameOf(order[k]);
        ASSERT_TRUE(fm.writeAtomically(path, std::string(2'000, 'x')));
        setUsedAt(path, base + k);
    }
    {
        ResourceDiskCache first(folder, 8'000);
        EXPECT_EQ(first.totalBytes(), 8'000u);
        // 3 is read: the next start sees it used last.
        first.noteUse(folder + "/" + nameOf(3));
    }
    ResourceDiskCache second(folder, 8'000);
    ASSERT_TRUE(second.write(folder + "/" + nameOf(5), bytes(3'000)));
    EXPECT_EQ(cacheFiles(folder), named({2, 3, 5}));
}

// A run that ended between a cache file's write and its rename left the write behind: the next run removes it,
// and keeps what is not such a leftover (a write of its own under way, files of other names).
TEST(ResourceDiskCache, UnfinishedWritesOfAnEarlierRunAreRemoved) {
    const std::string folder = zdtest::makeTempFolder("cache");
    auto& fm = NSFileManager::defaultManager();
    const time_t anHourAgo = std::time(nullptr) - 3600;
    const std::string leftover = nameOf(1) + ".tmp-7C1A0E52-33B4-4D52-9A57-2B1F0C3D4E5F";
    const std::string notOfTheCache = "webdata.tmp-1";
    for (const auto& name : {leftover, notOfTheCache}) {
        ASSERT_TRUE(fm.writeAtomically(folder + "/" + name, std::string(5'000, 'x')));
        setUsedAt(folder + "/" + name, anHourAgo);
    }
    ResourceDiskCache cache(folder, 8'000);
    // A write of this run, not yet renamed when the cache first looks at the folder.
    const std::string underWay = nameOf(2) + ".tmp-0D3E6A4B-1C2F-4A5B-8C7D-9E0F1A2B3C4D";
    ASSERT_TRUE(fm.writeAtomically(folder + "/" + underWay, std::string(5'000, 'x')));
    ASSERT_TRUE(cache.write(folder + "/" + nameOf(3), bytes(3'000)));

    EXPECT_FALSE(fm.fileExistsAtPath(folder + "/" + leftover));
    EXPECT_TRUE(fm.fileExistsAtPath(folder + "/" + underWay));
    EXPECT_TRUE(fm.fileExistsAtPath(folder + "/" + notOfTheCache));
    EXPECT_EQ(cache.totalBytes(), 3'000u);
    EXPECT_TRUE(ResourceDiskCache::isUnfinishedWriteName(leftover));
    for (const std::string& name : {nameOf(1), nameOf(1) + ".tmp-", notOfTheCache, "x" + leftover})
        EXPECT_FALSE(ResourceDiskCache::isUnfinishedWriteName(name)) << name;
}

TEST(ResourceDiskCache, TheSharedCachesLimitComesFromItsSetting) {
    ::setenv("ZENDAROX_PICTURE_CACHE_MIB", "20", 1);
    EXPECT_EQ(ResourceDiskCache::shared().byteLimit(), std::uint64_t(20) << 20);
    ::unsetenv("ZENDAROX_PICTURE_CACHE_MIB");
}

TEST(ResourceDiskCache, TheSharedCacheHoldsAtMostItsDefaultWithoutASetting) {
    EXPECT_EQ(ResourceDiskCache::shared().byteLimit(), ResourceDiskCache::kDefaultByteLimit);
}

}  // namespace
