// The city list read from the downloaded file or the shipped copy, and the current city kept by its code.
#include <gtest/gtest.h>

#include <functional>

#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "settings/UserCityManager.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/CostGrowth.h"
#include "testing/TestSupport.h"

namespace {

// Tests here act on the one shared manager and read back its list, its current city and the names
// of the notifications it posted, kept in the order they arrived.
class UserCityManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        managedObjectContext(NSThread::mainThread());
        manager = UserCityManager::sharedManager();
        // The observers go in last, so notifications sent while the manager is being obtained are
        // not counted. Each callback captures this fixture.
        for (auto name : {UserCityManagerDidChangeCurrentCityNotification, UserCityManagerDidReloadCitiesNotification})
            tokens.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this](const NSNotification& n) { posted.push_back(n.name); }));
    }
    void TearDown() override {
        // The center outlives the fixture, so a callback left behind would write into a destroyed
        // object.
        for (auto& t : tokens) NSNotificationCenter::defaultCenter().removeObserver(t.get());
    }
    // Puts the text where the manager looks for its downloaded list. Nothing changes in the
    // manager until the next reloadData().
    static void writeDownloaded(std::string_view text) {
        NSFileManager::defaultManager().writeAtomically(UserCityManager::citiesFilePath(), text);
    }
    std::vector<std::string> nicks() const {
        std::vector<std::string> out;
        for (auto& c : manager->allCities()) out.push_back(c->nick());
        return out;
    }
    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::sharedDefaults(); }

    std::shared_ptr<UserCityManager> manager;
    std::vector<std::shared_ptr<NSObject>> tokens;
    std::vector<std::string> posted;
};

TEST_F(UserCityManagerTest, FirstStartReadsTheShippedCopyAndRestoresTheCity) {
    // The code has to be stored before the reload, because the reload is what looks it up in the
    // list and restores the city.
    defaults()->setUserCityCode(std::string("peterburg"));
    manager->reloadData();
    EXPECT_EQ(nicks().size(), 18u);
    EXPECT_EQ(nicks().front(), "moscow");
    ASSERT_TRUE(manager->currentCity());
    EXPECT_EQ(manager->currentCity()->name(), "Санкт-Петербург");
    EXPECT_TRUE(defaults()->userCitySettingDate().has_value());
    // Comparing whole vectors checks the order as well as the count: the city change is posted
    // first, then the reload.
    EXPECT_EQ(posted, (std::vector<std::string>{std::string(UserCityManagerDidChangeCurrentCityNotification),
                                                std::string(UserCityManagerDidReloadCitiesNotification)}));
}

TEST_F(UserCityManagerTest, DownloadedFileWinsAndOneThatDoesNotParseHidesTheShippedCopy) {
    // The extra keys, one inside the city and one beside the list, must not make the reading fail.
    writeDownloaded(R"({"cities": [{"uniqIdent": "tver", "name": "Тверь", "extra": 1}], "other": true})");
    manager->reloadData();
    EXPECT_EQ(nicks(), std::vector<std::string>{"tver"});
    EXPECT_EQ(posted.size(), 1u);  // the reload only: no city code is stored

    // An empty file, text that is not JSON, and JSON whose top level is an array. Each leaves the
    // list from the previous reading in place instead of falling back to the shipped 18 cities.
    for (auto broken : {"", "not json", "[1, 2]"}) {
        writeDownloaded(broken);
        manager->reloadData();
        EXPECT_EQ(nicks(), std::vector<std::string>{"tver"}) << broken;
    }
    // Still the single post from the first reload, so the three failed readings announced nothing.
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(UserCityManagerTest, ARefusedDownloadedListGivesWayToTheShippedCopy) {
    // The settings read their key from the bundle's Info dictionary: they are set up before the bundle changes.
    defaults()->setUserCityCode(std::string("ship-2"));
    const std::string bundle = zdtest::makeTempFolder("cities-bundle");
    NSFileManager::defaultManager().writeAtomically(
        bundle + "/allCities.json",
        std::string_view(R"({"cities": [{"uniqIdent": "ship-1", "name": "One"}, {"uniqIdent": "ship-2", "name": "Two"}]})"));
    // From here the shipped copy is the two-city file above, so its codes tell at once which
    // source a list came from.
    NSBundle::setMainBundlePath(bundle);

    // These parse as JSON objects but are refused: no "cities" key, an object in place of the
    // array, a city without a name, a number as the code, and a good city followed by a string.
    // The last shows that one bad entry refuses the whole list, not just itself.
    for (auto refused : {R"({"towns": []})", R"({"cities": {"uniqIdent": "x", "name": "y"}})",
                         R"({"cities": [{"uniqIdent": "x"}]})", R"({"cities": [{"uniqIdent": 5, "name": "y"}]})",
                         R"({"cities": [{"uniqIdent": "x", "name": "y"}, "z"]})"}) {
        writeDownloaded(refused);
        // Emptied each round, so the two shipped cities must have been read again and cannot be
        // left over from the round before.
        manager->setAllCities({});
        manager->reloadData();
        EXPECT_EQ(nicks(), (std::vector<std::string>{"ship-1", "ship-2"})) << refused;
        ASSERT_TRUE(manager->currentCity()) << refused;
        EXPECT_EQ(manager->currentCity()->name(), "Two") << refused;
    }

    // With a shipped copy that is refused too, nothing changes.
    NSFileManager::defaultManager().writeAtomically(bundle + "/allCities.json", std::string_view(R"({"towns": []})"));
    // Starting from an empty list makes a wrongly accepted document visible. The record is cleared
    // after this call, so only the reload is judged.
    manager->setAllCities({});
    posted.clear();
    manager->reloadData();
    EXPECT_TRUE(manager->allCities().empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(UserCityManagerTest, EmptyListKeepsTheCitySetBefore) {
    defaults()->setUserCityCode(std::string("moscow"));
    manager->reloadData();
    auto moscow = manager->currentCity();
    ASSERT_TRUE(moscow);
    posted.clear();
    // An empty array is a valid list, unlike a missing one: it replaces the cities and posts the
    // reload.
    writeDownloaded(R"({"cities": []})");
    manager->reloadData();
    EXPECT_TRUE(manager->allCities().empty());
    // Compares pointers: the same city object is kept although the list no longer holds it.
    EXPECT_EQ(manager->currentCity(), moscow);
    EXPECT_EQ(posted, std::vector<std::string>{std::string(UserCityManagerDidReloadCitiesNotification)});
}

TEST_F(UserCityManagerTest, RestoringComparesCodesExactlyAndTakesTheFirstMatch) {
    // Two cities share the code "a", and the third differs from the later "msk" only in its
    // capital letter.
    writeDownloaded(R"({"cities": [{"uniqIdent": "a", "name": "First"}, {"uniqIdent": "a", "name": "Second"},
                                    {"uniqIdent": "Msk", "name": "Upper"}]})");
    defaults()->setUserCityCode(std::string("a"));
    manager->reloadData();
    EXPECT_EQ(manager->currentCity()->name(), "First");

    auto before = manager->currentCity();
    defaults()->setUserCityCode(std::string("msk"));
    manager->reloadData();
    EXPECT_EQ(manager->currentCity(), before);  // "msk" is not "Msk": nothing restored
}

TEST_F(UserCityManagerTest, ChoosingAndClearingTheCity) {
    writeDownloaded(R"({"cities": [{"uniqIdent": "k/zn", "name": "Казань"}]})");
    manager->reloadData();
    manager->setCurrentCity(manager->allCities()[0]);
    EXPECT_EQ(defaults()->userCityCode(), "kzn");  // stored without "/", so later readings restore nothing
    manager->setCurrentCity(nullptr);
    EXPECT_FALSE(defaults()->userCityCode().has_value());
    EXPECT_FALSE(manager->currentCity());
    // One post for choosing and one for clearing. The reload before them adds none, as no code was
    // stored yet.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), std::string(UserCityManagerDidChangeCurrentCityNotification)), 2);
}

TEST_F(UserCityManagerTest, FindCityAsksEveryCityAndPassesErrorsOn) {
    manager->reloadData();
    int asked = 0;
    // The predicate holds for two cities, yet the count must reach 18, the size of the shipped
    // list, so the search does not stop at a match. A predicate with side effects runs for every
    // city.
    auto found = manager->findCity([&](const City& c) {
        ++asked;
        return c.nick() == "peterburg" || c.nick() == "novosibirsk";
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->nick(), "peterburg");
    EXPECT_EQ(asked, 18);
    EXPECT_THROW(manager->findCity([](const City&) -> bool { throw std::runtime_error("bad predicate"); }),
                 std::runtime_error);
}

TEST_F(UserCityManagerTest, NoListAnywhereChangesNothing) {
    // With an empty bundle folder and no downloaded file written, the reload finds neither source.
    // It must then leave the list alone and post nothing.
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("empty-bundle"));
    manager->reloadData();
    EXPECT_TRUE(manager->allCities().empty());
    EXPECT_TRUE(posted.empty());
}

// Reading a city list costs about the number of cities.
TEST(CityListTest, ReadingCostsAboutTheNumberOfCities) {
    // The outer function builds a document of n cities and returns the work that reads it, which
    // keeps the building apart from the reading. The returned function captures by value, since
    // the locals are gone when it runs.
    EXPECT_TRUE(zdtest::costGrowsLinearly("cities", [](std::size_t n) -> std::function<void()> {
        ValueArray cities;
        for (std::size_t i = 0; i < n; ++i)
            cities.push_back(
                Value(ValueDictionary{{"uniqIdent", "city" + std::to_string(i)}, {"name", "Город " + std::to_string(i)}}));
        const Value document(ValueDictionary{{"cities", Value(std::move(cities))}});
        return [document, n] {
            const auto read = UserCityManager::citiesFromDocument(document);
            // A refused document counts as 0, so it shows up as a failed comparison instead of
            // reading through an empty result.
            EXPECT_EQ(read ? read->size() : 0, n);
        };
    }, 1000));
}

}  // namespace
