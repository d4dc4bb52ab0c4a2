// The settings: one scrambled row per key, typed readers, every property under its key, the derived
// sign-in state, writes from workers, and rows that cannot be read.
#include <barrier>
#include <cctype>
#include <set>
#include <functional>

#include "StoreTestSupport.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSNotificationCenter.h"
#include "store/NSData+Obfuscation.h"
#include "store/UserDefaults.h"
#include "store/ZDDefaults.h"

namespace {

// The key is used as text: its 32 characters are the 32 key bytes and are not parsed as
// hexadecimal. It must equal the key the settings are configured with, or the comparisons of
// stored bytes fail.
constexpr std::string_view kKey = "5A3F0C9E71B24D68E8A1F37C0B9D4E26";

std::shared_ptr<UserDefaults> settings() { return UserDefaults::sharedDefaults(); }

// Counts rows instead of reading the value, because a read would not reveal a second row with the
// same key.
std::size_t rowsFor(std::string_view key) {
    return countOfObjects(currentContext(), "Defaults", predicate("key == %@", {Value(key)}));
}

// Gives null when there is no such row. The context is a parameter so that a test can look at a
// reopened file as well as at the current context.
std::shared_ptr<ZDDefaults> rowFor(const NSManagedObjectContextPtr& context, std::string_view key) {
    return std::dynamic_pointer_cast<ZDDefaults>(fetchObject(context, "Defaults", ValueDictionary{{"key", Value(key)}}));
}

// The half second is exactly representable in a double, so dates can be compared for equality
// after a round trip, and a format that dropped fractions would be noticed.
const NSDate kDate(700000000.5);

}  // namespace

TEST_F(StoreTest, AFreshStoreReadsEveryPropertyAsEmpty) {
    auto s = settings();
    // For the readers that return an optional, this checks that no value is present; an empty text
    // would fail. The tethered identifier and the phone below are plain strings, so for them
    // absence reads as "".
    EXPECT_FALSE(s->deviceIdentifier());
    EXPECT_FALSE(s->cardsSortOrder());
    EXPECT_FALSE(s->reviewBannerPresentingDate());
    EXPECT_FALSE(s->welcomePassed());
    EXPECT_FALSE(s->magnetEnabled());
    EXPECT_EQ(s->favoritesViewsCount(), 0);
    EXPECT_EQ(s->databaseVersion(), 0.0);
    EXPECT_FALSE(s->userCityCode());
    EXPECT_FALSE(s->userCurrentCountryCodes());
    EXPECT_EQ(s->hardwareTetheredIdentifier(), "");
    EXPECT_EQ(s->authPhone(), "");
    EXPECT_FALSE(s->authFlushed());
    EXPECT_FALSE(s->serviceToken());
    EXPECT_TRUE(s->authType().isEmpty());
    EXPECT_EQ(s->authStatus(), AuthorizationStatus::Unauthorized);
    EXPECT_FALSE(s->cypheredAuthPhone());
    EXPECT_EQ(s->synchronizableProperties(), std::vector<std::string>{"city"});
    // Has to come after all the reads above, since a getter that inserted a default row would
    // raise this count.
    EXPECT_EQ(countOfObjects(currentContext(), "Defaults"), 0u) << "reading writes nothing";
}

// Every property is stored under its own key and reads back what was written.
TEST_F(StoreTest, EveryPropertyIsStoredUnderItsKey) {
    auto s = settings();
    // Pairs a property's setter and getter with the row key and the untyped value expected under
    // it. The getter alone would not be enough: a setter and getter sharing the same wrong key
    // would still agree with each other.
    struct Case {
        const char* key;
        std::function<void()> write;
        std::function<bool()> readsBack;
        Value stored;
    };
    auto text = [](const char* v) { return std::optional<std::string>(v); };
    std::optional<NSDate> date = kDate;
    // The keys are spelled out because they are the stored format: after a rename, rows already
    // saved would no longer be found. Several differ from the property name, such as
    // "magneticStripesEnabled" for magnetEnabled, "authToken" for serviceToken and "city" for
    // userCityCode. A new property needs an entry here. The empty installAttributes checks that an
    // empty text is kept as a value and not treated as nothing.
    const std::vector<Case> cases = {
        {"deviceIdentifier", [&] { s->setDeviceIdentifier(text("dev")); }, [&] { return s->deviceIdentifier() == "dev"; }, Value("dev")},
        {"recordedHardwareCard", [&] { s->setRecordedHardwareCardIdentifier(text("hw")); }, [&] { return s->recordedHardwareCardIdentifier() == "hw"; }, Value("hw")},
        {"recordedMagnetCard", [&] { s->setRecordedMagnetCardIdentifier(text("mc")); }, [&] { return s->recordedMagnetCardIdentifier() == "mc"; }, Value("mc")},
        {"reviewBannerPresentingDate", [&] { s->setReviewBannerPresentingDate(date); }, [&] { return s->reviewBannerPresentingDate() == date; }, Value(kDate)},
        {"reviewBannerActionDiscardedDate", [&] { s->setReviewBannerActionDiscardedDate(date); }, [&] { return s->reviewBannerActionDiscardedDate() == date; }, Value(kDate)},
        {"reviewBannerPromptIgnoredDate", [&] { s->setReviewBannerPromptIgnoredDate(date); }, [&] { return s->reviewBannerPromptIgnoredDate() == date; }, Value(kDate)},
        {"specialOffersPullDate", [&] { s->setSpecialOffersPullDate(date); }, [&] { return s->specialOffersPullDate() == date; }, Value(kDate)},
        {"reviewBannerDiscarded", [&] { s->setReviewBannerDiscarded(true); }, [&] { return s->reviewBannerDiscarded(); }, Value(true)},
        {"reviewBannerActivated", [&] { s->setReviewBannerActivated(true); }, [&] { return s->reviewBannerActivated(); }, Value(true)},
        {"barcodeCardInserted", [&] { s->setBarcodeCardInserted(true); }, [&] { return s->barcodeCardInserted(); }, Value(true)},
        {"cardsSortOrder", [&] { s->setCardsSortOrder(text("recent")); }, [&] { return s->cardsSortOrder() == "recent"; }, Value("recent")},
        {"welcomePassed", [&] { s->setWelcomePassed(true); }, [&] { return s->welcomePassed(); }, Value(true)},
        {"magneticStripesEnabled", [&] { s->setMagnetEnabled(true); }, [&] { return s->magnetEnabled(); }, Value(true)},
        {"favoritesViewsCount", [&] { s->setFavoritesViewsCount(4); }, [&] { return s->favoritesViewsCount() == 4; }, Value(4)},
        {"likesActionsCount", [&] { s->setLikesActionsCount(5); }, [&] { return s->likesActionsCount() == 5; }, Value(5)},
        {"likesShareReminderShown", [&] { s->setLikesShareReminderShown(true); }, [&] { return s->likesShareReminderShown(); }, Value(true)},
        {"offersReminderDate", [&] { s->setOffersReminderDate(date); }, [&] { return s->offersReminderDate() == date; }, Value(kDate)},
        {"kelvoOffersSyncingDate", [&] { s->setKelvoOffersSyncingDate(date); }, [&] { return s->kelvoOffersSyncingDate() == date; }, Value(kDate)},
        {"cardViewingDate", [&] { s->setCardViewingDate(date); }, [&] { return s->cardViewingDate() == date; }, Value(kDate)},
        {"cardViewingDaysCount", [&] { s->setCardViewingDaysCount(6); }, [&] { return s->cardViewingDaysCount() == 6; }, Value(6)},
        {"installType", [&] { s->setInstallType(text("organic")); }, [&] { return s->installType() == "organic"; }, Value("organic")},
        {"installAttributes", [&] { s->setInstallAttributes(text("")); }, [&] { return s->installAttributes() == ""; }, Value("")},
        {"applicationInstalled", [&] { s->setApplicationInstalled(true); }, [&] { return s->applicationInstalled(); }, Value(true)},
        {"databaseVersion", [&] { s->setDatabaseVersion(4.0); }, [&] { return s->databaseVersion() == 4.0; }, Value(4.0)},
        {"city", [&] { s->setUserCityCode(text("msk")); }, [&] { return s->userCityCode() == "msk"; }, Value("msk")},
        {"cityReminderDate", [&] { s->setUserCityReminderDate(date); }, [&] { return s->userCityReminderDate() == date; }, Value(kDate)},
        {"userCitySettingDate", [&] { s->setUserCitySettingDate(date); }, [&] { return s->userCitySettingDate() == date; }, Value(kDate)},
        {"hardwareBluetoothShown", [&] { s->setHardwareBluetoothShown(true); }, [&] { return s->hardwareBluetoothShown(); }, Value(true)},
        {"hardwareTetheredIdentifier", [&] { s->setHardwareTetheredIdentifier("uuid"); }, [&] { return s->hardwareTetheredIdentifier() == "uuid"; }, Value("uuid")},
        {"userLocale", [&] { s->setUserLocaleIdentifier(text("uk_UA")); }, [&] { return s->userLocaleIdentifier() == "uk_UA"; }, Value("uk_UA")},
        {"userCurrentCountryCodes", [&] { s->setUserCurrentCountryCodes(std::vector<std::string>{"RU", "UA"}); },
         [&] { return s->userCurrentCountryCodes() == std::vector<std::string>{"RU", "UA"}; }, Value(ValueArray{"RU", "UA"})},
        {"userCurrentCountrySettingDate", [&] { s->setUserCurrentCountrySettingDate(date); }, [&] { return s->userCurrentCountrySettingDate() == date; }, Value(kDate)},
        {"userCurrentCountryReminderDate", [&] { s->setUserCurrentCountryReminderDate(date); }, [&] { return s->userCurrentCountryReminderDate() == date; }, Value(kDate)},
        {"brandsFetchingDate", [&] { s->setBrandsFetchingDate(date); }, [&] { return s->brandsFetchingDate() == date; }, Value(kDate)},
        {"cardSyncingDate", [&] { s->setCardSynchronizationDate(date); }, [&] { return s->cardSynchronizationDate() == date; }, Value(kDate)},
        {"authPhone", [&] { s->setAuthPhone("+79123456789"); }, [&] { return s->authPhone() == "+79123456789"; }, Value("+79123456789")},
        {"authorizationCountryCode", [&] { s->setAuthCountryCode(text("RU")); }, [&] { return s->authCountryCode() == "RU"; }, Value("RU")},
        {"authToken", [&] { s->setServiceToken(text("tok")); }, [&] { return s->serviceToken() == "tok"; }, Value("tok")},
        {"facebookToken", [&] { s->setFacebookToken(text("fb")); }, [&] { return s->facebookToken() == "fb"; }, Value("fb")},
        {"facebookUserId", [&] { s->setFacebookUserIdentifier(text("42")); }, [&] { return s->facebookUserIdentifier() == "42"; }, Value("42")},
        {"facebookUserName", [&] { s->setFacebookUserName(text("Ann")); }, [&] { return s->facebookUserName() == "Ann"; }, Value("Ann")},
        {"facebookAuthorizationDate", [&] { s->setFacebookAuthDate(date); }, [&] { return s->facebookAuthDate() == date; }, Value(kDate)},
        {"facebookReminderDate", [&] { s->setFacebookReminderDate(date); }, [&] { return s->facebookReminderDate() == date; }, Value(kDate)},
        {"authorizationFlushed", [&] { s->setAuthFlushed(true); }, [&] { return s->authFlushed(); }, Value(true)},
        {"anonymousAuthorizationDate", [&] { s->setAnonymousAuthDate(date); }, [&] { return s->anonymousAuthDate() == date; }, Value(kDate)},
        {"phoneAuthorizationDate", [&] { s->setPhoneAuthDate(date); }, [&] { return s->phoneAuthDate() == date; }, Value(kDate)},
        {"authReminderDate", [&] { s->setAuthReminderDate(date); }, [&] { return s->authReminderDate() == date; }, Value(kDate)},
    };
    for (auto& c : cases) {
        c.write();
        EXPECT_TRUE(c.readsBack()) << c.key;
        // Reads by the literal key, past the named getter, so the key itself is checked along with
        // the kind of value.
        EXPECT_EQ(s->propertyForKey(c.key), c.stored) << c.key;
        EXPECT_EQ(rowsFor(c.key), 1u) << c.key;
    }
    // One row per case in total: a setter that also wrote under some key not listed here would
    // pass the loop but raise this count.
    EXPECT_EQ(countOfObjects(currentContext(), "Defaults"), cases.size());
    // The property's own name is not its key; the row lies under "recordedHardwareCard".
    EXPECT_EQ(rowsFor("recordedHardwareCardIdentifier"), 0u);
}

TEST_F(StoreTest, TypedReadersConvertNumbersAndRefuseOtherKinds) {
    auto s = settings();
    // A text is not parsed as a number or a date: the readers of other kinds fall back to false,
    // 0, 0.0 or nothing.
    s->setProperty(Value("text"), "k");
    EXPECT_FALSE(s->boolForKey("k"));
    EXPECT_EQ(s->integerForKey("k"), 0);
    EXPECT_EQ(s->doubleForKey("k"), 0.0);
    EXPECT_FALSE(s->dateForKey("k"));
    EXPECT_EQ(s->stringForKey("k"), "text");

    s->setDouble(1.5, "d");
    EXPECT_EQ(s->integerForKey("d"), 1);
    EXPECT_EQ(s->doubleForKey("d"), 1.5);
    // A negative value is needed to tell truncation from rounding down: 1.5 gives 1 either way,
    // but -2.7 gives -2 when truncated and -3 when rounded down.
    s->setDouble(-2.7, "d");
    EXPECT_EQ(s->integerForKey("d"), -2) << "toward zero";
    EXPECT_FALSE(s->stringForKey("d"));
    // A bool converts like a number, with true reading as 1, whereas the date stored below does
    // not read as a bool.
    s->setProperty(Value(true), "b");
    EXPECT_TRUE(s->boolForKey("b"));
    EXPECT_EQ(s->integerForKey("b"), 1);
    s->setProperty(Value(kDate), "t");
    EXPECT_EQ(s->dateForKey("t"), kDate);
    EXPECT_FALSE(s->boolForKey("t"));

    // Only what the archiver can keep is written; anything else leaves the key as it was.
    s->setProperty(Value(std::make_shared<NSObject>()), "k");
    // The value from the start of the test is still there, so a refused write neither clears the
    // row nor replaces it.
    EXPECT_EQ(s->stringForKey("k"), "text");
    EXPECT_TRUE(Log::capturedContains("Setting \"k\" not written"));

    // A list with an element that is not a text is no list of country codes; an empty one is.
    s->setProperty(Value(ValueArray{"RU", 7}), UserCurrentCountryCodesKey);
    // One wrong element rejects the whole list; it is not shortened to {"RU"}. The list is written
    // through setProperty because the typed setter accepts only strings.
    EXPECT_FALSE(s->userCurrentCountryCodes());
    s->setUserCurrentCountryCodes(std::vector<std::string>{});
    // Presence is asserted first since the next line dereferences the optional; an empty list has
    // to stay distinct from no list.
    ASSERT_TRUE(s->userCurrentCountryCodes());
    EXPECT_TRUE(s->userCurrentCountryCodes()->empty());
}

TEST_F(StoreTest, AKeyKeepsOneRowWhateverIsWritten) {
    auto s = settings();
    s->setCardsSortOrder("viewed");
    s->setCardsSortOrder("recent");
    EXPECT_EQ(s->cardsSortOrder(), "recent");
    EXPECT_EQ(rowsFor("cardsSortOrder"), 1u);
    // Clearing a setting updates its row instead of deleting it. The row stays with no value bytes
    // and with its synchronized flag unset.
    s->setCardsSortOrder(std::nullopt);
    EXPECT_FALSE(s->cardsSortOrder());
    EXPECT_EQ(rowsFor("cardsSortOrder"), 1u) << "writing nothing keeps the row";
    auto row = rowFor(currentContext(), "cardsSortOrder");
    EXPECT_FALSE(row->value());
    EXPECT_FALSE(row->synchronized());

    // Slashes never reach the stored city; slashes alone leave an empty text, not nothing.
    s->setUserCityCode("/spb/");
    EXPECT_EQ(s->userCityCode(), "spb");
    s->setUserCityCode("//");
    // This comparison would fail for an absent city, because an empty optional is not equal to "".
    EXPECT_EQ(s->userCityCode(), "");
}

TEST_F(StoreTest, StoredBytesAreTheArchiveXorTheRepeatedKey) {
    // The scrambler itself: the key restarts every 32 bytes, the length is kept, and twice is nothing.
    NSData plain(33);
    // The values 0, 3, up to 96 all fit in a byte and all differ, so a byte landing in the wrong
    // position changes the result. With 33 bytes the input is one longer than the key, which
    // forces a single restart.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 3);
    auto scrambled = obfuscate(plain, kKey);
    ASSERT_EQ(scrambled.size(), 33u);
    // The key byte is the character '5' (0x35), not the parsed pair 5A. At the restart, plain[32]
    // is 96 (0x60), and 0x60 xor 0x35 gives 0x55.
    EXPECT_EQ(scrambled[0], plain[0] ^ static_cast<std::uint8_t>('5'));
    EXPECT_EQ(scrambled[1], plain[1] ^ static_cast<std::uint8_t>('A'));
    EXPECT_EQ(scrambled[31], plain[31] ^ static_cast<std::uint8_t>('6'));
    EXPECT_EQ(scrambled[32], plain[32] ^ static_cast<std::uint8_t>('5')) << "byte 32 takes the key byte of byte 0";
    // Applying the same key twice cancels out, so one function both scrambles and restores.
    EXPECT_EQ(obfuscate(scrambled, kKey), plain);
    EXPECT_TRUE(obfuscate(NSData{}, kKey).empty());
    // A key given as bytes and the same key given as text must act alike; here the two-byte key
    // restarts at every second byte.
    EXPECT_EQ(obfuscate(plain, NSData{1, 2}), obfuscate(plain, std::string_view("\x01\x02")));

    // A row holds the keyed archive of the value, scrambled with the configured key.
    EXPECT_EQ(ZDDefaults::securityKey(), std::string(kKey));
    Value value("a setting that is longer than the thirty-two bytes of the key");
    // The text alone is longer than the key, so its archive also runs past 32 bytes and the
    // restart is exercised on a real row.
    settings()->setProperty(value, "long");
    // Read through a newly opened store, which shows that setProperty saves to the file by itself,
    // with no save call from the caller.
    auto row = rowFor(openStoreFile(storePath()), "long");
    ASSERT_TRUE(row && row->value());
    auto archive = NSKeyedArchiver::archivedDataWithRootObject(value);
    ASSERT_TRUE(archive && archive->size() > 32);
    // Compares with an archive made again here, so it relies on the archiver giving identical
    // bytes for equal values. The next line goes the other way, from the stored bytes back to the
    // value.
    EXPECT_EQ(*row->value(), obfuscate(*archive, kKey));
    EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(obfuscate(*row->value(), kKey)), value);
}

TEST_F(StoreTest, AWorkersWriteIsReadAtOnceOnTheMainThreadAndAfterReopening) {
    auto s = settings();
    onWorker([&] {
        s->setServiceToken("worker-token");
        // Passed as an integer but stored as a double, which is why the row is compared with 3.0
        // further down.
        s->setDatabaseVersion(3);
        EXPECT_EQ(s->serviceToken(), "worker-token") << "a fresh context of another worker call sees it too";
    });
    EXPECT_EQ(s->serviceToken(), "worker-token");
    EXPECT_EQ(s->databaseVersion(), 3.0);

    auto file = openStoreFile(storePath());
    auto row = rowFor(file, ServiceTokenKey);
    ASSERT_TRUE(row);
    // Here property() returns the decoded value, while value() is the scrambled bytes.
    EXPECT_EQ(row->property(), Value("worker-token"));
    EXPECT_EQ(rowFor(file, "databaseVersion")->property(), Value(3.0));
}

TEST_F(StoreTest, ThreadsWritingTheSameNewKeyLeaveOneRow) {
    auto s = settings();
    constexpr int kWorkers = 4;
    for (int round = 0; round < 5; ++round) {
        // A new key in each round, because the race is in creating the row: with an existing row
        // the threads would only update it.
        std::string key = "race" + std::to_string(round);
        // Holds the four threads until all have started, so that their lookups for the missing row
        // overlap as closely as possible.
        std::barrier start(kWorkers);
        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        // The index is captured by value, since the loop changes it while the threads run; each
        // worker writes its own number.
        for (int i = 0; i < kWorkers; ++i)
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                s->setProperty(Value(i), key);
                ++done;
            });
        // The main thread keeps running its work until every write has returned, and only then
        // joins. The counter rises after setProperty, so reaching 4 means that all the writes are
        // over.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return done.load() == kWorkers; }));
        for (auto& w : workers) w.join();
        EXPECT_EQ(rowsFor(key), 1u) << key;
        EXPECT_EQ(countOfObjects(openStoreFile(storePath()), "Defaults", predicate("key == %@", {Value(key)})), 1u);
        // Which worker writes last is left open, so only the range 0 to 3 is checked.
        auto stored = s->integerForKey(key);
        EXPECT_TRUE(stored >= 0 && stored < kWorkers) << stored;
    }
}

TEST_F(StoreTest, ARowThatCannotBeDecodedReadsAsAbsentAndLeavesTheOthersAlone) {
    auto s = settings();
    // A readable row stored beforehand, to show below that the damaged one does not affect it.
    s->setInstallType("organic");
    auto context = currentContext();
    auto bad = std::dynamic_pointer_cast<ZDDefaults>(insertObject(context, "Defaults", ValueDictionary{{"key", "deviceIdentifier"}}));
    // Sets the raw bytes directly; going through setProperty would archive and scramble them into
    // a readable row.
    bad->setValue(std::optional<NSData>(NSData{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}));
    ASSERT_TRUE(saveContext(context));

    EXPECT_FALSE(s->deviceIdentifier());
    EXPECT_TRUE(Log::capturedContains("Settings row \"deviceIdentifier\" reads as absent"));
    EXPECT_EQ(s->installType(), "organic");
    // Nothing is compared here: the check is that the dump returns despite the row.
    s->printAllProperties();  // goes past the bad row

    // The unreadable row is reused for the new value, so the key still has one row and no second
    // one beside it.
    s->setDeviceIdentifier("fresh");
    EXPECT_EQ(s->deviceIdentifier(), "fresh");
    EXPECT_EQ(rowsFor("deviceIdentifier"), 1u);
}

TEST_F(StoreTest, RowsDoubledByAnOlderVersionBecomeOneOnTheNextWrite) {
    auto context = currentContext();
    // The rows are inserted directly because the settings object would keep a single row for the
    // key. Different values make the two distinguishable, and the later write must replace both.
    for (const char* v : {"one", "two"}) {
        auto row = std::dynamic_pointer_cast<ZDDefaults>(insertObject(context, "Defaults", ValueDictionary{{"key", "installType"}}));
        row->setProperty(Value(v));
    }
    ASSERT_TRUE(saveContext(context));
    settings()->setInstallType("three");
    EXPECT_EQ(rowsFor("installType"), 1u);
    EXPECT_EQ(settings()->installType(), "three");
}

TEST_F(StoreTest, TheSettingsDumpHidesTokensAndThePhone) {
    auto s = settings();
    s->printAllProperties();
    // With no settings, the dump logs the description of an empty dictionary; it is computed here
    // instead of being written out as text.
    EXPECT_TRUE(Log::capturedContains(Value(ValueDictionary{}).description()));

    s->setServiceToken("secret-service-token");
    s->setFacebookToken("secret-facebook-token");
    s->setAuthPhone("+79990001122");
    s->setUserCityCode("kazan");
    // Drops what the setters may have logged, so the checks below concern the dump alone.
    Log::clearCaptured();
    s->printAllProperties();
    // An ordinary value must appear; otherwise the absence of the tokens would also hold for a
    // dump that printed nothing.
    EXPECT_TRUE(Log::capturedContains("kazan"));
    EXPECT_TRUE(Log::capturedContains("<redacted>"));
    // The phone is searched for without its plus sign, so a dump that printed only the digits
    // would be caught too.
    for (auto* secret : {"secret-service-token", "secret-facebook-token", "79990001122"})
        EXPECT_FALSE(Log::capturedContains(secret)) << secret;
}

TEST_F(StoreTest, MagnetSwitchPostsOnlyWhenItChanges) {
    auto s = settings();
    int posted = 0;
    // With no queue given, the block runs on the posting thread during the post, so the counter
    // can be checked straight after each setter.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        UserDefaultsDidEnableMagnetNotification, nullptr, nullptr, [&](const NSNotification& n) {
            EXPECT_EQ(n.object.get(), s.get());
            ++posted;
        });
    // A fresh store reads as off, so this first write counts as a change. Repeating it posts
    // nothing, and switching off posts the same notification again: the counter goes 1, 1, 2.
    s->setMagnetEnabled(true);
    EXPECT_EQ(posted, 1);
    s->setMagnetEnabled(true);
    EXPECT_EQ(posted, 1);
    s->setMagnetEnabled(false);
    EXPECT_EQ(posted, 2);
    EXPECT_FALSE(s->magnetEnabled());
    // The block refers to the local counter, so it must be unregistered before the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(StoreTest, SignInStateFollowsTheStoredTokens) {
    struct Case {
        std::optional<std::string> token;
        bool flushed;
        std::optional<std::string> facebook;
        std::string phone;
        AuthorizationType type;
        AuthorizationStatus status;
    };
    using T = AuthorizationType;
    using S = AuthorizationStatus;
    // The conditions apply in order. Without a token, or with an empty one, the state is
    // Unauthorized whatever else is stored. With a token, the flushed flag gives Anonimous plus
    // Flushed and hides the phone and the Facebook token. Otherwise a phone adds Mobile and a
    // Facebook token adds Facebook, and with neither the type is Anonimous; an empty Facebook
    // token counts as none. The status is Authorized only when Mobile or Facebook is set.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt, "", T::Unauthorized, S::Unauthorized},
        {std::nullopt, true, "fb", "+7900", T::Unauthorized, S::Unauthorized},
        {"", false, "fb", "+7900", T::Unauthorized, S::Unauthorized},
        {"tok", false, std::nullopt, "", T::Anonimous, S::Anonimous},
        {"tok", false, "", "", T::Anonimous, S::Anonimous},
        {"tok", true, "fb", "+7900", T{T::Anonimous, T::Flushed}, S::Anonimous},
        {"tok", false, "fb", "+7900", T{T::Mobile, T::Facebook}, S::Authorized},
        {"tok", false, "fb", "", T::Facebook, S::Authorized},
        {"tok", false, std::nullopt, "+7900", T::Mobile, S::Authorized},
    };
    auto s = settings();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // All four inputs are written on every pass, including the empty ones, so nothing carries
        // over from the previous case.
        s->setServiceToken(c.token);
        s->setAuthFlushed(c.flushed);
        s->setFacebookToken(c.facebook);
        s->setAuthPhone(c.phone);
        EXPECT_EQ(s->authType().rawValue, c.type.rawValue) << "case " << i;
        EXPECT_EQ(s->authStatus(), c.status) << "case " << i;
    }
    // Fixes the numeric values of the flags: 9 is binary 1001 and 6 is 0110, so the two pairs
    // share no bit.
    EXPECT_EQ((T{T::Anonimous, T::Flushed}).rawValue, 9u);
    EXPECT_EQ((T{T::Mobile, T::Facebook}).rawValue, 6u);
}

// Uses no fixture, as the flag set needs neither a store nor settings.
TEST(AuthorizationType, IsASetOfFlags) {
    using T = AuthorizationType;
    T both{T::Mobile, T::Facebook};
    EXPECT_TRUE(both.contains(T::Mobile));
    EXPECT_TRUE(both.contains(T::Unauthorized)) << "every value contains the empty set";
    EXPECT_FALSE(T::Unauthorized.contains(T::Anonimous));
    EXPECT_TRUE(T::Unauthorized.isEmpty());
    EXPECT_EQ(both.subtracting(T::Mobile), T::Facebook);
    // Flushed is not in the first set and Mobile not in the second, so only Facebook remains.
    EXPECT_EQ(both.intersection(T{T::Facebook, T::Flushed}), T::Facebook);
    EXPECT_EQ(T::Anonimous | T::Flushed, T(9));
    EXPECT_TRUE(T::Mobile.isSubsetOf(both));
    EXPECT_TRUE(both.isSupersetOf(T::Facebook));
    EXPECT_TRUE(both.isDisjointWith(T::Anonimous));
}

TEST_F(StoreTest, TheAnalyticsUserIdReplacesEachDigitOfThePhone) {
    auto s = settings();
    EXPECT_FALSE(s->cypheredAuthPhone());
    s->setAuthPhone("+7 (912) 345-67-89");
    auto id = s->cypheredAuthPhone();
    ASSERT_TRUE(id);
    // Equal length lets the loop compare position by position: each digit becomes one single-byte
    // letter and the other characters stay in place.
    ASSERT_EQ(id->size(), std::string("+7 (912) 345-67-89").size());
    for (std::size_t i = 0; i < id->size(); ++i) {
        char original = std::string("+7 (912) 345-67-89")[i];
        if (original >= '0' && original <= '9') {
            // The cast matters because isalpha is undefined for negative char values.
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>((*id)[i]))) << i;
        } else {
            EXPECT_EQ((*id)[i], original) << i;
        }
    }
    // Equal digits give equal letters, different digits different ones.
    s->setAuthPhone("0123456789");
    auto all = *s->cypheredAuthPhone();
    // Ten distinct results for ten digits mean that no two digits share a letter.
    EXPECT_EQ(std::set<char>(all.begin(), all.end()).size(), 10u);
    s->setAuthPhone("7007");
    auto repeated = *s->cypheredAuthPhone();
    EXPECT_EQ(repeated[0], repeated[3]);
    EXPECT_EQ(repeated[1], repeated[2]);
    EXPECT_NE(repeated[0], repeated[1]);

    s->setAuthPhone("no digits");
    // A phone without digits comes back unchanged, unlike an empty phone, which gives nothing.
    EXPECT_EQ(s->cypheredAuthPhone(), "no digits");
    // The literal is split because a hexadecimal escape takes every hex digit that follows;
    // joined, the 2 would become part of the escape.
    s->setAuthPhone("1\xCC\x81" "2");  // "1" with a combining acute accent is one character outside the table
    auto marked = *s->cypheredAuthPhone();
    // The digit and its two-byte accent, three bytes in all, stay as they are, while the plain 2
    // after them is replaced. The replacement therefore goes by whole characters, not by bytes.
    EXPECT_EQ(marked.substr(0, 3), "1\xCC\x81");
    EXPECT_NE(marked.substr(3), "2");
}

// The configured text has the same digits and length as kKey but lower-case letters, and that is
// enough for it to be refused.
TEST_F(StoreTest, WithoutAValidSettingsKeyNothingIsWrittenOrRead) {
    // Set before the key is first read.
    NSBundle::mainBundle()->setInfoDictionaryValue(ZDDefaults::securityKeyInfoKey, Value("5a3f0c9e71b24d68e8a1f37c0b9d4e26"));
    auto s = settings();
    // The write is dropped and logged without an exception, so a caller notices only by reading
    // back: the getter gives nothing and no row exists.
    s->setServiceToken("token");
    EXPECT_FALSE(s->serviceToken());
    EXPECT_EQ(countOfObjects(currentContext(), "Defaults"), 0u);
    EXPECT_TRUE(Log::capturedContains("no valid ZDSettingsSecurityKey"));
}
