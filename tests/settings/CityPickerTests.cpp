/*
 * Gives the shared city manager a known list, has it present the picker over a root screen, and
 * checks the two table sections, the current city, the saved city code and the change
 * notifications. The manager, the notification center and the defaults are shared by the whole
 * process, so each test starts by resetting the list and the current city. A chosen row is applied
 * on another thread, so the test runs the main loop until the picker is dismissed before it reads
 * the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dispatch/NSThread.h"
#include "foundation/NSNotificationCenter.h"
#include "ui/Data Tables/DataRow.h"
#include "ui/Data Tables/DataSection.h"
#include "settings/City.h"
#include "settings/SettingsScenes.h"
#include "settings/String+Localized.h"
#include "settings/UserCityManager.h"
#include "settings/UserCityPickerViewController.h"
#include "store/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

namespace {

std::shared_ptr<City> city(const std::string& name, const std::string& nick) {
    auto c = std::make_shared<City>();
    c->setName(name);
    c->setNick(nick);
    return c;
}

struct CityPicker : ::testing::Test {
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
    std::vector<std::shared_ptr<City>> cities = {city("Пермь", "perm"),   city("Москва", "moscow"), city("Омск", "omsk"),
                                                 city("Казань", "kazan"), city("Санкт-Петербург", "peterburg")};
    // Atomic because the observer runs on whichever thread posts the notification, and for a
    // chosen row that is not the main thread.
    std::atomic<int> changes{0};
    std::atomic<bool> changedOffMain{false};
    std::shared_ptr<NSObject> token;

    void SetUp() override {
        registerSettingsScenes();
        UserCityManager::sharedManager()->setAllCities(cities);
        UserCityManager::sharedManager()->setCurrentCity(nullptr);
        window = zdtest::showController(root);
        // No queue is given, so the block runs synchronously on the posting thread.
        // `changedOffMain` relies on this: with the main queue here it could not tell where the
        // change was made.
        token = NSNotificationCenter::defaultCenter().addObserverForName(
            UserCityManagerDidChangeCurrentCityNotification, nullptr, nullptr, [this](const NSNotification&) {
                ++changes;
                if (!NSThread::isMainThread()) changedOffMain = true;
            });
        changes = 0;
    }
    // The observer block captures the fixture, so it has to be removed before the fixture is
    // destroyed.
    void TearDown() override { NSNotificationCenter::defaultCenter().removeObserver(token); }

    // Returns only after the presentation has ended or the wait has run out. The result is null
    // when no picker was presented, so callers assert it before use.
    std::shared_ptr<UserCityPickerViewController> present() {
        UserCityManager::sharedManager()->startUserCityPicking(*root);
        auto picker = std::dynamic_pointer_cast<UserCityPickerViewController>(root->presentedViewController());
        if (picker) zdtest::runMainUntil([&] { return !picker->isBeingPresented(); });
        return picker;
    }
    // Reads the names as the table would show them, by running each row's display handler and
    // taking the label tagged 101. The size of `out` doubles as the row index, since each row adds
    // exactly one name.
    std::vector<std::string> names(const std::shared_ptr<UserCityPickerViewController>& picker, NSInteger section) {
        std::vector<std::string> out;
        for (auto& row : picker->sections()[static_cast<std::size_t>(section)]->rows()) {
            auto path = NSIndexPath::indexPathForRow(static_cast<NSInteger>(out.size()), section);
            auto cell = row->displayHandler()(*picker->tableView(), path);
            out.push_back(std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))->text().value_or(""));
        }
        return out;
    }
};

}  // namespace

// The first section follows the order of the leading codes, not of the list: "Пермь" is first in
// the list but last among the leading cities. "Омск" is not a leading city and appears only in the
// second section.
TEST_F(CityPicker, LeadingCitiesComeFirstAndAgainInListOrder) {
    auto picker = present();
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->sections().size(), 2u);
    EXPECT_EQ(picker->sections()[0]->headerText(), localized("Choose your city"));
    // "ekaterinburg" is not in this list and is left out.
    EXPECT_EQ(names(picker, 0), (std::vector<std::string>{"Москва", "Санкт-Петербург", "Казань", "Пермь"}));
    EXPECT_EQ(names(picker, 1), (std::vector<std::string>{"Пермь", "Москва", "Омск", "Казань", "Санкт-Петербург"}));
    EXPECT_EQ(picker->cityLabel()->text(), localized("City is not choosed"));
    EXPECT_EQ(picker->missedCityButton()->titleForState(UIControlStateNormal), localized("My city is missed"));
}

TEST_F(CityPicker, TheShippedListHoldsEveryLeadingCity) {
    // The list the application ships with, not one set by hand.
    auto manager = UserCityManager::sharedManager();
    // Replaces the five cities that SetUp put in, so the checks below run on the application's own
    // list.
    manager->reloadData();
    const auto shipped = manager->allCities();
    ASSERT_GT(shipped.size(), 5u);
    for (const auto& code : UserCityPickerViewController::leadingCityCodes()) {
        // Exactly one match is required: with none the city would be missing from the first
        // section, and two would make the code ambiguous.
        auto found = std::count_if(shipped.begin(), shipped.end(), [&](const std::shared_ptr<City>& c) { return c->nick() == code; });
        EXPECT_EQ(found, 1) << code;
    }
    auto picker = present();
    ASSERT_TRUE(picker);
    EXPECT_EQ(names(picker, 0), (std::vector<std::string>{"Москва", "Санкт-Петербург", "Казань", "Екатеринбург", "Пермь"}));
    EXPECT_EQ(picker->sections()[1]->rows().size(), shipped.size());
}

TEST_F(CityPicker, AChoiceIsAppliedOffTheMainThreadAndTheScreenGoesAway) {
    UserCityManager::sharedManager()->setCurrentCity(cities[2]);
    changes = 0;
    auto picker = present();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->cityLabel()->text(), "Омск");
    // The second section's "Омск": the current city chosen again is still stored and announced.
    auto path = NSIndexPath::indexPathForRow(2, 1);
    picker->tableView()->scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
    zdtest::layout(picker->tableView());
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), path);
    // The choice counts as in progress as soon as the row is selected, and must be gone from this
    // collection once the picker has been dismissed.
    EXPECT_EQ(picker->citiesInProgress().size(), 1u);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController(); }));
    EXPECT_EQ(UserCityManager::sharedManager()->currentCity(), cities[2]);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(changedOffMain);
    EXPECT_TRUE(picker->citiesInProgress().empty());
    EXPECT_EQ(UserDefaults::sharedDefaults()->userCityCode(), "omsk");
}

TEST_F(CityPicker, ClearingRemovesTheCityAtOnce) {
    UserCityManager::sharedManager()->setCurrentCity(cities[0]);
    changes = 0;
    auto picker = present();
    ASSERT_TRUE(picker);
    // Everything except the dismissal is checked before the main loop runs again, so clearing has
    // to take effect within this call, unlike a chosen row.
    picker->clearButtonTouch(nullptr);
    EXPECT_FALSE(UserCityManager::sharedManager()->currentCity());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(UserDefaults::sharedDefaults()->userCityCode());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController(); }));
}
