/*
 * Checks a user's regions from storage to screen: how country codes are stored, posted and
 * restored, how the phone's carrier gives a default, when the proposal alert appears, and how the
 * picker lists, searches and draws country names. The fixture shows a bare root screen in a
 * window, and the shared manager presents its alert or picker over it. Tests then act on what is
 * shown and read back the manager, the stored settings and the count of posts. Language, accepted
 * codes and current codes are set before the picker opens. Presenting and dismissing take time on
 * the main loop, so the tests wait for a condition before going on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/Segues/TransitionManager.h"
#include "foundation/NSNotificationCenter.h"
#include "location/CTTelephonyNetworkInfo.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/SettingsCells.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"
#include "util/String+Extensions.h"

namespace {

using Picker = ItemsPickerViewController<std::string>;

// Everything is presented over root, so root->presentedViewController() tells whether a picker is
// open or has gone.
struct RegionsFixture : ::testing::Test {
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
    int posted = 0;
    std::shared_ptr<NSObject> observer;

    void SetUp() override {
        registerSettingsNibs();
        // A phone without a carrier and an English locale are the common start, so names and
        // defaults do not depend on the machine. Tests that need something else set it afterwards.
        CTTelephonyNetworkInfo::setSimulatedCarrierCountry(std::nullopt);
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
        window = zdtest::showController(root);
        // Added after the locale is set, so posted counts only what happens from here on. Tests
        // that set regions first and want a clean count must reset it.
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            UserLocaleManagerDidChangeCurrentCountryCodesNotification, nullptr, nullptr,
            [this](const NSNotification&) { ++posted; });
    }
    void TearDown() override {
        // The callback writes to this fixture's counter, so it has to be removed before the
        // fixture goes.
        NSNotificationCenter::defaultCenter().removeObserver(observer);
        CTTelephonyNetworkInfo::resetSimulatedCarrier();
    }
    // Opens the region picker over the root screen and lays it out once it is in place.
    std::shared_ptr<Picker> pickRegions() {
        UserLocaleManager::sharedManager()->startRegionPicking(*root, {});
        auto picker = presentedPicker();
        // Answers null if no picker came up or its presentation did not end in time, so callers
        // check the result first. Layout waits for the end of the transition, because positions
        // measured during it would not be the final ones.
        if (!picker || !zdtest::runMainUntil([&] { return !root->presentedViewController()->isBeingPresented(); }))
            return nullptr;
        zdtest::layout(picker->navigationController()->view());
        return picker;
    }
    // The picker sits inside a navigation controller, so both layers are unwrapped. The result is
    // null when nothing is presented or when something else is, such as an alert, which lets tests
    // poll this method.
    std::shared_ptr<Picker> presentedPicker() {
        auto nav = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        if (!nav) return nullptr;
        return std::dynamic_pointer_cast<Picker>(nav->topViewController());
    }
};

}  // namespace

TEST_F(RegionsFixture, RegionsAreStoredPostedAndRestoredAndTheCarrierGivesTheDefault) {
    auto manager = UserLocaleManager::sharedManager();
    EXPECT_TRUE(manager->currentCountryCodes().empty());
    // The codes are deliberately not in alphabetical order: the checks below expect them back just
    // as given, not sorted.
    manager->setCurrentCountryCodes({"UA", "RU"});
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(UserDefaults::sharedDefaults()->userCurrentCountryCodes(), (std::vector<std::string>{"UA", "RU"}));
    // A second manager, built apart from the shared one, must find the same codes, which proves
    // that they come from the stored settings and not from memory.
    EXPECT_EQ(UserLocaleManager().currentCountryCodes(), (std::vector<std::string>{"UA", "RU"}));

    // The carrier's country, in capitals; a SIM without a country or no SIM gives none.
    CTTelephonyNetworkInfo::setSimulatedCarrierCountry("by");
    EXPECT_EQ(manager->cellularCountryCode(), "BY");
    manager->defineDefaultUserRegion();  // regions already set: unchanged
    EXPECT_EQ(manager->currentCountryCodes(), (std::vector<std::string>{"UA", "RU"}));
    // The default fills only an empty list. Once "UA" and "RU" are gone, the same call that
    // changed nothing above takes "BY" from the carrier.
    manager->setCurrentCountryCodes({});
    manager->defineDefaultUserRegion();
    EXPECT_EQ(manager->currentCountryCodes(), std::vector<std::string>{"BY"});
    CTTelephonyNetworkInfo::setSimulatedCarrierCountry("");
    EXPECT_EQ(manager->cellularCountryCode(), std::nullopt);
    CTTelephonyNetworkInfo::setSimulatedCarrierCountry(std::nullopt);
    EXPECT_EQ(manager->cellularCountryCode(), std::nullopt);

    auto accepted = manager->acceptedCountryCodes();
    EXPECT_GT(accepted.size(), 200u);
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), "UA"), accepted.end());
}

TEST_F(RegionsFixture, TheProposalComesOnceAndOnlyWhileRegionsWereNeverSet) {
    // One starting state with its expected outcome. The regions are compared in every case, while
    // the buttons matter only when a message is expected.
    struct Case {
        const char* name;
        std::optional<std::string> carrier;
        bool reminderStored, settingStored;
        std::optional<std::string> message;  // none: no alert
        std::vector<std::string> buttons;
        std::vector<std::string> regionsAfter;
    };
    // With carrier "ua" the alert names Ukraine and the region becomes "UA". Without a SIM there
    // is nothing to suggest, so the list stays empty and the only button leads to the picker. The
    // last two cases have a carrier too, yet stay silent and set no region: either stored date is
    // enough to stop the proposal.
    const std::vector<Case> cases = {
        {"carrier known", std::string("ua"), false, false,
         replaced(localized("Region detected template"), "[region]", "Ukraine"), {localized("Close"), localized("Edit")},
         {"UA"}},
        {"no SIM", std::nullopt, false, false, localized("Region not detected prompt"), {localized("Select my regions")}, {}},
        {"already proposed", std::string("ua"), true, false, std::nullopt, {}, {}},
        {"set by the server", std::string("ua"), false, true, std::nullopt, {}, {}},
    };
    auto manager = UserLocaleManager::sharedManager();
    auto defaults = UserDefaults::sharedDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager and the settings are shared by all cases, and an earlier one leaves a region
        // or a reminder date behind, so each piece of state is set anew.
        manager->setCurrentCountryCodes({});
        defaults->setUserCurrentCountryReminderDate(c.reminderStored ? std::optional<NSDate>(NSDate::now()) : std::nullopt);
        defaults->setUserCurrentCountrySettingDate(c.settingStored ? std::optional<NSDate>(NSDate::now()) : std::nullopt);
        CTTelephonyNetworkInfo::setSimulatedCarrierCountry(c.carrier);

        manager->proposeUserRegion(*root);
        // Compared before a button is tapped: the carrier's region is set by the proposal itself
        // and does not wait for the user's answer.
        EXPECT_EQ(manager->currentCountryCodes(), c.regionsAfter);
        auto alert = zdtest::visibleAlert();
        if (!c.message) {
            EXPECT_FALSE(alert);
            // The silent cases end here, since the checks below need an alert.
            continue;
        }
        // The date is stored as soon as the alert is up, so even an alert left unanswered counts
        // as the one proposal.
        EXPECT_TRUE(defaults->userCurrentCountryReminderDate());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, localized("Region reminder prompt"));
        EXPECT_EQ(alert->message, c.message);
        EXPECT_EQ(alert->buttons, c.buttons);
        // A second proposal never shows.
        ASSERT_TRUE(zdtest::tapAlertButton(c.buttons.front()));
        // Only the case without a SIM has a single button.
        if (c.buttons.size() == 1) {
            // "Select my regions" opens the picker once the alert has gone.
            ASSERT_TRUE(zdtest::runMainUntil([&] { return presentedPicker() != nullptr; }));
            root->dismissViewControllerAnimated(false);
        }
        // Root must be free again before the second proposal, or the first alert or the picker
        // still closing could be mistaken for its result.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController(); }));
        manager->proposeUserRegion(*root);
        EXPECT_FALSE(zdtest::visibleAlert());
    }
}

TEST_F(RegionsFixture, ThePickerListsCountriesByNameSearchesAndStoresTheChoice) {
    auto manager = UserLocaleManager::sharedManager();
    // Given out of order, so the sorted rows below are the picker's work. Only these four
    // countries can be listed.
    manager->setAcceptedCountryCodes({"UA", "DE", "RU", "AT"});
    manager->setCurrentCountryCodes({"RU"});
    auto transition = std::make_shared<TransitionManager>(TransitionManager::Transition::Cover);
    manager->startRegionPicking(*root, {{std::string(UserLocaleManagerTransitionManagerKey), Value(transition)}});
    auto picker = presentedPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController()->isBeingPresented(); }));
    // The manager keeps the transition passed in the options, and that same object, not a copy,
    // serves the presented screen as its delegate.
    EXPECT_EQ(manager->userInfo().at("regionsTransition").object(), transition);
    EXPECT_EQ(root->presentedViewController()->transitioningDelegate(), transition);
    // Austria, Germany, Russia, Ukraine: sorted by the English names, not by the codes.
    EXPECT_EQ(picker->items(), (std::vector<std::string>{"AT", "DE", "RU", "UA"}));
    EXPECT_TRUE(picker->allowsMultipleSelection());
    // Reads the name from a row's label, found by its tag. Rows are numbered as shown at the
    // moment, so the same number means another country once a search is on.
    auto firstLabel = [&](NSInteger row) {
        auto cell = picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        return std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))->text().value_or("");
    };
    EXPECT_EQ(firstLabel(0), "Austria");
    // Row 2 is "RU" in the order AT, DE, RU, UA, so the region set beforehand is ticked when the
    // picker opens.
    EXPECT_EQ(picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0))->accessoryType(),
              UITableViewCellAccessoryType::Checkmark);

    // A lower-case search finds names holding it in capitals.
    ASSERT_TRUE(picker->searchBar()->becomeFirstResponder());
    ASSERT_TRUE(zdtest::typeText("ukr"));
    EXPECT_EQ(picker->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(firstLabel(0), "Ukraine");
    // Row 0 now belongs to the filtered list, so this picks Ukraine and not Austria.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), NSIndexPath::indexPathForRow(0, 0));

    // Done stores both regions in the picker's order and the setting date, then closes the picker.
    ASSERT_TRUE(zdtest::tapBarButtonItem(picker->navigationItem()->rightBarButtonItem()));
    EXPECT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController(); }));
    // "RU" was ticked before the search and hidden by it, yet it stays chosen: filtering the rows
    // does not drop choices.
    EXPECT_EQ(manager->currentCountryCodes(), (std::vector<std::string>{"RU", "UA"}));
    EXPECT_TRUE(UserDefaults::sharedDefaults()->userCurrentCountrySettingDate());
}

TEST_F(RegionsFixture, LeavingThePickerStoresNothingAndAForeignTransitionOptionIsIgnored) {
    auto manager = UserLocaleManager::sharedManager();
    manager->setCurrentCountryCodes({"RU"});
    // Setting "RU" above has posted once already.
    posted = 0;
    // A string stands where a transition object is expected.
    manager->startRegionPicking(*root, {{std::string(UserLocaleManagerTransitionManagerKey), Value(std::string("x"))}});
    zdtest::drainMain();
    auto picker = presentedPicker();
    ASSERT_TRUE(picker);
    // The manager made or took a transition of its own, with the Stacked style, so a wrong option
    // neither stops the picker nor leaves it without a transition.
    auto kept = manager->userInfo().at("regionsTransition").objectAs<TransitionManager>();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->transition(), TransitionManager::Transition::Stacked);
    picker->cancelButtonTouch();
    EXPECT_TRUE(zdtest::runMainUntil([&] { return !root->presentedViewController(); }));
    EXPECT_EQ(posted, 0);
    // The date marks a choice confirmed in the picker. Setting the codes directly, as at the start
    // of this test, does not store it either.
    EXPECT_FALSE(UserDefaults::sharedDefaults()->userCurrentCountrySettingDate());
}

TEST_F(RegionsFixture, ThePickersSearchFieldShowsBelowTheBarAndFindsTheCurrentRegionByTyping) {
    auto manager = UserLocaleManager::sharedManager();
    // The language has to be set before the picker opens: the search text and the expected name
    // below are Russian.
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    manager->setCurrentCountryCodes({"UA"});
    auto picker = pickRegions();
    ASSERT_TRUE(picker);
    auto nav = picker->navigationController();
    // Every country of the platform's list, the field above them, and the field in sight below the bar.
    EXPECT_GT(picker->items().size(), 200u);
    // Converting to no particular view gives window coordinates, so the bar, the field and the
    // cell can be compared although they sit in different views.
    auto inWindow = [](const UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
    const CGFloat barBottom = CGRectGetMaxY(inWindow(*nav->navigationBar()));
    auto field = picker->searchBar()->searchField();
    const CGRect fieldArea = inWindow(*field);
    EXPECT_GE(fieldArea.origin.y, barBottom);
    // The field may end at most 44 points under the bar. With a bar ending at 64, the field has to
    // lie between 64 and 108.
    EXPECT_LE(CGRectGetMaxY(fieldArea), barBottom + 44);

    // A tap where it shows gives it the keyboard; typing finds the region, ticked, in sight.
    zdtest::tapPoint(window, CGPointMake(CGRectGetMidX(fieldArea), CGRectGetMidY(fieldArea)));
    // The field was tapped at a point of the window and not focused by a call, so this fails if
    // another view covers it or it is drawn elsewhere.
    ASSERT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(zdtest::typeText("укр"));
    ASSERT_EQ(picker->tableView()->numberOfRowsInSection(0), 1);
    // Typing has changed the rows, so they are laid out again before the cell's position is
    // measured.
    zdtest::layout(nav->view());
    auto cell = picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101))->text(), "Украина");
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::Checkmark);
    // The found row must start below the field; one scrolled up behind it would exist but not be
    // in sight.
    EXPECT_GE(inWindow(*cell).origin.y, CGRectGetMaxY(fieldArea));
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/region-picker-search-ru.png"));
}

// A region's name takes the row's width, up to the row's margin or the tick, ticked or not: in Russian a long
// name that fits that width shows whole on one line, and longer ones reach the row's margin.
TEST_F(RegionsFixture, ThePickersNamesTakeTheRowsWidth) {
    auto manager = UserLocaleManager::sharedManager();
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    manager->setAcceptedCountryCodes({"IO", "VG", "CF"});
    manager->setCurrentCountryCodes({"VG"});
    auto picker = pickRegions();
    ASSERT_TRUE(picker);
    // The width check below runs only for names that fit, so these counts make sure that it did
    // run and that a ticked row was among those measured.
    std::size_t ticked = 0, whole = 0;
    for (NSInteger row = 0; row < 3; ++row) {
        auto cell = picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        ASSERT_TRUE(cell);
        auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101));
        ASSERT_TRUE(label && label->text());
        const std::string name = *label->text();
        // The edge is taken from the content view and not from the whole row, because a tick takes
        // its room from the content view. One rule then serves ticked and unticked rows.
        const CGRect content = cell->contentView()->convertRect(cell->contentView()->bounds(), window);
        const CGRect shown = label->convertRect(label->bounds(), window);
        // A size of 0 sets no limit, so this is the width the name needs on a single line.
        const CGFloat natural = label->sizeThatFits(CGSizeMake(0, 0)).width;
        EXPECT_LE(CGRectGetMaxX(shown), CGRectGetMaxX(content)) << name;
        // The label has to end within 16 points of the content's edge: with content ending at 320,
        // anywhere from 304 to 320.
        EXPECT_GE(CGRectGetMaxX(shown), CGRectGetMaxX(content) - 16) << name;
        // The room runs from the label's left edge to 16 points before the content's edge. With a
        // label starting at 16 and content ending at 320 that is 288, so a name needing 280 must
        // get its full width, while one needing 300 is not checked.
        if (natural <= CGRectGetMaxX(content) - 16 - shown.origin.x) {
            EXPECT_GE(shown.size.width, natural) << name;
            ++whole;
        }
        if (cell->accessoryType() == UITableViewCellAccessoryType::Checkmark) ++ticked;
    }
    EXPECT_EQ(ticked, 1u);
    EXPECT_EQ(whole, 1u);  // the Central African Republic's name fits the row; the two others are longer still
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/region-picker-long-names-ru.png", 2));
}

// The longest region names go on over a second line, whole, in rows that grow to hold them, ticked or not, in
// Russian and in Ukrainian; a search shows the name it finds whole as well.
class RegionNamesTest : public RegionsFixture, public ::testing::WithParamInterface<const char*> {};

// Runs once for each language listed at the end, with the parameter as the locale's identifier.
TEST_P(RegionNamesTest, TheLongestNamesShowWholeOverTwoLines) {
    auto manager = UserLocaleManager::sharedManager();
    manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    // "FR" has a short name and serves as the counterpart that must stay on one line, so rows that
    // always took two lines would fail.
    manager->setAcceptedCountryCodes({"IO", "VG", "CF", "FR"});
    manager->setCurrentCountryCodes({"IO"});
    auto picker = pickRegions();
    ASSERT_TRUE(picker);
    auto table = picker->tableView();
    auto nav = picker->navigationController();
    // The name, shown whole inside its row; answers how many lines it takes.
    auto shownWhole = [&](const std::shared_ptr<UITableViewCell>& cell) -> int {
        auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101));
        if (!label || !label->text()) {
            // The fatal ASSERT macros return without a value and cannot be used in a function that
            // answers an int. The 0 returned here matches neither line count expected below.
            ADD_FAILURE() << "no name";
            return 0;
        }
        const std::string name = *label->text();
        EXPECT_TRUE(zdtest::showsWholeText(*label)) << name;
        EXPECT_TRUE(CGRectContainsRect(cell->bounds(), label->convertRect(label->bounds(), cell))) << name;
        const CGFloat oneLine = label->sizeThatFits(CGSizeMake(0, 0)).height;
        // The height needed at the label's present width, divided by the height of one line.
        // Rounding absorbs small differences: 40 over 20.5 is 1.95 and counts as 2 lines.
        return static_cast<int>(std::lround(label->sizeThatFits(CGSizeMake(label->bounds().size.width, 0)).height / oneLine));
    };
    // Keyed by the name shown, so the checks below need not know how each language sorts the
    // countries.
    std::map<std::string, int> lines;
    for (NSInteger row = 0; row < table->numberOfRowsInSection(0); ++row) {
        auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        ASSERT_TRUE(cell);
        auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(101));
        lines[label->text().value_or("")] = shownWhole(cell);
    }
    const std::string longest = displayCountryName(*manager->currentLocale(), "IO");
    // This is also the ticked row, so the name has to fit on two lines even beside the tick.
    EXPECT_EQ(lines[longest], 2) << longest;
    EXPECT_EQ(lines[displayCountryName(*manager->currentLocale(), "FR")], 1);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/region-picker-wrapped-" + GetParam() + ".png", 2));

    // Found by a search: shown whole, ticked.
    auto field = picker->searchBar()->searchField();
    // Types only the first word of the name. A space is a single byte in UTF-8, so the cut cannot
    // split a Cyrillic letter; without a space the whole name would be typed.
    ASSERT_TRUE(zdtest::typeInto(field, longest.substr(0, longest.find(' '))));
    zdtest::layout(nav->view());
    // Other countries may contain the same word, so more than one row is allowed, but the wanted
    // one has to come first.
    ASSERT_GE(table->numberOfRowsInSection(0), 1);
    auto found = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(found->viewWithTag(101))->text(), longest);
    EXPECT_EQ(shownWhole(found), 2);
    EXPECT_EQ(found->accessoryType(), UITableViewCellAccessoryType::Checkmark);
}

// The language is also part of the saved picture's name, so the two runs do not overwrite each
// other's picture.
INSTANTIATE_TEST_SUITE_P(Languages, RegionNamesTest, ::testing::Values("ru", "uk"));
