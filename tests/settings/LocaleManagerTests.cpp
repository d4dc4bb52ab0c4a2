// The application language: the start-up choice, changing it, text look-up through the string folders,
// server texts in the current language, localisation events and country names.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cctype>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSStringsTable.h"
#include "settings/LocalizationEvents.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "testing/TestSupport.h"

namespace {

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A bundle with a development region and string folders: folder name -> table name -> file text.
std::string makeBundle(std::string_view developmentRegion,
                       const std::map<std::string, std::map<std::string, std::string>>& folders) {
    auto path = zdtest::makeTempFolder("bundle");
    writeFile(path + "/Info.json", "{\"CFBundleDevelopmentRegion\": \"" + std::string(developmentRegion) + "\"}");
    for (auto& [folder, tables] : folders) {
        NSFileManager::defaultManager().createDirectoryAtPath(path + "/" + folder + ".lproj", true);
        for (auto& [table, text] : tables) writeFile(path + "/" + folder + ".lproj/" + table + ".strings", text);
    }
    return path;
}

std::shared_ptr<NSLocale> locale(std::string_view identifier) { return NSLocale::localeWithLocaleIdentifier(identifier); }

class LocaleManagerTest : public ::testing::Test {
protected:
    void SetUp() override { registerValueTransformers(); }
};

}  // namespace

TEST_F(LocaleManagerTest, StartUpLanguageFollowsTheStoredChoiceElseTheDevice) {
    struct Case {
        const char* device;
        std::optional<std::string> stored;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"uk_UA", std::nullopt, "uk"},  // an accepted device language
        {"ru_RU", std::nullopt, "ru"},  // the next start follows the device again
        {"en_GB", std::nullopt, "en"},
        {"de_DE", std::nullopt, "en"},  // not accepted
        {"", std::nullopt, "en"},       // a device locale without a language
        {"uk_UA", "ru", "ru"},          // the user's choice wins
        {"ru_RU", "fr", "fr"},          // a stored choice is used as it is
    };
    for (auto& c : cases) {
        NSLocale::setCurrentLocaleIdentifier(std::string(c.device));
        UserDefaults::sharedDefaults()->setUserLocaleIdentifier(c.stored);
        auto manager = std::make_shared<UserLocaleManager>();
        EXPECT_EQ(manager->currentLocale()->localeIdentifier(), c.expected) << c.device;
        // A language found from the device is never stored.
        EXPECT_EQ(UserDefaults::sharedDefaults()->userLocaleIdentifier(), c.stored) << c.device;
    }
    auto accepted = std::make_shared<UserLocaleManager>()->acceptedLocales();
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(accepted[0]->localeIdentifier(), "en");
    EXPECT_EQ(accepted[1]->localeIdentifier(), "ru");
    EXPECT_EQ(accepted[2]->localeIdentifier(), "uk");
}

TEST_F(LocaleManagerTest, EveryAssignmentStoresAndPostsSynchronously) {
    NSLocale::setCurrentLocaleIdentifier("de_DE");
    auto manager = UserLocaleManager::sharedManager();
    EXPECT_EQ(manager->currentLocale()->localeIdentifier(), "en");
    std::vector<std::string> seen;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        UserLocaleManagerDidChangeCurrentLocaleNotification, nullptr, nullptr, [&](const NSNotification& n) {
            EXPECT_EQ(n.object, manager);
            EXPECT_TRUE(n.userInfo.empty());
            // The new language is in place and stored when observers run.
            seen.push_back(UserLocaleManager::sharedManager()->currentLocale()->localeIdentifier() + "/" +
                           UserDefaults::sharedDefaults()->userLocaleIdentifier().value_or("-"));
        });
    manager->setCurrentLocale(locale("ru"));
    manager->setCurrentLocale(locale("ru"));  // the same language again: stored and posted again
    manager->setCurrentLocale(locale("uk"));
    manager->setCurrentLocale(nullptr);       // refused
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"ru/ru", "ru/ru", "uk/uk"}));
    EXPECT_EQ(manager->currentLocale()->localeIdentifier(), "uk");

    // The choice decides the next start, whatever the device says.
    NSLocale::setCurrentLocaleIdentifier("ru_RU");
    EXPECT_EQ(std::make_shared<UserLocaleManager>()->currentLocale()->localeIdentifier(), "uk");
}

// Dates and durations are written in the application language with the device's region, whatever language the
// device speaks.
TEST_F(LocaleManagerTest, TheFormattingLocaleIsTheApplicationLanguageInTheDevicesRegion) {
    struct Case {
        const char* device;
        const char* language;
        const char* expected;
    };
    const Case cases[] = {
        {"en_GB", "ru", "ru_GB"}, {"en_GB", "uk", "uk_GB"}, {"ru_RU", "en", "en_RU"},
        {"uk", "ru", "ru"},  // a device locale without a region
        {"en_US", "en", "en_US"},
    };
    auto manager = UserLocaleManager::sharedManager();
    for (const auto& c : cases) {
        NSLocale::setCurrentLocaleIdentifier(std::string(c.device));
        manager->setCurrentLocale(locale(c.language));
        EXPECT_EQ(manager->formattingLocale()->localeIdentifier(), c.expected) << c.device << " in " << c.language;
    }
}

TEST_F(LocaleManagerTest, TextsComeFromTheLanguageFolderOnlyElseTheDevelopmentRegion) {
    NSBundle::setMainBundlePath(makeBundle(
        "en", {{"en", {{"Localizable", "\"Done\" = \"Finished\";\n\"Close\" = \"Close it\";"}, {"Offers", "\"Like\" = \"Like it\";"}}},
               {"ru", {{"Localizable", "\"Done\" = \"Готово\";\n\"Close\" = \"Закрыть\";"}, {"Offers", "\"Like\" = \"Нравится\";"}}},
               {"uk", {{"Localizable", "\"Done\" = \"Готово\";"}}},
               {"fr", {{"Localizable", "\"Done\" = \"Terminé\";\n\"Close\" = \"Fermer\";"}}}}));
    auto manager = UserLocaleManager::sharedManager();
    struct Case {
        const char* language;
        const char* key;
        const char* table;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"ru", "Done", "Localizable", "Готово"},
        {"ru", "Like", "Offers", "Нравится"},
        {"ru", "Current Region", "Localizable", "Current Region"},  // key missing: the key itself
        {"uk", "Done", "Localizable", "Готово"},
        {"uk", "Close", "Localizable", "Close"},  // missing in uk: the key, not the English text
        {"uk", "Like", "Offers", "Like"},         // table missing in uk: the key
        {"en", "Like", "", "Like"},               // no table named: "Localizable"
        {"en", "Like", "Offers", "Like it"},
        {"fr", "Close", "Localizable", "Fermer"},  // a stored language that is not accepted but has a folder
        {"de", "Close", "Localizable", "Close it"},  // no folder: the development region's
        {"de", "Like", "Offers", "Like it"},
        {"pl_PL", "Done", "Localizable", "Finished"},
        {"../ru", "Done", "Localizable", "Finished"},  // a damaged identifier never leaves the bundle
        {"", "Done", "Localizable", "Finished"},       // no language at all
    };
    for (auto& c : cases) {
        manager->setCurrentLocale(locale(c.language));
        EXPECT_EQ(localized(c.key, c.table), c.expected) << c.language << " " << c.key;
    }
    EXPECT_EQ(manager->nativeRegion(), "en");

    // Without the development region's folder too, every text is "".
    NSBundle::mainBundle()->setInfoDictionaryValue("CFBundleDevelopmentRegion", Value("de"));
    manager->setCurrentLocale(locale("pl"));
    EXPECT_EQ(localized("Done"), "");
    manager->setCurrentLocale(locale("ru"));
    EXPECT_EQ(localized("Done"), "Готово");
    // A development region that is not a text counts as "en".
    NSBundle::mainBundle()->setInfoDictionaryValue("CFBundleDevelopmentRegion", Value(7));
    EXPECT_EQ(manager->nativeRegion(), "en");
    manager->setCurrentLocale(locale("pl"));
    EXPECT_EQ(localized("Close"), "Close it");
}

TEST_F(LocaleManagerTest, TheApplicationBundleHasEveryLanguageFolder) {
    auto bundle = NSBundle::mainBundle();
    for (const char* language : {"en", "ru", "uk"}) {
        auto folder = bundle->localizedBundle(language);
        ASSERT_TRUE(folder) << language;
        auto table = folder->pathForResource("Localizable", "strings");
        ASSERT_TRUE(table) << language;
        auto text = NSFileManager::defaultManager().stringContentsAtPath(*table);
        ASSERT_TRUE(text);
        NSError error;
        EXPECT_TRUE(NSStringsTableParse(*text, &error)) << language << ": " << error.description();
    }
}

// The English texts keep to British spelling (favourites, synchronised, catalogue, aeroplane): no word of
// theirs is the American form of a word.
TEST_F(LocaleManagerTest, TheEnglishTextsKeepToBritishSpelling) {
    const std::set<std::string> american = {"favorite", "favorites", "favorited", "synchronize", "synchronized",
                                            "synchronizing", "synchronization", "catalog", "catalogs", "airplane",
                                            "color", "colors", "center", "canceled", "behavior"};
    auto folder = NSBundle::mainBundle()->localizedBundle("en");
    ASSERT_TRUE(folder);
    std::size_t words = 0;
    for (const auto& name : NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder->bundlePath())) {
        auto table = NSStringsTableAtPath(folder->bundlePath() + "/" + name);
        ASSERT_TRUE(table) << name;
        for (const auto& [key, text] : *table) {
            std::string word;
            for (std::size_t i = 0; i <= text.size(); ++i) {
                const char c = i < text.size() ? text[i] : ' ';
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    continue;
                }
                if (word.empty()) continue;
                ++words;
                EXPECT_FALSE(american.count(word)) << name << ": \"" << key << "\" = \"" << text << "\"";
                word.clear();
            }
        }
    }
    EXPECT_GT(words, 500u);
}

TEST_F(LocaleManagerTest, ServerTextsInTheCurrentLanguageThenTheDevelopmentRegion) {
    NSBundle::mainBundle()->setInfoDictionaryValue("CFBundleDevelopmentRegion", Value("en"));
    auto manager = UserLocaleManager::sharedManager();
    LocalizedString onlyRussian(ValueDictionary{{"ru", Value("Пятёрочка")}});
    LocalizedString russianAndEnglish(ValueDictionary{{"ru", Value("Магнит")}, {"en", Value("Magnit")}});
    LocalizedString fullIdentifiers(ValueDictionary{{"ru_RU", Value("Лента")}});

    manager->setCurrentLocale(locale("en"));
    EXPECT_EQ(value(onlyRussian), std::nullopt);
    EXPECT_TRUE(onlyRussian.valueForKey("value").isNull());
    EXPECT_EQ(onlyRussian.description(), "");
    EXPECT_EQ(value(russianAndEnglish), "Magnit");

    manager->setCurrentLocale(locale("ru_RU"));  // looked up by its language code
    EXPECT_EQ(value(onlyRussian), "Пятёрочка");
    EXPECT_EQ(onlyRussian.valueForKey("value"), Value("Пятёрочка"));
    EXPECT_EQ(value(fullIdentifiers), std::nullopt);

    manager->setCurrentLocale(locale("uk"));
    EXPECT_EQ(value(russianAndEnglish), "Magnit");  // the development region's text
    EXPECT_EQ(russianAndEnglish.description(), "Magnit");
}

TEST_F(LocaleManagerTest, LocalisationEventsReachRegisteredObserversUntilTheyEnd) {
    auto manager = UserLocaleManager::sharedManager();
    auto screen = std::make_shared<NSObject>();
    auto other = std::make_shared<NSObject>();
    int screenCalls = 0, otherCalls = 0;
    std::thread::id callingThread;
    beginGeneratingLocalizationEvents(screen, [&](const NSNotification& n) {
        ++screenCalls;
        callingThread = std::this_thread::get_id();
        EXPECT_EQ(n.name, UserLocaleManagerDidChangeCurrentLocaleNotification);
    });
    beginGeneratingLocalizationEvents(other, [&](const NSNotification&) { ++otherCalls; });

    manager->setCurrentLocale(locale("ru"));
    EXPECT_EQ(screenCalls, 1);
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(callingThread, std::this_thread::get_id());

    endGeneratingLocalizationEvents(*screen);
    manager->setCurrentLocale(locale("uk"));
    EXPECT_EQ(screenCalls, 1);
    EXPECT_EQ(otherCalls, 2);

    // An observer that is gone is never called.
    other.reset();
    manager->setCurrentLocale(locale("en"));
    EXPECT_EQ(otherCalls, 2);

    // Other notifications do not reach the handler.
    beginGeneratingLocalizationEvents(screen, [&](const NSNotification&) { ++screenCalls; });
    NSNotificationCenter::defaultCenter().postNotificationName("UserCityManagerDidChangeCurrentCityNotification");
    EXPECT_EQ(screenCalls, 1);
}

TEST_F(LocaleManagerTest, CountryNamesInALocalesLanguage) {
    auto icuName = [](const char* country, const char* language) {
        icu::UnicodeString name;
        icu::Locale("", country).getDisplayCountry(icu::Locale(language), name);
        std::string out;
        name.toUTF8String(out);
        return out;
    };
    EXPECT_EQ(displayCountryName(NSLocale("ru"), "UA"), icuName("UA", "ru"));
    EXPECT_EQ(displayCountryName(NSLocale("uk"), "BY"), icuName("BY", "uk"));
    EXPECT_EQ(displayCountryName(NSLocale("en"), "RU"), "Russia");
    EXPECT_EQ(displayCountryName(NSLocale("ru"), "QQ"), "");
    EXPECT_EQ(displayCountryName(NSLocale("ru"), ""), "");
}
