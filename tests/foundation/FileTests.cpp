/*
 * Runs the file layer against real folders on disk: sandbox directories, atomic replacement of
 * files, bundle resource look-up and a defaults store that lives in one archive file. Expected
 * failures come back as a false or empty result, with an NSError or a log entry to explain them,
 * and not as exceptions. Persistence is checked by opening a second NSUserDefaults on the same
 * path, so what it reads has gone through the file. Permission checks share modeOf, and the bundle
 * tests share a fixture that lays out a small bundle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSUserDefaults.h"
#include "testing/TestSupport.h"

namespace {
// Gives only the permission bits: the mask turns a regular file's 0100600 into 0600. The struct
// starts zeroed and stat's result is not looked at, so a missing path reads as 0, which matches
// neither the 0600 nor the 0700 the tests expect.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(Sandbox, FoldersLiveUnderTheHomeAndArePrivate) {
    auto& fm = NSFileManager::defaultManager();
    EXPECT_EQ(fm.homeDirectory(), zdtest::sandboxHome());
    for (auto& dir : {fm.libraryDirectory(), fm.documentsDirectory(), fm.cachesDirectory()}) {
        bool isDir = false;
        // The && makes the call fill in isDir before it is read, and isDir starts false for each
        // folder, so an answer from the previous round cannot carry over.
        EXPECT_TRUE(fm.fileExistsAtPath(dir, &isDir) && isDir) << dir;
        EXPECT_TRUE(NSFileManager::isPathInside(dir, fm.homeDirectory())) << dir;
        // 0700 gives the owner full use of the folder and group and others nothing.
        EXPECT_EQ(modeOf(dir), 0700u) << dir;
    }
    EXPECT_EQ(fm.cachesDirectory(), fm.libraryDirectory() + "/Caches");
}

TEST(Sandbox, ContainmentSeesThroughDotsAndLinks) {
    auto& fm = NSFileManager::defaultManager();
    std::string lib = fm.libraryDirectory();
    std::string outside = zdtest::makeTempFolder("outside");
    // Asserted because without the link "escape/f" would be a plain path inside the folder and the
    // check on it below would mean nothing. symlink fails with EEXIST when the name is already
    // taken, so the folder must not hold one from before.
    ASSERT_EQ(symlink(outside.c_str(), (lib + "/escape").c_str()), 0);
    // The test does not create a/b.txt, so containment has to be decided for paths whose last
    // parts do not exist.
    EXPECT_TRUE(NSFileManager::isPathInside(lib + "/a/b.txt", lib));
    // Dots are resolved before comparing: "x/../y" comes back to lib/y and counts as inside, while
    // "../Documents/f" begins with the text of lib but ends up beside it.
    EXPECT_TRUE(NSFileManager::isPathInside(lib + "/x/../y", lib));
    EXPECT_FALSE(NSFileManager::isPathInside(lib + "/../Documents/f", lib));
    EXPECT_FALSE(NSFileManager::isPathInside(lib + "/escape/f", lib));
    EXPECT_FALSE(NSFileManager::isPathInside(lib + "Other/f", lib));  // a sibling sharing the prefix
    // isSafeFileName judges one path component, so a separator, a bare ".." and an empty name are
    // refused even though no folder is given to compare with.
    EXPECT_FALSE(NSFileManager::isSafeFileName("../x"));
    EXPECT_FALSE(NSFileManager::isSafeFileName(".."));
    EXPECT_FALSE(NSFileManager::isSafeFileName(""));
    EXPECT_TRUE(NSFileManager::isSafeFileName("photo.jpg"));
}

TEST(AtomicWrite, ReadersSeeTheOldOrTheWholeNewFileAndNoTempIsLeft) {
    auto& fm = NSFileManager::defaultManager();
    std::string dir = zdtest::makeTempFolder("atomic");
    std::string path = dir + "/data.bin";
    // The two contents differ in length and in every byte, so a truncated file, or a mix of old
    // and new, equals neither of them.
    std::string a(200000, 'a'), b(300000, 'b');
    // The file exists before the reader starts, so even the first read has complete content to
    // find.
    ASSERT_TRUE(fm.writeAtomically(path, a));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto s = fm.stringContentsAtPath(path);
            // A read that returns nothing is tried again and counts neither as a read nor as torn.
            if (!s) continue;
            ++reads;
            if (*s != a && *s != b) ++torn;
        }
    });
    // Round 0 writes b over the initial a and round 39 writes a, so each round replaces the
    // content with the other one while the reader runs.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(fm.writeAtomically(path, i % 2 ? a : b));
    stop = true;
    // Joining ends the reader's use of the captured locals and makes both counters final before
    // they are checked.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // Without at least one completed read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    // Comparing the whole listing catches a leftover temporary file whatever its name is.
    EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(modeOf(path), 0600u);
}

// Same race as the test above, but with NSData and the form that skips the sync: readers must
// still see whole files, the mode must still be 0600 and no temporary may remain.
TEST(AtomicWrite, TheUnsynchronizedFormAlsoReplacesWholeFiles) {
    auto& fm = NSFileManager::defaultManager();
    std::string dir = zdtest::makeTempFolder("nosync");
    std::string path = dir + "/cache.png";
    NSData a(200000, 'a'), b(300000, 'b');
    ASSERT_TRUE(fm.writeAtomicallyWithoutSync(path, a));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto s = fm.contentsAtPath(path);
            if (!s) continue;
            ++reads;
            if (*s != a && *s != b) ++torn;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(fm.writeAtomicallyWithoutSync(path, i % 2 ? a : b));
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir), std::vector<std::string>{"cache.png"});
    EXPECT_EQ(modeOf(path), 0600u);
    NSError e;
    // The parent folder does not exist and is not created on demand, so the write fails with
    // ENOENT.
    EXPECT_FALSE(fm.writeAtomicallyWithoutSync(dir + "/missing/x", a, &e));
    EXPECT_EQ(e.code, ENOENT);
}

TEST(AtomicWrite, FailureReportsAnErrorAndLeavesTheOldFile) {
    auto& fm = NSFileManager::defaultManager();
    std::string dir = zdtest::makeTempFolder("fail");
    NSError e;
    EXPECT_FALSE(fm.writeAtomically(dir + "/missing/x", std::string("v"), &e));
    EXPECT_EQ(e.domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e.code, ENOENT);
    // A target that is a folder cannot be replaced: the folder stays and no temporary file remains.
    fm.createDirectoryAtPath(dir + "/folder", false);
    // The file inside shows afterwards that the folder was left as it was, and not removed and
    // made anew.
    fm.writeAtomically(dir + "/folder/keep", std::string("k"));
    EXPECT_FALSE(fm.writeAtomically(dir + "/folder", std::string("v"), &e));
    EXPECT_EQ(fm.stringContentsAtPath(dir + "/folder/keep"), "k");
    EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir), std::vector<std::string>{"folder"});
}

TEST(FileManager, ExcludedFromBackupFlagReportsInsteadOfThrowing) {
    auto& fm = NSFileManager::defaultManager();
    std::string f = zdtest::makeTempFolder("flag") + "/store";
    fm.writeAtomically(f, std::string("x"));
    NSError e;
    // The result depends on the file system under the temporary folder, so it is kept and compared
    // with the flag read back, not asserted to be true.
    bool ok = fm.setExcludedFromBackup(f, true, &e);
    // Some file systems hold no user attributes: then it answers false with an error, and reads as unset.
    EXPECT_EQ(fm.isExcludedFromBackup(f), ok);
    if (!ok) {
        EXPECT_FALSE(e.domain.empty());
    }
    // A missing file fails with ENOENT whether or not the file system holds attributes, so this
    // outcome is the same everywhere.
    EXPECT_FALSE(fm.setExcludedFromBackup(f + ".missing", true, &e));
    EXPECT_EQ(e.code, ENOENT);
}

// Lays out a fresh bundle on disk for each test: an info file, one resource at the root, a Russian
// folder with a string table and an English folder with nothing in it. googletest builds a new
// fixture object for each test, so changes made by one do not reach the next.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& fm = NSFileManager::defaultManager();
        root = zdtest::makeTempFolder("bundle");
        fm.writeAtomically(root + "/Info.json", std::string(R"({"CFBundleIdentifier":"com.test","K":5})"));
        fm.writeAtomically(root + "/brands.json", std::string("[]"));
        fm.createDirectoryAtPath(root + "/ru.lproj", false);
        fm.writeAtomically(root + "/ru.lproj/Localizable.strings", std::string("\"a\" = \"б\";"));
        fm.createDirectoryAtPath(root + "/en.lproj", false);
        // The target of the link lives in a separate temporary folder, so following linked.pem
        // really leaves the bundle.
        secret = zdtest::makeTempFolder("secret") + "/key.pem";
        fm.writeAtomically(secret, std::string("k"));
        symlink(secret.c_str(), (root + "/linked.pem").c_str());
        // Opened last, when the info file and the language folders are already in place.
        bundle = NSBundle::bundleWithPath(root);
    }
    std::string root, secret;
    std::shared_ptr<NSBundle> bundle;
};

TEST_F(BundleTest, FindsResourcesAndReadsTheInfoDictionary) {
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.test");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("K"), Value(5));
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").isNull());
    EXPECT_EQ(bundle->pathForResource("brands", "json"), root + "/brands.json");
    // The extension may be passed apart or as part of the name; both forms give the same path.
    EXPECT_EQ(bundle->pathForResource("brands.json", ""), root + "/brands.json");
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "", "ru"), root + "/ru.lproj/Localizable.strings");
    // en.lproj exists but is empty. The look-up for "en" gives nothing and does not fall back to
    // the Russian table.
    EXPECT_FALSE(bundle->pathForResource("Localizable", "strings", "", "en"));
    // Names come without ".lproj" and in sorted order, although the Russian folder was created
    // first.
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "ru"}));
    EXPECT_FALSE(NSBundle::bundleWithPath(root + "/nothing"));
}

TEST_F(BundleTest, RefusesNamesThatClimbOut) {
    // Each part of a request can carry the climb: the name, the extension or the subfolder. For
    // example "ru.lproj/../.." goes down one folder and up two, which is the parent of the bundle.
    struct {
        const char* name;
        const char* ext;
        const char* sub;
    } cases[] = {
        {"../Info", "json", ""}, {"..", "", ""}, {"x/../../brands", "json", ""}, {"brands", "json", ".."},
        {"brands", "json", "ru.lproj/../.."}, {"brands", "/json", ""}, {"Info", "json", "/"},
        {"linked", "pem", ""},  // a link inside the bundle that leads out of it
    };
    for (auto& c : cases) EXPECT_FALSE(bundle->pathForResource(c.name, c.ext, c.sub)) << c.name << " " << c.sub;
    // The localization also becomes part of the path: "../ru" would lead to a ru.lproj beside the
    // bundle.
    EXPECT_FALSE(bundle->pathForResource("Localizable", "strings", "", "../ru"));
}

TEST(UserDefaults, PersistsValuesOfEveryKindPrivately) {
    std::string path = zdtest::makeTempFolder("defaults") + "/d.defaults";
    {
        // The inner scope destroys this store before the second one opens the same path.
        NSUserDefaults d(path);
        // The nested array mixes an integer, a double and a boolean, so the comparison after
        // reloading covers nesting as well as scalar kinds.
        d.setObject(Value(ValueDictionary{{"h", ValueArray{1, 2.0, false}}}), "requestsQueue");
        d.setBool(true, "b");
        d.setObject(Value("Город"), "currentCity");
        d.setObject(Value(NSDate(12.5)), "date");
        d.setInteger(3, "gone");
        // Set and then removed before the store closes, so the key must not come back from the
        // file.
        d.removeObjectForKey("gone");
    }
    NSUserDefaults again(path);
    EXPECT_EQ(again.objectForKey("requestsQueue"), Value(ValueDictionary{{"h", ValueArray{1, 2.0, false}}}));
    EXPECT_TRUE(again.boolForKey("b"));
    EXPECT_EQ(again.stringForKey("currentCity"), "Город");
    EXPECT_EQ(again.objectForKey("date"), Value(NSDate(12.5)));
    EXPECT_TRUE(again.objectForKey("gone").isNull());
    EXPECT_EQ(modeOf(path), 0600u);
}

namespace {

// A stored object that counts how often it is decoded.
class CountedDecoding : public NSObject, public NSCoding {
public:
    // Must equal the name passed to registerClass below, since the archive finds the factory by
    // it.
    std::string archiveClassName() const override { return "CountedDecoding"; }
    ValueDictionary encodeWithCoder() const override { return {{"x", 1}}; }
};
// Raised by the factory and not by the constructor, so objects the test makes itself do not count.
// It is never reset, and the test relies on it starting at 0.
std::atomic<int> countedDecodings{0};

}  // namespace

TEST(UserDefaults, AValueIsDecodedWhenItIsReadAndOthersKeepTheirStoredForm) {
    NSKeyedArchiver::registerClass("CountedDecoding", [](const ValueDictionary& fields) -> std::shared_ptr<NSObject> {
        ++countedDecodings;
        return fields.count("x") ? std::make_shared<CountedDecoding>() : nullptr;
    });
    std::string path = zdtest::makeTempFolder("defaults") + "/d.defaults";
    // One object is made and its Value repeated 200 times. The count of 200 further down shows
    // that each element is decoded by itself.
    Value big(ValueArray(200, Value(std::make_shared<CountedDecoding>())));
    {
        NSUserDefaults d(path);
        d.setObject(big, "requestsQueue");
        d.setObject(Value("Город"), "legacyCity");
    }
    // Encoding and saving must not call the factory, or the later counts would start from the
    // wrong number.
    ASSERT_EQ(countedDecodings, 0);

    NSUserDefaults again(path);
    EXPECT_EQ(again.stringForKey("legacyCity"), "Город");
    EXPECT_EQ(countedDecodings, 0) << "reading one key decoded another";
    // A write of another key, and the same value written again, keep the large value as it was stored.
    again.setBool(true, "b");
    again.setObject(Value("Город"), "legacyCity");
    EXPECT_EQ(countedDecodings, 0) << "writing decoded a value nobody asked for";

    // The previous store is still alive here, so its writes must have reached the file without
    // waiting for its destructor.
    NSUserDefaults third(path);
    EXPECT_TRUE(third.boolForKey("b"));
    auto queue = third.objectForKey("requestsQueue");
    // Asking for the key decodes the whole array at once, one factory call for each of its 200
    // elements.
    EXPECT_EQ(countedDecodings, 200);
    ASSERT_TRUE(queue.arrayPtr());
    EXPECT_EQ(queue.arrayPtr()->size(), 200u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CountedDecoding>(queue[0].object()));
    // The file is the archive of the whole dictionary, as one decoding of it reads it.
    auto file = NSFileManager::defaultManager().contentsAtPath(path);
    ASSERT_TRUE(file);
    auto whole = NSKeyedUnarchiver::unarchiveObjectWithData(*file);
    ASSERT_TRUE(whole && whole->dictionaryPtr());
    // The three keys are requestsQueue, legacyCity and b, so the value kept in stored form was
    // written back beside the others.
    EXPECT_EQ(whole->dictionaryPtr()->size(), 3u);
    EXPECT_EQ((*whole)["legacyCity"], Value("Город"));
    EXPECT_EQ((*whole)["b"], Value(true));
}

TEST(UserDefaults, AFileWithAnUnknownClassReadsAsEmptyAndIsLogged) {
    std::string path = zdtest::makeTempFolder("defaults") + "/d.defaults";
    class Unregistered : public NSObject, public NSCoding {
    public:
        std::string archiveClassName() const override { return "NeverRegistered"; }
        ValueDictionary encodeWithCoder() const override { return {}; }
    };
    auto archive = NSKeyedArchiver::archivedDataWithRootObject(
        Value(ValueDictionary{{"a", 1}, {"o", Value(std::make_shared<Unregistered>())}}));
    ASSERT_TRUE(archive);
    NSFileManager::defaultManager().writeAtomically(path, *archive);
    NSUserDefaults d(path);
    // "a" is a plain number, yet it reads as null too: one object of an unknown class makes the
    // whole file count as unreadable.
    EXPECT_EQ(d.objectForKey("a"), Value());
    EXPECT_TRUE(Log::capturedContains("unreadable"));
}

TEST(UserDefaults, ADamagedFileReadsAsEmptyAndIsLogged) {
    std::string path = zdtest::makeTempFolder("defaults") + "/d.defaults";
    NSFileManager::defaultManager().writeAtomically(path, std::string("garbage that is not an archive"));
    NSUserDefaults d(path);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    EXPECT_TRUE(Log::capturedContains("unreadable"));
    // The damaged content does not block later use: a new value replaces it, and a fresh store on
    // the same path can read it.
    d.setBool(true, "k");
    EXPECT_TRUE(NSUserDefaults(path).boolForKey("k"));
}
