// The tab navigator: which tabs the main tab bar shows and when, that rebuilt tab lists keep their
// screens, and the ways to a card's offers and to one special offer, on the offer screens themselves.
#include <gtest/gtest.h>

#include <thread>

#include "AppTestSupport.h"
#include "app/AppNavigator.h"
#include "foundation/NSDate.h"
#include "graphics/UIColor.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardListController.h"
#include "offers/OfferListingCellController.h"
#include "offers/OffersScenes.h"
#include "settings/String+Localized.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

namespace {

// A stand-in for a screen another folder makes: it only says which scene it is.
std::string sceneOf(const std::shared_ptr<UIViewController>& controller) {
    // A null controller or a screen of another class gives an empty string, so a real screen among
    // the tabs shows up as a mismatch in tabScenes instead of crashing the test.
    auto standIn = std::dynamic_pointer_cast<apptest::StandInScreen>(controller);
    return standIn ? standIn->scene : std::string();
}

// The factory copies both strings, because it runs after this call has returned. Each run builds a
// new StandInScreen, so a test that finds the same pointer again knows the screen was kept and not
// made anew. The scene text joins both names: "Cards" and "Root" give "Cards/Root".
void registerStandIn(const std::string& storyboard, const std::string& identifier, bool initial = false) {
    UIStoryboard::registerScene(storyboard, identifier, [storyboard, identifier](UIStoryboard&) {
        return std::make_shared<apptest::StandInScreen>(storyboard + "/" + identifier);
    });
    if (initial) UIStoryboard::setInitialScene(storyboard, identifier);
}

// The fixture leaves the tab bar empty: a test that needs tabs calls attachViewControllers itself,
// after putting into the store what the tabs should depend on.
class AppNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This comes first because the context fetched below, and the records the helpers insert
        // into it, need the value transformers registered. It also makes the back end unreachable,
        // which the last test relies on.
        apptest::startStoreOffline();
        clock = zdtest::installManualClock();
        context = managedObjectContext(NSThread::mainThread());
        registerStandIn("Cards", "Root", true);
        // The offer screens are the real ones; only the catalogue tab's root stands in.
        registerOffersScenes();
        registerStandIn("Offers", "Root", true);
        registerStandIn("Settings", "Root", true);
        navigator = AppNavigator::instance();
        tabs = std::make_shared<UITabBarController>();
        // attachViewControllers is given no tab bar, so the navigator has to know its root before
        // a test asks for tabs.
        navigator->setRootViewController(tabs);
        window = zdtest::showController(tabs);
    }
    void TearDown() override {
        // Scene registrations belong to UIStoryboard and not to the fixture, so they would
        // otherwise carry over into the next test.
        for (auto name : {"Cards", "Offers", "Settings"}) UIStoryboard::unregisterStoryboard(name);
    }
    // Tests call this after a push or a presentation and before they look at the outcome. It moves
    // the manual clock, so no real second is spent waiting.
    void settle() { zdtest::advanceClock(*clock, 1.0, 0.05); }
    std::vector<std::string> tabScenes() const {
        std::vector<std::string> out;
        for (auto& c : tabs->viewControllers()) out.push_back(sceneOf(c));
        return out;
    }
    // The expiry is counted from now, so a negative secondsLeft makes an offer that has already
    // run out: -60 means a minute ago. The record is neither saved nor put in a category; the
    // caller does both.
    std::shared_ptr<ZDSpecialOffer> addOffer(const std::string& identifier, double secondsLeft, bool removed = false) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
        offer->setIdentifier(identifier);
        offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + secondsLeft);
        offer->setRemoved(removed);
        return offer;
    }
    std::shared_ptr<ZDOfferCategory> addCategory(const std::string& identifier, int order) {
        auto category = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, ZDOfferCategory::entityName));
        category->setIdentifier(identifier);
        category->setOrder(order);
        return category;
    }
    // A card whose linked offers are the given number of running card offers, with a brand of that colour
    // text when one is given.
    std::shared_ptr<ZDCard> cardWithOffers(int count, const std::string& identifier = "card-1",
                                           std::optional<std::optional<std::string>> brandColor = std::nullopt) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setName(std::string("Coffee"));
        // The nested optional tells three cases apart. No outer value means no brand at all, an
        // outer value holding nothing means a brand without a colour, and a full value is the
        // brand's colour text.
        if (brandColor) {
            auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
            brand->setIdentifier("brand-" + identifier);
            brand->setBackgroundColor(*brandColor);
            card->setBrand(brand);
        }
        // With a count of 0 no category is inserted, and the null pointer is not used because the
        // loop below does not run.
        auto category = count ? addCategory("category-" + identifier, 1) : nullptr;
        for (int i = 0; i < count; ++i) {
            // For "card-1" the first two offers are "card-1-offer-1" with 3600 seconds left and
            // "card-1-offer-2" with 7200. Tests name the offers by these identifiers.
            auto offer = addOffer(identifier + "-offer-" + std::to_string(i + 1), 3600 * (i + 1));
            offer->addCategoriesObject(category);
            offer->setType(std::string(SpecialOfferKindCard));
            offer->setTitle("Offer " + std::to_string(i + 1));
            auto link = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
            // The link names the card by its identifier text, so two cards in one test need
            // different identifiers to keep their offers apart.
            link->setCardIdentifiers(identifier);
            offer->setCardOffer(link);
        }
        EXPECT_TRUE(saveContext(context));
        // Nothing above sets the card's own offers; this call finds them through the links, which
        // is why it follows the save. A card that has not been through it has no value in
        // specialOffers(), not even an empty list.
        card->fetchLinkedObjects();
        EXPECT_EQ(card->specialOffers().value_or(std::vector<std::shared_ptr<ZDSpecialOffer>>{}).size(),
                  static_cast<std::size_t>(count));
        return card;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<AppNavigator> navigator;
    std::shared_ptr<UITabBarController> tabs;
    // Held so that the window stays up while the test runs. The test of list colours replaces it
    // with a window around a plain navigation stack.
    std::shared_ptr<UIWindow> window;
};

TEST_F(AppNavigatorTest, TheOffersTabComesAndGoesWithCurrentOffersAndKeepsEveryScreen) {
    navigator->attachViewControllers(false);
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
    auto cards = navigator->cardsViewController(), settings = navigator->settingsViewController();
    auto item = cards->tabBarItem();
    EXPECT_EQ(item->title(), localized("My cards"));
    EXPECT_TRUE(item->image());
    auto selected = item->titleTextAttributesForState(UIControlStateSelected);
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->at(std::string(NSForegroundColorAttributeName)).objectAs<UIColor>()->isEqual(*UIColor::blackColor()));
    // No attributes are set for the normal state, so the black title marks the selected tab alone.
    EXPECT_FALSE(item->titleTextAttributesForState(UIControlStateNormal));

    // New offers arrive on a worker thread, as the synchronisation stores them.
    auto category = addCategory("food", 1);
    addOffer("offer-1", 3600)->addCategoriesObject(category);
    // The offer has to be stored before the notification goes out: the notification carries
    // nothing but its name, so the store is the one place to learn of the offer.
    ASSERT_TRUE(saveContext(context));
    // The main thread is blocked in join() while the notification is delivered. An observer that
    // waited there for the main thread would hang the test, so the rebuild has to be left for the
    // main loop, which runMainUntil then drives.
    std::thread([] { NSNotificationCenter::defaultCenter().postNotificationName(SpecialOffersReceivedNotification); }).join();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return tabs->viewControllers().size() == 3; }));
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Offers/Root", "Settings/Root"}));
    EXPECT_EQ(navigator->cardsViewController(), cards);
    EXPECT_EQ(navigator->settingsViewController(), settings);
    auto offers = navigator->offersViewController();

    // The offers go: the tab goes, its screen is kept and comes back as it was.
    deleteObjects(context, fetchObjects(context, ZDSpecialOffer::entityName));
    ASSERT_TRUE(saveContext(context));
    // Deleting offers posts no notification here, so the test asks for the rebuild itself.
    navigator->attachViewControllers(true);
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
    // The navigator still hands out the offers screen while the tab bar does not show it. Code
    // that wants to know whether the tab is visible must look at the tab bar.
    EXPECT_EQ(navigator->offersViewController(), offers);
    addOffer("offer-2", 60)->addCategoriesObject(category);
    ASSERT_TRUE(saveContext(context));
    navigator->attachViewControllers(true);
    ASSERT_EQ(tabs->viewControllers().size(), 3u);
    EXPECT_EQ(tabs->viewControllers()[1], offers);
}

// One rebuild meets three categories' worth of reasons at once: an offer that ran out a minute
// ago, an offer with an hour left but marked removed, and a category with no offer at all.
TEST_F(AppNavigatorTest, CategoriesWithoutACurrentOfferGiveNoOffersTab) {
    struct Case {
        double secondsLeft;
        bool removed;
    };
    auto category = addCategory("food", 1);
    addCategory("empty", 2);
    for (auto c : {Case{-60, false}, Case{3600, true}}) {
        addOffer("offer", c.secondsLeft, c.removed)->addCategoriesObject(category);
    }
    ASSERT_TRUE(saveContext(context));
    navigator->attachViewControllers(false);
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
    // The screen is not even made while its tab has had no reason to appear, unlike in the test
    // above, where it was made once and then kept.
    EXPECT_FALSE(navigator->offersViewController());
}

TEST_F(AppNavigatorTest, AMissingStoryboardLeavesItsTabOutAndSaysSo) {
    UIStoryboard::unregisterStoryboard("Settings");
    navigator->attachViewControllers(false);
    EXPECT_EQ(tabScenes(), std::vector<std::string>{"Cards/Root"});
    EXPECT_TRUE(Log::capturedContains("Storyboard 'Settings' is missing"));
    // Once it is there, the next rebuild adds it.
    registerStandIn("Settings", "Root", true);
    navigator->attachViewControllers(false);
    // A failed attempt is not remembered: the navigator asks for the storyboard again on the next
    // rebuild.
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
}

TEST_F(AppNavigatorTest, TheTopScreenIsTheLastOnePresented) {
    navigator->setRootViewController(nullptr);
    EXPECT_FALSE(navigator->topViewController());
    navigator->setRootViewController(tabs);
    // With nothing presented, the root itself is the top screen.
    EXPECT_EQ(navigator->topViewController(), tabs);
    auto first = std::make_shared<UIViewController>(), second = std::make_shared<UIViewController>();
    tabs->presentViewController(first, false);
    // The second screen is presented by the first and not by the tab bar, so the navigator has to
    // follow the chain to its end: tabs, first, second.
    first->presentViewController(second, false);
    settle();
    EXPECT_EQ(navigator->topViewController(), second);
}

TEST_F(AppNavigatorTest, ACardWithoutLinkedOffersOpensNothing) {
    navigator->attachViewControllers(false);
    // The stack starts with one bare screen, so a count of 1 at the end means that nothing was
    // pushed.
    auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    tabs->presentViewController(stack, false);
    settle();
    auto none = cardWithOffers(0);
    // This card skips fetchLinkedObjects, so its offers have no value, while the other card has
    // been through the lookup and found none. Both must be treated as having nothing to open.
    auto unlinked = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    ASSERT_FALSE(unlinked->specialOffers());
    for (const auto& card : {none, unlinked}) {
        navigator->presentCardSpecialOffersViewController(false, card, stack);
        // The overload is picked by the static type of the last argument: a navigation controller
        // gets a push, a plain view controller a presentation. Without the cast this line would
        // repeat the push.
        navigator->presentCardSpecialOffersViewController(false, card, std::static_pointer_cast<UIViewController>(stack));
    }
    settle();
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    EXPECT_FALSE(stack->presentedViewController());
    EXPECT_TRUE(apptest::backendEvents().empty());
}

TEST_F(AppNavigatorTest, ACardsOnlyOfferOpensItsDetailWithTheCardAndIsReportedEachTime) {
    navigator->attachViewControllers(false);
    auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    tabs->presentViewController(stack, false);
    settle();
    auto card = cardWithOffers(1);
    auto offer = card->specialOffers()->front();

    // Pushed: titled, and the offer on show once the screen is up.
    navigator->presentCardSpecialOffersViewController(false, card, stack);
    settle();
    ASSERT_EQ(stack->viewControllers().size(), 2u);
    auto pushed = std::dynamic_pointer_cast<OfferCardDetailController>(stack->topViewController());
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->card, card);
    // The navigator hands over the offer record itself and leaves the identifier unset. Opening an
    // offer by identifier does the reverse, as the last test shows.
    EXPECT_EQ(pushed->specialOffer, offer);
    EXPECT_FALSE(pushed->specialOfferIdentifier);
    EXPECT_EQ(pushed->title(), localized("Card discounts"));
    EXPECT_FALSE(pushed->containerView->isHidden());
    // Showing the offer marks it as read; nothing in this test sets the flag.
    EXPECT_TRUE(offer->read());
    // A card offer leads on to its card.
    EXPECT_TRUE(pushed->navigationItem()->rightBarButtonItem());

    // Presented: in an opaque bar of its own, untitled.
    navigator->presentCardSpecialOffersViewController(false, card, std::static_pointer_cast<UIViewController>(stack));
    settle();
    auto modal = std::dynamic_pointer_cast<UINavigationController>(stack->presentedViewController());
    ASSERT_TRUE(modal);
    auto presented = std::dynamic_pointer_cast<OfferCardDetailController>(modal->topViewController());
    ASSERT_TRUE(presented);
    EXPECT_NE(presented, pushed);
    EXPECT_EQ(presented->card, card);
    EXPECT_EQ(presented->specialOffer, offer);
    EXPECT_FALSE(presented->title());
    EXPECT_FALSE(modal->navigationBar()->isTranslucent());

    // The navigator's event goes out before the screen's own, every time the screen is made.
    auto events = apptest::backendEvents();
    // Two events for the pushed screen, then the same two for the presented one.
    EXPECT_EQ(events, (std::vector<std::string>{"offer_card_detail_touch", "offer_coupon_show", "offer_card_detail_touch",
                                                "offer_coupon_show"}));
    // The count of 2 makes the helper run the main loop until both requests are in the client's
    // queue, as they may arrive there later than their log lines.
    auto options = apptest::backendEventOptions("offer_card_detail_touch", 2);
    ASSERT_EQ(options.size(), 2u);
    for (auto& o : options) EXPECT_EQ(o, nlohmann::json({{"specOfferId", "card-1-offer-1"}}));
}

TEST_F(AppNavigatorTest, ACardsOffersOpenAsAListInItsBrandColourAndLeadToEachOfferWithTheCard) {
    navigator->attachViewControllers(false);
    auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    tabs->presentViewController(stack, false);
    settle();
    // Two offers are the smallest number that opens a list; a single one goes straight to its
    // detail.
    auto card = cardWithOffers(2, "card-1", std::optional<std::string>("#336699"));
    // Another card's offer stays out of this card's list.
    cardWithOffers(1, "card-2");

    navigator->presentCardSpecialOffersViewController(false, card, stack);
    settle();
    auto list = std::dynamic_pointer_cast<OfferCardListController>(stack->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->offerCard(), card);
    ASSERT_TRUE(list->backgroundColor());
    // Each pair of hexadecimal digits is one channel out of 255: 33 is 51, so red is 0.2, 66 is
    // 102 or 0.4, and 99 is 153 or 0.6.
    EXPECT_TRUE(list->backgroundColor()->isEqual(*UIColor::colorWithRed(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1)));
    // The list names itself once its view is up.
    EXPECT_EQ(list->title(), localized("Discounts by card"));
    ASSERT_TRUE(list->resultsController());
    EXPECT_EQ(list->resultsController()->fetchedObjects().value_or(std::vector<NSManagedObjectPtr>{}).size(), 2u);
    // A table gives cells for visible rows only, so it has to be laid out before a row's cell is
    // asked for below.
    zdtest::layout(list->view());
    ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 2);
    EXPECT_EQ(list->specialOfferAtIndex(0)->identifier(), "card-1-offer-1");
    EXPECT_EQ(list->specialOfferAtIndex(1)->identifier(), "card-1-offer-2");
    // No event for a list: it is not one offer.
    EXPECT_TRUE(apptest::backendEvents().empty());

    // "Want" on a row leads to that offer's detail, for this card.
    auto cell = list->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(cell);
    // The row's controller hangs on the cell under a key. A missing one becomes null here and is
    // caught by the next check.
    auto row = cell->associated<std::shared_ptr<OfferListingCellController>>(OfferListCellControllerKey).value_or(nullptr);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->specialOffer(), list->specialOfferAtIndex(0));
    ASSERT_TRUE(zdtest::tap(row->wantButton));
    settle();
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(stack->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->card, card);
    EXPECT_EQ(detail->specialOffer, list->specialOfferAtIndex(0));

    // Presented, the list stands in an opaque bar of its own.
    navigator->presentCardSpecialOffersViewController(false, card, std::static_pointer_cast<UIViewController>(stack));
    settle();
    auto modal = std::dynamic_pointer_cast<UINavigationController>(stack->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_FALSE(modal->navigationBar()->isTranslucent());
    auto presented = std::dynamic_pointer_cast<OfferCardListController>(modal->topViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->offerCard(), card);
    // Unlike the presented detail, which has no title, the presented list has one, because it sets
    // its title itself.
    EXPECT_EQ(presented->title(), localized("Discounts by card"));
}

TEST_F(AppNavigatorTest, AListsColourComesFromTheBrandOrIsWhiteOrIsLeftToTheList) {
    struct Case {
        const char* name;
        std::optional<std::optional<std::string>> brandColor;  // none: no brand
        // Null means that the navigator passes no colour on, which is what text that cannot be
        // read as a colour leads to. A missing brand or a missing colour gives white instead.
        std::shared_ptr<UIColor> expected;
    };
    const Case cases[] = {
        {"brand colour", std::optional<std::string>("#FF0000"), UIColor::colorWithRed(1, 0, 0, 1)},
        {"no brand", std::nullopt, UIColor::colorWithRed(1, 1, 1, 1)},
        {"brand without colour", std::optional<std::optional<std::string>>(std::in_place, std::nullopt),
         UIColor::colorWithRed(1, 1, 1, 1)},
        {"five digits", std::optional<std::string>("#12345"), nullptr},
        {"not hexadecimal", std::optional<std::string>("#GGHHII"), nullptr},
    };
    // No tabs are needed here: the navigator pushes onto whichever stack it is handed.
    auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    window = zdtest::showController(stack);
    int n = 0;
    for (const auto& c : cases) {
        // A new identifier each round, "card-1" to "card-5", keeps the offers of earlier rounds
        // from being linked to this card.
        auto card = cardWithOffers(2, "card-" + std::to_string(++n), c.brandColor);
        navigator->presentCardSpecialOffersViewController(false, card, stack);
        settle();
        auto list = std::dynamic_pointer_cast<OfferCardListController>(stack->topViewController());
        ASSERT_TRUE(list) << c.name;
        // Checks the helper and not the navigator: a brand exists exactly when the case asked for
        // one.
        EXPECT_EQ(card->brand() != nullptr, c.brandColor.has_value()) << c.name;
        if (c.expected) {
            ASSERT_TRUE(list->backgroundColor()) << c.name;
            EXPECT_TRUE(list->backgroundColor()->isEqual(*c.expected)) << c.name;
        } else {
            EXPECT_FALSE(list->backgroundColor()) << c.name;
            // The list's own default.
            EXPECT_TRUE(list->view()->backgroundColor()->isEqual(*UIColor::whiteColor())) << c.name;
        }
        // Back to the bare root, so that the next round cannot mistake this list for its own.
        stack->popToRootViewControllerAnimated(false);
        settle();
    }
}

TEST_F(AppNavigatorTest, AnOfferByIdentifierIsLeftToTheDetailScreenWhichReportsAFailedRefreshAndCloses) {
    navigator->attachViewControllers(false);
    navigator->presentSpecialOfferViewController(false, "not-stored-yet", tabs);
    // Looked at before settle(), while the screen still holds just what the navigator gave it; its
    // refresh has yet to fail and close it.
    auto presented = std::dynamic_pointer_cast<UINavigationController>(tabs->presentedViewController());
    ASSERT_TRUE(presented);
    auto detail = std::dynamic_pointer_cast<OfferCardDetailController>(presented->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->specialOfferIdentifier, "not-stored-yet");
    EXPECT_FALSE(detail->specialOffer);
    EXPECT_FALSE(detail->card);
    settle();
    // The back end is out of reach here: the screen says so and goes.
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("No network"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    settle();
    // Tapping the alert's button closes the whole presented stack, so the tab bar is left with
    // nothing over it.
    EXPECT_FALSE(tabs->presentedViewController());
    // The navigator reports nothing itself.
    EXPECT_TRUE(apptest::backendEvents().empty());
}

}  // namespace
