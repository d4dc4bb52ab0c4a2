/*
 * Checks small foundation services that stand alone: digests, identifiers, associated values,
 * errors, logging, the clock, transformers, shared libraries and per-thread locale. Several of
 * them hold state for the whole process, so the order inside a test matters: captured log entries
 * are cleared before they are counted, a log file is closed through a second configure call before
 * it is examined, and a registration or locale is put back at the end. The locale test also hands
 * control between two threads.
 */
#include <gtest/gtest.h>


#include "foundation/Clock.h"
#include "foundation/Digest.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "foundation/NSValueTransformer.h"
#include "foundation/SharedLibrary.h"
#include "foundation/ThreadLocale.h"
#include "testing/ProcessProbe.h"
#include "testing/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

TEST(Digest, KnownAnswers) {
    std::string bytes;
    // The 1024 bytes run through all 256 values four times and fill sixteen 64-byte blocks.
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(i & 0xFF);  // every byte value, several blocks
    struct Case {
        std::string input, md5, sha1, sha256;
    };
    // The inputs differ in how they fill a block. The empty one is padding alone. The 56-byte one
    // needs a second block, because 56 bytes, one padding byte and the 8-byte length make 65. The
    // single NUL shows that length, not a terminator, decides where the input ends.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71", "5ba93c9db0cff93f52b521d7420e43f6eda2784f",
         "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {bytes, "b2ea9f7fcea831a4a63b213f41a8855b", "5b00669c480d5cffbdfa8bdba99561160f2d1b77",
         "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Digest::md5Hex(c.input), c.md5) << c.input.size() << " bytes";
        EXPECT_EQ(Digest::sha1Hex(c.input), c.sha1) << c.input.size() << " bytes";
        EXPECT_EQ(Digest::sha256Hex(c.input), c.sha256) << c.input.size() << " bytes";
        // The raw forms return bytes, half as many as the hex digits: 20 for SHA-1, 16 for MD5 and
        // 32 for SHA-256.
        EXPECT_EQ(Digest::sha1(c.input).size(), 20u);
        EXPECT_EQ(Digest::md5(c.input).size(), 16u);
        EXPECT_EQ(Digest::sha256(c.input).size(), 32u);
    }
}

// Digests and identifiers are made on the way to the first screen: they need no crypto library, which would
// be mapped and started only for them.
TEST(Digest, DigestsAndIdentifiersMapNoCryptoLibrary) {
    // These calls come first, so a library loaded on demand would already be mapped when the
    // process is examined.
    EXPECT_EQ(Digest::sha256Hex("abc").size(), 64u);
    EXPECT_EQ(NSUUID().UUIDString().size(), 36u);
    // Collects the names of the mapped files, so a failure prints which library came in.
    std::string mapped;
    for (const auto& file : zdtest::mappedFiles(getpid(), "libcrypto")) mapped += file + "; ";
    for (const auto& file : zdtest::mappedFiles(getpid(), "libssl")) mapped += file + "; ";
    EXPECT_EQ(mapped, "");
}

TEST(UUID, RandomVersion4InUpperCaseAndParsesBack) {
    NSUUID a, b;
    EXPECT_NE(a, b);
    std::string s = a.UUIDString();
    ASSERT_EQ(s.size(), 36u);
    // The hyphens at 8, 13, 18 and 23 split 32 upper-case hex digits into groups of 8, 4, 4, 4 and
    // 12.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(s[i], '-') << s;
        else EXPECT_NE(std::string("0123456789ABCDEF").find(s[i]), std::string::npos) << s;
    }
    EXPECT_EQ(s[14], '4');                                          // version 4
    // The variant sits in the top two bits of this digit, fixed at 10, which leaves 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_EQ(NSUUID::fromString(s), a);
    // Lower-case input is accepted, but the text given back is in upper case.
    EXPECT_EQ(NSUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->UUIDString(),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Refused are the empty text, the digits without hyphens, a digit outside hex at the end and
    // an underscore where a hyphen belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(NSUUID::fromString(bad)) << bad;
}

TEST(AssociatedValues, AValueOfAnotherTypeReadsAsAbsent) {
    NSObject o;
    o.setAssociated<std::string>("name", "x");
    o.setAssociated<int>("count", 3);
    EXPECT_EQ(o.associated<std::string>("name"), "x");
    EXPECT_EQ(o.associated<int>("count"), 3);
    // The type must match exactly: a stored int is not widened to long, it just reads as absent.
    EXPECT_FALSE(o.associated<long>("count"));
    EXPECT_FALSE(o.associated<int>("name"));
    EXPECT_FALSE(o.associated<int>("missing"));
    o.removeAssociated("count");
    EXPECT_FALSE(o.hasAssociated("count"));
}

TEST(Error, DescriptionAndException) {
    NSError e("ServiceErrorDomain", 120, "Too many attempts");
    EXPECT_EQ(e.localizedDescription(), "Too many attempts");
    // Without a description, a sentence is built from the domain and the code.
    EXPECT_EQ(NSError("D", 5).localizedDescription(), "The operation couldn't be completed. (D error 5.)");
    try {
        throw NSErrorException(e);
    } catch (const NSErrorException& ex) {
        EXPECT_EQ(ex.error(), e);
        EXPECT_NE(std::string(ex.what()).find("Code=120"), std::string::npos);
    }
}

TEST(Log, EntriesCarryLevelAndLocation) {
    Log::clearCaptured();
    ZDLogError("failed {} times", 3);
    // This call and the line after it must stay adjacent: __LINE__ - 1 is meant to give the line
    // of the call, and anything put between them breaks the comparison below.
    ZDLogVerbose("detail");
    int line = __LINE__ - 1;
    NSLog("plain {}", "line");
    auto entries = Log::captured();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].message, "failed 3 times");
    // Only the file's own name is recorded, without its folders.
    EXPECT_EQ(entries[0].file, "MiscTests.cpp");
    EXPECT_EQ(entries[1].line, line);
    // googletest turns the body of a TEST into a method called TestBody, which is the function the
    // entry sees.
    EXPECT_EQ(entries[1].function, "TestBody");
    EXPECT_EQ(entries[2].message, "plain line");
    EXPECT_TRUE(Log::capturedContains("3 times"));
}

TEST(Log, FilesAreReadableByTheUserOnlyAlsoAfterRollingOver) {
    const std::string folder = zdtest::makeTempFolder("logs");
    auto mode = [&](const std::string& name) {
        struct stat st {};
        // A missing file gives -1, so a log that never rolled over fails the check on its
        // ".1.log".
        if (::stat((folder + "/" + name).c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 0777);
    };
    // A file an older run left readable by everyone is narrowed too.
    std::ofstream(folder + "/older.log") << "old line\n";
    ::chmod((folder + "/older.log").c_str(), 0644);
    ::umask(022);
    // With umask 022 a file created in the usual way would be 0644, so 0600 has to come from the
    // logger. "zendarox" starts without a file, while "older" starts with the 0644 one.
    for (const char* name : {"zendarox", "older"}) {
        Log::Configuration configuration;
        configuration.console = false;
        configuration.systemLog = false;
        configuration.fileFolder = folder;
        configuration.fileName = name;
        // Twenty messages of at least 31 characters come to over 620 bytes, more than twice this
        // limit, so the file has to roll over.
        configuration.maxFileSize = 256;
        configuration.maxFiles = 2;
        Log::configure(configuration);
        for (int i = 0; i < 20; ++i) ZDLogError("line {} of a log that rolls over", i);
        configuration.fileFolder.clear();
        Log::configure(configuration);  // closes the files
        EXPECT_EQ(mode(std::string(name) + ".log"), 0600) << name;
        EXPECT_EQ(mode(std::string(name) + ".1.log"), 0600) << name;
    }
}

TEST(Log, TextValuesHaveTheirControlCharactersEscaped) {
    using namespace std::string_literals;
    struct Case {
        std::string value, shown;
    };
    const Case cases[] = {
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"nul\0end"s, "nul\\x00end"},
        {"\x1B[31mred", "\\x1B[31mred"},     // a terminal's escape sequence
        {"del\x7F", "del\\x7F"},
        {"\u0085\u009F", "\\u0085\\u009F"},  // C1 controls (next line, the last one)
        {"\xFF\xC3(", "\\xFF\\xC3("},       // bytes that are not UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},         // an over-long "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},         // cut short
        {"Магнит № 1 · €\u00A0\U0001F600 é", "Магнит № 1 · €\u00A0\U0001F600 é"},
        {"back\\slash", "back\\slash"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Log::clearCaptured();
        ZDLogError("value [{}]", c.value);
        ASSERT_EQ(Log::captured().size(), 1u);
        EXPECT_EQ(Log::captured()[0].message, "value [" + c.shown + "]");
    }
    // The format's own text stays as written; specifications apply to the escaped text; numbers are untouched.
    Log::clearCaptured();
    // The line break becomes the two characters \n before the width applies, so "a\n" counts as
    // three and {:>5} adds two spaces. The tab belongs to the format itself and stays a tab.
    ZDLogInfo("two\tcolumns {:>5}|{:X}|{}", std::string_view("a\n"), 255, 'c');
    NSLog("plain {}", "x\ny");
    auto entries = Log::captured();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "two\tcolumns   a\\n|FF|c");
    EXPECT_EQ(entries[1].message, "plain x\\ny");
}

TEST(Log, AnIdentifierWithANulAndALineBreakStaysOneLineOfTextInTheFile) {
    const std::string folder = zdtest::makeTempFolder("logs");
    Log::Configuration configuration;
    configuration.console = false;
    configuration.systemLog = false;
    configuration.fileFolder = folder;
    Log::configure(configuration);
    Log::clearCaptured();
    using namespace std::string_literals;
    // The value holds a NUL, a line break and text shaped like a log line of its own. Written raw,
    // it would look like a second entry in the file.
    const std::string identifier = "card-7\0\n2026-01-01 00:00:00.000 [info] card-8 removed"s;
    ZDLogError("Card {} was refused", identifier);
    configuration.fileFolder.clear();
    Log::configure(configuration);  // closes the file

    // No fileName was set above, so the log goes to the default name, zendarox.log.
    std::ifstream file(folder + "/zendarox.log", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(written.empty());
    // The one line break allowed is the one that ends the entry.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_EQ(written.back(), '\n');
    // Unsigned, because a byte of 0x80 or more could be negative as a plain char and fail the
    // comparison. The last character is cut off since it is the line break itself.
    for (unsigned char c : written.substr(0, written.size() - 1)) EXPECT_GE(c, 0x20) << written;
    const std::string shown = "Card card-7\\x00\\n2026-01-01 00:00:00.000 [info] card-8 removed was refused";
    // Searched for, not compared whole, because the line in the file may carry more than the
    // message; the captured entry holds the message alone.
    EXPECT_NE(written.find(shown), std::string::npos) << written;
    ASSERT_EQ(Log::captured().size(), 1u);
    EXPECT_EQ(Log::captured()[0].message, shown);
}

TEST(Clock, ManualClockMovesDatesOnlyWhenAdvanced) {
    // From here NSDate::now() reads this clock, which stands still until advance is called, so two
    // readings in a row are equal.
    auto clock = ManualClock::installNew(1000000.0);
    NSDate start = NSDate::now();
    EXPECT_DOUBLE_EQ(start.timeIntervalSince1970(), 1000000.0);
    EXPECT_EQ(NSDate::now(), start);
    clock->advance(2.5);
    EXPECT_DOUBLE_EQ(NSDate::now().timeIntervalSinceDate(start), 2.5);
    clock->advance(-4);  // time never runs backwards
    // Still 2.5 and not -1.5: the negative step is ignored.
    EXPECT_DOUBLE_EQ(NSDate::now().timeIntervalSinceDate(start), 2.5);
    // kSince1970 is the distance in seconds from 1970 to the reference date, so a date that far
    // after 1970 lies exactly 0 from the reference.
    EXPECT_DOUBLE_EQ(NSDate::dateWithTimeIntervalSince1970(NSDate::kSince1970).timeIntervalSinceReferenceDate(), 0);
}

namespace {
struct Upper : NSValueTransformer {
    Value transformedValue(const Value& v) const override {
        // A value that is not a string is treated as empty text, so the result is a string in
        // either case.
        auto s = v.asString().value_or("");
        // toupper is defined only for unsigned char values and EOF; a negative char passed
        // directly would be undefined behaviour.
        for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return Value(s);
    }
};
}  // namespace

TEST(ValueTransformer, RegistryByName) {
    EXPECT_FALSE(NSValueTransformer::valueTransformerForName("Upper"));
    NSValueTransformer::setValueTransformer(std::make_shared<Upper>(), "Upper");
    auto t = NSValueTransformer::valueTransformerForName("Upper");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->transformedValue(Value("ab")), Value("AB"));
    // Registering null removes the name. The registry is shared by the process, so this also
    // leaves it as the first line of the test expects it.
    NSValueTransformer::setValueTransformer(nullptr, "Upper");
    EXPECT_FALSE(NSValueTransformer::valueTransformerForName("Upper"));
}

TEST(SharedLibrary, OpensTheFirstNameThatLoadsAndBindsItsFunctions) {
    std::string error;
    // Names are tried in order: the first does not exist, so the second is the one opened and the
    // one name() reports.
    auto math = SharedLibrary::open({"libzd-no-such-library.so.0", "libm.so.6"}, &error);
    ASSERT_TRUE(math) << error;
    EXPECT_EQ(math->name(), "libm.so.6");
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(math->bind(cosine, "cos"));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // Starts at a non-null value so the check below can tell that a failed bind sets the pointer
    // to null and does not merely leave it alone. It is never called.
    void (*missing)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(math->bind(missing, "zd_no_such_function"));
    EXPECT_EQ(missing, nullptr);
}

TEST(SharedLibrary, NoLibraryThatLoadsIsAnErrorNamingEachReason) {
    std::string error;
    EXPECT_FALSE(SharedLibrary::open({"libzd-missing-a.so", "libzd-missing-b.so"}, &error));
    // The error gathers a reason for each name tried, not just for the last one.
    EXPECT_NE(error.find("libzd-missing-a.so"), std::string::npos) << error;
    EXPECT_NE(error.find("libzd-missing-b.so"), std::string::npos) << error;
    EXPECT_FALSE(SharedLibrary::openModule("zd-no-such-module.so", &error));
    // A module is looked for in moduleFolder(), and the error gives its full path.
    EXPECT_NE(error.find(SharedLibrary::moduleFolder() + "/zd-no-such-module.so"), std::string::npos) << error;
}

// SDL's window start sets the process's locale to the user's for a moment, on a thread of its own: a thread that
// keeps the C locale still writes and reads numbers with a point meanwhile, where one that does not meets the
// Russian decimal comma.
TEST(ThreadLocale, AThreadThatKeepsTheCLocaleIgnoresTheProcesssLocale) {
    // The Russian locale has to be available, or the setlocale call below would return null and
    // there would be no comma to test against.
    ASSERT_TRUE(zdtest::provideLocale("ru_RU.UTF-8"));
    // Covers both directions. With a decimal comma, 1.5 is written "1,5", and strtod stops at the
    // point in "2.5" and gives 2, which to_string writes as "2,000000".
    auto numbers = [] {
        char written[16];
        std::snprintf(written, sizeof written, "%.1f", 1.5);
        return std::string(written) + " " + std::to_string(std::strtod("2.5", nullptr));
    };
    std::string kept;
    std::mutex mutex;
    std::condition_variable switched;
    bool isSwitched = false;
    std::thread thread([&] {
        // Nothing orders this call against the setlocale below, so the thread's own locale must
        // hold whether the process switches before or after it.
        keepCLocaleOnThisThread();
        std::unique_lock lock(mutex);
        // The predicate covers a notification sent before the wait begins as well as a wake-up
        // without one.
        switched.wait(lock, [&] { return isSwitched; });
        kept = numbers();
    });
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
    // Taken on a thread that did not keep the C locale; it proves that the switch took effect
    // while the other thread formats its numbers.
    const std::string switchedHere = numbers();
    {
        // The flag changes under the mutex, so the change cannot fall between the other thread's
        // test of it and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        isSwitched = true;
    }
    switched.notify_all();
    // After the join, kept can be read without the lock.
    thread.join();
    // Put back before the checks, since the locale belongs to the whole process and later tests
    // format numbers too.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(switchedHere, "1,5 2,000000");
    EXPECT_EQ(kept, "1.5 2.500000");
}
