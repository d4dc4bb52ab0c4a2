// Canonical paths: links and ".." resolved where the path exists, the rest taken by its text; long paths cost
// about their length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "foundation/NSFileManager.h"
#include "testing/CostGrowth.h"
#include "testing/TestSupport.h"

namespace {

std::string repeated(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

TEST(CanonicalPath, LinksDotsAndMissingTails) {
    // The temporary folder may itself lie behind a link, so it is resolved first; the expected
    // paths below are built from the result.
    const std::string base = *NSFileManager::canonicalPath(zdtest::makeTempFolder("canonical"));
    const std::string outside = *NSFileManager::canonicalPath(zdtest::makeTempFolder("elsewhere"));
    ASSERT_EQ(::mkdir((base + "/dir").c_str(), 0700), 0);
    std::ofstream(base + "/dir/file") << "x";
    ASSERT_EQ(::symlink(outside.c_str(), (base + "/out").c_str()), 0);
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // base/dir/file.
    ASSERT_EQ(::symlink("dir/file", (base + "/tofile").c_str()), 0);
    ASSERT_EQ(::symlink("missing/target", (base + "/dangling").c_str()), 0);
    // The link names itself, so following it never ends; it must stay in the path as text, like
    // the dangling one above.
    ASSERT_EQ(::symlink("loop", (base + "/loop").c_str()), 0);
    struct Case {
        std::string path, canonical;
    };
    // For missing/a/b/../../c the two ".." take away b and a, leaving missing/c. For out/.. the
    // link is followed first, giving the parent of the outside folder rather than base. In
    // missing/../../.. the first ".." only cancels missing and the other two climb above base. At
    // the root, ".." stays at the root.
    const std::vector<Case> cases = {
        {base + "/dir/file", base + "/dir/file"},
        {base + "//dir/./file/", base + "/dir/file"},
        {base + "/dir/../dir/file", base + "/dir/file"},
        {base + "/out/x/y", outside + "/x/y"},                // through a link, then missing
        {base + "/out/../dir", *NSFileManager::canonicalPath(outside + "/..") + "/dir"},  // ".." after a link
        {base + "/tofile", base + "/dir/file"},
        {base + "/missing/../dir/file", base + "/dir/file"},  // the missing tail is text
        {base + "/missing/a/b/../../c", base + "/missing/c"},
        {base + "/missing/../../..", *NSFileManager::canonicalPath(base + "/../..")},
        {base + "/dir/file/more/..", base + "/dir/file"},     // nothing lies below a file
        {base + "/dangling/x", base + "/dangling/x"},
        {base + "/loop/x", base + "/loop/x"},
        {"/../../" + base.substr(1), base},
    };
    for (const auto& c : cases) EXPECT_EQ(NSFileManager::canonicalPath(c.path), c.canonical) << c.path;
    const std::string cwd = *NSFileManager::canonicalPath(".");
    char buffer[PATH_MAX];
    ASSERT_TRUE(::getcwd(buffer, sizeof buffer));
    EXPECT_EQ(cwd, *NSFileManager::canonicalPath(buffer));
    // A working folder of "/" already ends in the slash, so it is not added again.
    EXPECT_EQ(NSFileManager::canonicalPath("x/../y"), cwd == "/" ? "/y" : cwd + "/y");
    EXPECT_EQ(NSFileManager::canonicalPath(""), std::nullopt);
    // The explicit length 8 keeps the zero byte and the b after it; without it the string would
    // end at /tmp/a.
    EXPECT_EQ(NSFileManager::canonicalPath(std::string("/tmp/a\0b", 8)), std::nullopt);
}

TEST(CanonicalPath, CostGrowsWithTheLengthOfThePath) {
    const std::string base = *NSFileManager::canonicalPath(zdtest::makeTempFolder("long"));
    ASSERT_EQ(::mkdir((base + "/a").c_str(), 0700), 0);
    auto canonicalising = [](std::function<std::string(std::size_t)> shape) {
        return [shape](std::size_t n) {
            std::string path = shape(n);
            return [path] { NSFileManager::canonicalPath(path); };
        };
    };
    auto missingTail = [&](std::size_t n) { return base + repeated("/m", n); };
    auto tailGoingBack = [&](std::size_t n) { return base + repeated("/m", n) + repeated("/..", n); };
    // Needs the folder a made above: each "/a/.." enters an existing folder and leaves it, so n =
    // 2 gives base/a/../a/.., which is base.
    auto throughFolders = [&](std::size_t n) { return base + repeated("/a/..", n); };
    EXPECT_TRUE(zdtest::costGrowsLinearly("a missing tail", canonicalising(missingTail), 2000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("a missing tail going back", canonicalising(tailGoingBack), 1000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("through existing folders", canonicalising(throughFolders), 1000));
    // 16000 pieces of two characters make 32000, far over Linux's PATH_MAX of 4096, so such a path
    // cannot be resolved by handing it to the system whole.
    EXPECT_EQ(NSFileManager::canonicalPath(missingTail(16000)), missingTail(16000));
    EXPECT_EQ(NSFileManager::canonicalPath(tailGoingBack(16000)), base);
    EXPECT_EQ(NSFileManager::canonicalPath(throughFolders(16000) + "/a" + repeated("/.", 16000)), base + "/a");
}
