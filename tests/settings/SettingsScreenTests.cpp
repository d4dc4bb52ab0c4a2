/*
 * Drives the settings screen inside a navigation controller and a window, and checks its rows,
 * headers and footers, the choices on the screens it pushes, and the account section in each
 * sign-in state. A shared fixture loads the scenes, sets English and shows the screen. Tests then
 * change the defaults, the locale or the simulated network, usually calling reloadData before they
 * read sections and cells. Section numbers depend on the hardware card switch: when it is on, a
 * section is inserted at index 2 and the later ones move down by one. Pushes are awaited by
 * running the main queue, so reading the navigation stack straight after a selection is too early.
 */
#include <gtest/gtest.h>

#include "clients/SocialLogin.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSDate.h"
#include "foundation/NSDateFormatter.h"
#include "graphics/NSAttributedString.h"
#include "net/Reachability.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/MainSettingsViewController.h"
#include "settings/SettingsScenes.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "util/String+Extensions.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/DataSection.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
// Folder for the saved screenshots. The build can set it; otherwise they go to the working
// directory.
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// A missing key or a value that is not a string gives "", so a test can join such texts without
// checking each one.
std::string infoText(std::string_view key) {
    return NSBundle::mainBundle()->objectForInfoDictionaryKey(key).asString().value_or("");
}

// Drops the attributes and keeps the plain text. A section without a footer gives "", the same as
// an empty footer.
std::string footerText(const std::shared_ptr<DataSection>& section) {
    return section->attributedFooterText() ? section->attributedFooterText()->string() : "";
}

struct SettingsScreen : ::testing::Test {
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<MainSettingsViewController> screen;
    std::shared_ptr<UIWindow> window;
    // Null until the feedback scene is opened. Tests compare it with the top controller to tell
    // that this very page was pushed.
    std::shared_ptr<UIViewController> feedbackPage;

    void SetUp() override {
        registerSettingsScenes();
        // The feedback page belongs to the banners; a plain screen stands in for it.
        UIStoryboard::registerScene("Settings", "Review.Content", [this](UIStoryboard&) {
            feedbackPage = std::make_shared<UIViewController>();
            return feedbackPage;
        });
        // Set before the storyboard builds the screen, so its first texts are English whatever
        // language an earlier test left behind.
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
        nav = std::dynamic_pointer_cast<UINavigationController>(
            UIStoryboard::storyboardWithName("Settings")->instantiateInitialViewController());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use nav
        // and screen without checking them again.
        ASSERT_TRUE(nav);
        screen = std::dynamic_pointer_cast<MainSettingsViewController>(nav->topViewController());
        ASSERT_TRUE(screen);
        window = zdtest::showController(nav);
    }
    // The simulated network state is shared by the whole process. Clearing it keeps one test's
    // offline setting from reaching the next.
    void TearDown() override { Reachability::setSimulatedReachable(std::nullopt); }

    // A table has cells just for the rows on screen, so the row is first scrolled to the middle
    // and laid out. Without that, a row further down would give null. Note the order of the
    // arguments: section first, then row.
    std::shared_ptr<UITableViewCell> cell(NSInteger section, NSInteger row) {
        auto table = screen->tableView();
        auto path = NSIndexPath::indexPathForRow(row, section);
        table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
        zdtest::layout(table);
        return table->cellForRowAtIndexPath(path);
    }
    // In the settings rows the view tagged 102 is the title label and the one tagged 101 is the
    // icon.
    std::string title(NSInteger section, NSInteger row) {
        auto c = cell(section, row);
        return std::dynamic_pointer_cast<UILabel>(c->viewWithTag(102))->text().value_or("");
    }
    // Taps a row through the table's own selection path.
    void select(NSInteger section, NSInteger row) {
        // Called for its scrolling alone: the row is on screen when the selection is reported.
        cell(section, row);
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), NSIndexPath::indexPathForRow(row, section));
    }
};

}  // namespace

TEST_F(SettingsScreen, SectionsFollowTheHardwareCardSwitchAndTheVersionFooterNamesTheBuild) {
    EXPECT_EQ(screen->title(), "Settings");
    // With the switch off the order is account (0), region and language (1), card order (2),
    // feedback (3) and version (4).
    ASSERT_EQ(screen->sections().size(), 5u);
    EXPECT_EQ(screen->sections()[1]->rows().size(), 2u);  // region, language
    EXPECT_EQ(screen->sections()[4]->identifier(), "Version");
    // The version section consists of its footer alone, which matters to the test that has to
    // scroll to it.
    EXPECT_TRUE(screen->sections()[4]->rows().empty());
    // The parts are joined with " v." and a dot: a short version of 1.2 and a build of 34 would
    // end in "v.1.2.34".
    EXPECT_EQ(footerText(screen->sections()[4]), infoText("Application display name") + " v." +
                                                      infoText("CFBundleShortVersionString") + "." + infoText("CFBundleVersion"));

    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    screen->reloadData();
    // The hardware card section has appeared at index 2, so the card order row, found at section 2
    // before, is now looked up at section 3.
    ASSERT_EQ(screen->sections().size(), 6u);
    EXPECT_NE(title(2, 0).find(infoText("Card Name")), std::string::npos);
    EXPECT_EQ(title(3, 0), localized("Cards sorting order"));

    // The hardware card row leads to the shop.
    std::shared_ptr<UIViewController> shop;
    UIStoryboard::registerScene("Settings", "Hardware-shop", [&](UIStoryboard&) {
        shop = std::make_shared<UIViewController>();
        return shop;
    });
    select(2, 0);
    // The shop is checked for null first because its scene is built only when the row's action
    // opens it.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shop && nav->topViewController() == shop; }));
}

// Each row's frame on screen and its icon's frame inside it: what a finger aims at.
TEST_F(SettingsScreen, RowsKeepTheirHeightsOverReloads) {
    // The switch is on so that the hardware card row is measured along with the others.
    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    auto table = screen->tableView();
    // Reloads, lays out and measures in one step, so the first measurement and the later ones are
    // made in exactly the same way.
    auto shown = [&] {
        screen->reloadData();
        zdtest::layout(nav->view());
        std::vector<std::pair<CGRect, CGRect>> frames;
        // Starts at 1 because the account section's row is built differently and is not part of
        // this check.
        for (NSInteger s = 1; s < NSInteger(screen->sections().size()); ++s)
            for (NSInteger r = 0; r < NSInteger(screen->sections()[std::size_t(s)]->rows().size()); ++r) {
                auto c = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(r, s));
                // Rows outside the visible part have no cell and are left out. The size check
                // after the first measurement makes sure that enough rows were really measured.
                if (!c) continue;
                auto icon = c->viewWithTag(101);
                // The row is measured in the window and the icon inside its own cell, so a row
                // that moves and an icon that moves within its row show up separately.
                frames.push_back({c->convertRect(c->bounds(), window), icon->convertRect(icon->bounds(), c)});
            }
        return frames;
    };
    const auto first = shown();
    ASSERT_GE(first.size(), 4u);
    for (const auto& [row, icon] : first) {
        EXPECT_GE(row.size.height, 44);
        // The icon keeps clear of the separators above and below it.
        EXPECT_GE(icon.origin.y, 8) << row.origin.y;
        // Together with the line above this leaves the icon a band inside the row: in a row 44
        // points high it has to lie between 8 and 36.
        EXPECT_LE(CGRectGetMaxY(icon), row.size.height - 8) << row.origin.y;
    }
    // Each reload is compared with the first measurement, not with the one before, so small shifts
    // that add up over several reloads are caught too.
    for (int reload = 2; reload <= 5; ++reload) {
        const auto again = shown();
        // Has to be fatal: the loop below indexes both lists by the same number.
        ASSERT_EQ(again.size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(again[i].first, first[i].first) << "reload " << reload << ", row " << i;
            EXPECT_EQ(again[i].second, first[i].second) << "reload " << reload << ", row " << i;
        }
    }
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/settings-rows.png");
}

// The account section's header text in each language: every line inside the header, with its margins,
// above the section's first row.
class SettingsHeader : public SettingsScreen, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsHeader, TheAccountHeaderHoldsItsLinesWithItsMargins) {
    // The fixture has already shown the screen in English, so the new language needs the reload
    // and layout that follow before anything is measured.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    screen->reloadData();
    zdtest::layout(nav->view());
    auto table = screen->tableView();
    auto header = table->headerViewForSection(0);
    ASSERT_TRUE(header);
    // The header is searched for its label by type, among direct subviews. If there were several
    // labels the last would be taken.
    std::shared_ptr<UILabel> label;
    for (const auto& sub : header->subviews())
        if (auto l = std::dynamic_pointer_cast<UILabel>(sub)) label = l;
    ASSERT_TRUE(label);
    EXPECT_EQ(label->attributedText()->string(), localized("Login to account to have access everywhere"));
    // The header, the text and later the first row are converted to window coordinates, since
    // frames from different parents cannot be compared directly.
    const CGRect area = header->convertRect(header->bounds(), window);
    const CGRect text = label->convertRect(label->bounds(), window);
    // Asks the label how high its text would be at the width it really has. A smaller actual
    // height would mean that lines are cut off, which is likeliest in the language with the
    // longest text.
    EXPECT_GE(text.size.height, label->sizeThatFits(CGSizeMake(text.size.width, 0)).height);
    EXPECT_GE(text.origin.x - area.origin.x, 15);
    EXPECT_GE(CGRectGetMaxX(area) - CGRectGetMaxX(text), 15);
    EXPECT_GE(text.origin.y - area.origin.y, 4);
    auto row = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(row);
    // The text ends at least 4 points above the first row: with the row starting at 100, the text
    // may reach 96.
    EXPECT_LE(CGRectGetMaxY(text) + 4, row->convertRect(row->bounds(), window).origin.y);
    // The language is part of the file name, so the pictures of the three languages do not
    // overwrite one another.
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/settings-header-" + GetParam() + ".png", 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsHeader, ::testing::Values("en", "ru", "uk"));

TEST_F(SettingsScreen, TheRegionRowNamesTheRegionsOrAsksForThem) {
    // With no region chosen the row shows a prompt instead of names, set apart by the secondary
    // colour. Chosen regions are shown in black.
    UserLocaleManager::sharedManager()->setCurrentCountryCodes({});
    screen->reloadData();
    auto label = std::dynamic_pointer_cast<UILabel>(cell(1, 0)->viewWithTag(102));
    EXPECT_EQ(label->text(), localized("Choose region"));
    EXPECT_TRUE(label->textColor()->isEqual(*secondaryBrandedColor()));

    UserLocaleManager::sharedManager()->setCurrentCountryCodes({"UA", "RU"});
    screen->reloadData();
    // The label is fetched again because a reload may put a different cell in the row.
    label = std::dynamic_pointer_cast<UILabel>(cell(1, 0)->viewWithTag(102));
    // The names follow the order of the stored codes, UA before RU, and are not sorted
    // alphabetically.
    EXPECT_EQ(label->text(), "Ukraine, Russia");
    EXPECT_TRUE(label->textColor()->isEqual(*UIColor::blackColor()));
    EXPECT_EQ(title(1, 1), "English");
}

TEST_F(SettingsScreen, TheHardwareFooterNamesTheRecordedCardWhileItIsStored) {
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setMagnetEnabled(true);
    auto context = managedObjectContext(NSThread::currentThread());
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card"));
    ASSERT_TRUE(card);
    card->setIdentifier("card-1");
    card->setName("Мой кофе");
    // The card is saved before the reload because the screen is expected to find it in the store
    // by its identifier.
    ASSERT_TRUE(context->save());
    // The defaults hold the card's identifier and not its name, so the name in the footer has to
    // come from the stored card.
    defaults->setRecordedMagnetCardIdentifier(std::string("card-1"));
    defaults->setRecordedHardwareCardIdentifier(std::string("HW-77"));
    screen->reloadData();
    // The expected text is built from the localised template. Filling the device first is harmless
    // here because "HW-77" contains no placeholder.
    EXPECT_EQ(footerText(screen->sections()[2]),
              replaced(replaced(localized("Hardware card data recorded template"), "[hardwareCard]", "HW-77"),
                       "[discountCard]", "Мой кофе"));
    // In English a sentence that says what the device is.
    EXPECT_EQ(footerText(screen->sections()[2]), "The KX card HW-77 holds your card “Мой кофе”.");

    // A device name that looks like a placeholder is shown as it is, not filled in again.
    defaults->setRecordedHardwareCardIdentifier(std::string("KX [discountCard]"));
    screen->reloadData();
    const auto footer = footerText(screen->sections()[2]);
    // The order of filling is reversed here on purpose: the card's name goes in first and the
    // device last. The other way round, the "[discountCard]" inside the device name would be
    // filled too and give "KX Мой кофе".
    EXPECT_EQ(footer, replaced(replaced(localized("Hardware card data recorded template"), "[discountCard]", "Мой кофе"),
                               "[hardwareCard]", "KX [discountCard]"));
    // Checks the literal text as well, so the result does not depend on the replacing helper used
    // to build the expected footer.
    EXPECT_NE(footer.find("KX [discountCard]"), std::string::npos);

    // Both recorded identifiers stay in the defaults. Only the card is gone, and that alone must
    // bring back the text for nothing recorded, with the product's general name in place of the
    // device's.
    context->deleteObject(card);
    ASSERT_TRUE(context->save());
    screen->reloadData();
    EXPECT_EQ(footerText(screen->sections()[2]),
              replaced(localized("Hardware card data nothing recorded template"), "[hardwareCard]", infoText("Card Name")));
}

TEST_F(SettingsScreen, SixTapsOnTheVersionFooterSwitchTheHardwareCardOnOnce) {
    auto table = screen->tableView();
    auto versionSection = static_cast<NSInteger>(screen->sections().size() - 1);
    // The version section has no rows to scroll to, so the last section with rows is brought to
    // the top, which pulls the footer below it onto the screen.
    table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(0, versionSection - 1), UITableViewScrollPosition::Top, false);
    zdtest::layout(table);
    auto footer = table->footerViewForSection(versionSection);
    ASSERT_TRUE(footer);
    // Five taps are one too few: neither the switch nor an alert may react.
    ASSERT_TRUE(zdtest::tap(footer, 5));
    EXPECT_FALSE(UserDefaults::sharedDefaults()->magnetEnabled());
    EXPECT_FALSE(zdtest::visibleAlert());

    ASSERT_TRUE(zdtest::tap(footer, 6));
    EXPECT_TRUE(UserDefaults::sharedDefaults()->magnetEnabled());
    // The test has not called reloadData since the taps, so the screen itself must have rebuilt
    // its sections.
    EXPECT_EQ(screen->sections().size(), 6u);
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Warning"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{localized("Ok")});
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // Waits until the alert has gone, so an alert found at the end could only be a new one.
    zdtest::runMainUntil([] { return !zdtest::visibleAlert(); });

    // Already on: nothing more.
    screen->reloadData();
    zdtest::layout(table);
    // The footer is looked up again: the version section now has index 5 instead of 4, and the
    // reload may have replaced the view.
    footer = table->footerViewForSection(static_cast<NSInteger>(screen->sections().size() - 1));
    if (footer) zdtest::tap(footer, 6);
    EXPECT_FALSE(zdtest::visibleAlert());
}

TEST_F(SettingsScreen, LinkingFacebookToAPhoneAccountEndsInTheSocialLoginsOwnAlert) {
    // Nothing scripted: the stand-in answers as it does in the application.
    SocialLoginClient::reset();
    auto defaults = UserDefaults::sharedDefaults();
    // A service token and a phone number without a Facebook token make this a phone account, the
    // state whose row offers to link Facebook.
    defaults->setServiceToken(std::string("t"));
    defaults->setAuthPhone("79990001122");
    screen->reloadData();
    auto row = cell(0, 0);
    ASSERT_EQ(row->reuseIdentifier(), "Cellular account");
    // In this account cell the view tagged 101 is the link button, not an icon as in the ordinary
    // rows.
    auto link = std::dynamic_pointer_cast<UIButton>(row->viewWithTag(101));
    ASSERT_TRUE(link);
    ASSERT_TRUE(zdtest::tap(link));
    // The shadow is expected directly after the tap, before the main queue is run, so it covers
    // the screen for the whole time the login takes.
    EXPECT_NE(shadowView(*screen), nullptr);
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, SocialLoginClient::unavailableTitle());
    ASSERT_TRUE(zdtest::tapAlertButton(SocialLoginClient::unavailableButton()));
    // The shadow goes only after the alert has been answered and the login has ended. If it
    // stayed, the settings would remain covered.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shadowView(*screen) == nullptr; }));
    // The settings screen must not add an error alert of its own, and the row below still shows
    // the phone account because nothing was linked.
    EXPECT_FALSE(zdtest::visibleAlert().has_value());
    EXPECT_EQ(cell(0, 0)->reuseIdentifier(), "Cellular account");
}

TEST_F(SettingsScreen, FeedbackNeedsTheNetwork) {
    // The data layer may already hold entries from earlier actions, so the test compares the
    // growth and not the total.
    const auto before = TagManager::instance().dataLayer().pushed().size();
    Reachability::setSimulatedReachable(false);
    select(3, 0);
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("No network"));
    // Exactly one entry is added although the page cannot open, so the attempt is recorded even
    // without a network.
    EXPECT_EQ(TagManager::instance().dataLayer().pushed().size(), before + 1);
    // The stack still holds the settings screen alone: the alert takes the place of the feedback
    // page.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // The alert has to be closed before the row is selected again with the network back.
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    Reachability::setSimulatedReachable(true);
    select(3, 0);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->topViewController() == feedbackPage && feedbackPage; }));
    EXPECT_EQ(feedbackPage->title(), localized("Feedback"));
}

TEST_F(SettingsScreen, TheCardOrderChoiceStoresTheValueAndReturns) {
    // The stored value and the shown text differ: "viewed" is displayed as the localised
    // "Relevent", which is checked below as the selected item.
    UserDefaults::sharedDefaults()->setCardsSortOrder(std::string("viewed"));
    select(2, 0);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->viewControllers().size() == 2; }));
    auto picker = std::dynamic_pointer_cast<ItemsPickerViewController<std::string>>(nav->topViewController());
    ASSERT_TRUE(picker);
    // The order matters, because the test later taps row 1 and expects it to be "Recent".
    EXPECT_EQ(picker->items(), (std::vector<std::string>{localized("Alphabetical"), localized("Recent"), localized("Relevent")}));
    EXPECT_EQ(picker->selectedItems(), std::vector<std::string>{localized("Relevent")});
    // The condition is never true, so this simply runs the main queue for 0.4 seconds and lets the
    // push finish before a row is tapped.
    zdtest::runMainUntil([&] { return false; }, 0.4);
    auto recent = picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    ASSERT_TRUE(recent);
    ASSERT_TRUE(zdtest::tap(recent));
    // The value is stored at the tap itself, before the picker has closed. The picker then goes
    // back without a further tap.
    EXPECT_EQ(UserDefaults::sharedDefaults()->cardsSortOrder(), "recent");
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->viewControllers().size() == 1; }));
}

// What a Ukrainian user reads on the card order choice and as the feedback page's title: the words the
// language keeps for them, the typographic apostrophe included.
TEST_F(SettingsScreen, UkrainianRowsAndTitlesSayTheWordsTheLanguageKeeps) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("uk"));
    screen->reloadData();
    select(2, 0);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->viewControllers().size() == 2; }));
    auto picker = std::dynamic_pointer_cast<ItemsPickerViewController<std::string>>(nav->topViewController());
    ASSERT_TRUE(picker);
    zdtest::layout(nav->view());
    std::vector<std::string> rows;
    for (NSInteger row = 0; row < picker->tableView()->numberOfRowsInSection(0); ++row) {
        auto c = picker->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        ASSERT_TRUE(c) << row;
        // In the picker's cells the text label has the tag 101, whereas the settings rows keep
        // their title under 102.
        rows.push_back(std::dynamic_pointer_cast<UILabel>(c->viewWithTag(101))->text().value_or(""));
    }
    // The words are written out and not taken through localized, which would compare the table
    // with itself.
    EXPECT_EQ(rows, (std::vector<std::string>{"За абеткою", "Нещодавно додані", "Часто використовувані"}));
    // Leaves without animation, so the feedback row can be selected from the settings screen
    // straight away.
    nav->popViewControllerAnimated(false);

    Reachability::setSimulatedReachable(true);
    select(3, 0);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return feedbackPage && nav->topViewController() == feedbackPage; }));
    zdtest::layout(nav->view());
    // The title is read from the view in the bar and not from the controller, so the check covers
    // the text as it is displayed, with its typographic apostrophe.
    auto title = std::dynamic_pointer_cast<UILabel>(nav->navigationBar()->titleDisplayView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Зворотний зв’язок");
}

// The card order choice shows only the back arrow: a tap anywhere over the 44 points from the bar's edge
// goes back, a tap on the title does not.
TEST_F(SettingsScreen, TheCardOrderChoiceGoesBackFromATapAnywhereBesideItsArrow) {
    // The number of screens can already be right while the transition is still running, so both
    // are awaited. The next tap then meets a bar at rest.
    auto settled = [&](std::size_t screens) {
        return zdtest::runMainUntil([&] { return nav->viewControllers().size() == screens && !nav->isTransitioning(); });
    };
    // Takes x in the bar's own coordinates and converts it for the window. The height of 22 is the
    // middle of a bar 44 points high.
    auto tapBar = [&](CGFloat x) {
        auto bar = nav->navigationBar();
        zdtest::tapPoint(window, bar->convertPointToView(CGPointMake(x, 22), nullptr));
    };
    // The points run from close to the edge to just inside the 44 points, on the arrow and beside
    // it. Each round opens the picker anew, because a successful tap closes it.
    for (CGFloat x : {4.0f, 12.0f, 20.0f, 30.0f, 40.0f}) {
        SCOPED_TRACE(x);
        select(2, 0);
        ASSERT_TRUE(settled(2));
        tapBar(x);
        EXPECT_TRUE(settled(1));
    }
    select(2, 0);
    ASSERT_TRUE(settled(2));
    zdtest::layout(nav->view());
    auto title = nav->navigationBar()->titleDisplayView();
    ASSERT_TRUE(title);
    // A title without width would make the point below meaningless, since its middle would be its
    // own edge.
    ASSERT_GT(title->frame().size.width, 0);
    tapBar(CGRectGetMidX(title->frame()));
    // If the tap had wrongly started a return, its queued work would run here and the count below
    // would show it.
    zdtest::drainMain();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(SettingsScreen, TheLanguageChoiceNamesEachLanguageInItselfAndSwitchesTheApplication) {
    // Counts the announcements, so that a change made twice for one tap would be noticed as well
    // as one that is missing.
    int changes = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        UserLocaleManagerDidChangeCurrentLocaleNotification, nullptr, nullptr, [&](const NSNotification&) { ++changes; });
    select(1, 1);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->viewControllers().size() == 2; }));
    zdtest::runMainUntil([&] { return false; }, 0.4);
    auto picker = nav->topViewController();
    // This picker is read through its table, expected as the first subview, so the test does not
    // depend on the type of its items.
    auto table = std::dynamic_pointer_cast<UITableView>(picker->view()->subviews().front());
    ASSERT_TRUE(table);
    std::vector<std::string> names;
    for (NSInteger row = 0; row < 3; ++row) {
        auto c = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        names.push_back(std::dynamic_pointer_cast<UILabel>(c->viewWithTag(101))->text().value_or(""));
        // Compared for each row, so the mark must be on English, the current language, and absent
        // from the other two.
        EXPECT_EQ(c->accessoryType() == UITableViewCellAccessoryType::Checkmark, row == 0);
    }
    // Each language is named in its own words, so a user can find theirs whatever language is set.
    EXPECT_EQ(names, (std::vector<std::string>{"English", "Русский", "Українська"}));
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0))));
    EXPECT_EQ(UserLocaleManager::sharedManager()->currentLocale()->localeIdentifier(), "ru");
    EXPECT_EQ(changes, 1);
    // Back on the settings screen, everything is in the new language.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return nav->viewControllers().size() == 1; }));
    zdtest::drainMain();
    // No reloadData is called here: the screen has to follow the change of locale by itself.
    EXPECT_EQ(screen->title(), localized("Settings"));
    EXPECT_EQ(title(1, 1), "Русский");
    // The observer writes to a local variable of this test, so it must not stay registered after
    // the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

namespace {

// One sign-in state and what the account section has to show for it. The fields up to synchronized
// are written to the defaults; the ones after them are the expected result.
struct AccountState {
    const char* name;
    std::optional<std::string> token;
    bool flushed;
    std::string phone;
    std::optional<std::string> facebookToken;
    bool synchronized;
    // What the section shows.
    bool header;
    // The reuse identifier of the cell, which tells the three kinds of account row apart.
    const char* cell;
    const char* footerKey;  // null: no footer; "" with synchronized: the date line
};
// GoogleTest finds this function by its name and prints the state's name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const AccountState& s, std::ostream* os) { *os << s.name; }

class AccountSection : public SettingsScreen, public ::testing::WithParamInterface<AccountState> {};

}  // namespace

TEST_P(AccountSection, FollowsTheSignInState) {
    const auto& s = GetParam();
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setServiceToken(s.token);
    defaults->setAuthFlushed(s.flushed);
    defaults->setAuthPhone(s.phone);
    defaults->setFacebookToken(s.facebookToken);
    // The name is stored in every state, also in those without a Facebook token, so a name alone
    // must not bring up the Facebook row.
    defaults->setFacebookUserName(std::string("Anna"));
    // A fixed moment, so the expected footer can be formatted from the same date.
    const NSDate synchronizedAt = NSDate::dateWithTimeIntervalSince1970(1'700'000'000);
    // The cast gives both branches one type, since a bare date and std::nullopt have none in
    // common. Clearing the date matters as much as setting it, for the states that were never
    // synchronised.
    defaults->setCardSynchronizationDate(s.synchronized ? std::optional<NSDate>(synchronizedAt) : std::nullopt);
    screen->reloadData();

    auto section = screen->sections().at(0);
    EXPECT_EQ(section->attributedHeaderText() ? section->attributedHeaderText()->string() : "",
              s.header ? localized("Login to account to have access everywhere") : "");
    ASSERT_EQ(section->rows().size(), 1u);
    EXPECT_EQ(cell(0, 0)->reuseIdentifier(), s.cell);
    // The plain "Cell-1" row sizes itself by its content, while the two account rows have a fixed
    // height of 86.
    EXPECT_EQ(section->rows()[0]->height(), std::string(s.cell) == "Cell-1" ? UITableViewAutomaticDimension : 86);

    const std::string footer = footerText(section);
    // Null has to be tested first, because a std::string must not be built from a null pointer.
    // Null means no footer, while "" means the line with the date.
    if (!s.footerKey) {
        EXPECT_EQ(footer, "");
    } else if (std::string(s.footerKey).empty()) {
        NSDateFormatter formatter;
        // The date format is itself a localised text, so the expected line follows the language
        // like the words around it.
        formatter.setDateFormat(localized("Cards synchronized time format"));
        EXPECT_EQ(footer, localized("Last synchronization") + " " + formatter.stringFromDate(synchronizedAt) + ".");
    } else {
        EXPECT_EQ(footer, localized(s.footerKey));
    }
    // Only the confirmation request is red.
    bool red = false;
    // An empty text has no attribute at index 0, so it is skipped. Without a footer, or with one
    // that sets no colour, red stays false.
    if (section->attributedFooterText() && !footer.empty())
        if (auto colour = section->attributedFooterText()->attributeAtIndex(NSForegroundColorAttributeName, 0).objectAs<UIColor>())
            red = colour->isEqual(*UIColor::redColor());
    // The confirmation text must be red and the others must not: the comparison checks both
    // directions.
    EXPECT_EQ(red, s.footerKey && std::string(s.footerKey) == "Account confirmation is required");
}

// The states also fix which setting wins. A token without phone or Facebook still counts as not
// signed in, even with a synchronisation date. Flushed hides a stored phone and asks for
// confirmation. With both phone and Facebook the Facebook row is shown, and its header text is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    States, AccountSection,
    ::testing::Values(
        AccountState{"NoToken", std::nullopt, false, "", std::nullopt, false, true, "Cell-1", nullptr},
        AccountState{"Anonymous", "t", false, "", std::nullopt, true, true, "Cell-1", nullptr},
        AccountState{"Flushed", "t", true, "79990001122", std::nullopt, false, true, "Cell-1", "Account confirmation is required"},
        AccountState{"PhoneSynchronized", "t", false, "79990001122", std::nullopt, true, true, "Cellular account", ""},
        AccountState{"PhoneNeverSynchronized", "t", false, "79990001122", std::nullopt, false, true, "Cellular account",
                     "Cards not synchronized"},
        AccountState{"Facebook", "t", false, "", "fb", true, false, "Facebook account", ""},
        AccountState{"PhoneAndFacebook", "t", false, "79990001122", "fb", false, false, "Facebook account",
                     "Cards not synchronized"}),
    [](const auto& info) { return std::string(info.param.name); });
