// The tab navigator: which tabs the main tab bar shows and when, that rebuilt tab lists keep their
// screens, and the ways to a card's offers and to one special offer.
#include <gtest/gtest.h>

#include <thread>

#include "AppTestSupport.h"
#include "app/AppNavigator.h"
#include "foundation/NSDate.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIWindow.h"

namespace {

// A stand-in for a screen another folder makes: it only says which scene it is.
class StandInScreen : public UIViewController {
public:
    explicit StandInScreen(std::string scene) : scene(std::move(scene)) {}
    std::string scene;
};

std::string sceneOf(const std::shared_ptr<UIViewController>& controller) {
    auto standIn = std::dynamic_pointer_cast<StandInScreen>(controller);
    return standIn ? standIn->scene : std::string();
}

void registerStandIn(const std::string& storyboard, const std::string& identifier, bool initial = false) {
    UIStoryboard::registerScene(storyboard, identifier, [storyboard, identifier](UIStoryboard&) {
        return std::make_shared<StandInScreen>(storyboard + "/" + identifier);
    });
    if (initial) UIStoryboard::setInitialScene(storyboard, identifier);
}

class AppNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::startStoreOffline();
        clock = zdtest::installManualClock();
        context = managedObjectContext(NSThread::mainThread());
        registerStandIn("Cards", "Root", true);
        registerStandIn("Offers", "Root", true);
        registerStandIn("Offers", "Card.List.Data");
        registerStandIn("Offers", "Card");
        UIStoryboard::registerScene("Offers", "Card.Single.Root", [](UIStoryboard&) {
            return std::make_shared<UINavigationController>(std::make_shared<StandInScreen>("Offers/Card"));
        });
        registerStandIn("Settings", "Root", true);
        navigator = AppNavigator::instance();
        tabs = std::make_shared<UITabBarController>();
        navigator->setRootViewController(tabs);
        window = zdtest::showController(tabs);
    }
    void TearDown() override {
        for (auto name : {"Cards", "Offers", "Settings"}) UIStoryboard::unregisterStoryboard(name);
    }
    void settle() { zdtest::advanceClock(*clock, 1.0, 0.05); }
    std::vector<std::string> tabScenes() const {
        std::vector<std::string> out;
        for (auto& c : tabs->viewControllers()) out.push_back(sceneOf(c));
        return out;
    }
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
    // A card whose linked offers are the given number of running card offers.
    std::shared_ptr<ZDCard> cardWithOffers(int count) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(std::string("card-1"));
        card->setName(std::string("Coffee"));
        for (int i = 0; i < count; ++i) {
            auto offer = addOffer("offer-" + std::to_string(i + 1), 3600);
            offer->setType(std::string(SpecialOfferKindCard));
            auto link = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
            link->setCardIdentifiers(std::string("card-1"));
            offer->setCardOffer(link);
        }
        EXPECT_TRUE(saveContext(context));
        card->fetchLinkedObjects();
        EXPECT_EQ(card->specialOffers().value_or(std::vector<std::shared_ptr<ZDSpecialOffer>>{}).size(),
                  static_cast<std::size_t>(count));
        return card;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<AppNavigator> navigator;
    std::shared_ptr<UITabBarController> tabs;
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
    EXPECT_FALSE(item->titleTextAttributesForState(UIControlStateNormal));

    // New offers arrive on a worker thread, as the synchronisation stores them.
    auto category = addCategory("food", 1);
    addOffer("offer-1", 3600)->addCategoriesObject(category);
    ASSERT_TRUE(saveContext(context));
    std::thread([] { NSNotificationCenter::defaultCenter().postNotificationName(SpecialOffersReceivedNotification); }).join();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return tabs->viewControllers().size() == 3; }));
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Offers/Root", "Settings/Root"}));
    EXPECT_EQ(navigator->cardsViewController(), cards);
    EXPECT_EQ(navigator->settingsViewController(), settings);
    auto offers = navigator->offersViewController();

    // The offers go: the tab goes, its screen is kept and comes back as it was.
    deleteObjects(context, fetchObjects(context, ZDSpecialOffer::entityName));
    ASSERT_TRUE(saveContext(context));
    navigator->attachViewControllers(true);
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
    EXPECT_EQ(navigator->offersViewController(), offers);
    addOffer("offer-2", 60)->addCategoriesObject(category);
    ASSERT_TRUE(saveContext(context));
    navigator->attachViewControllers(true);
    ASSERT_EQ(tabs->viewControllers().size(), 3u);
    EXPECT_EQ(tabs->viewControllers()[1], offers);
}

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
    EXPECT_EQ(tabScenes(), (std::vector<std::string>{"Cards/Root", "Settings/Root"}));
}

TEST_F(AppNavigatorTest, TheTopScreenIsTheLastOnePresented) {
    navigator->setRootViewController(nullptr);
    EXPECT_FALSE(navigator->topViewController());
    navigator->setRootViewController(tabs);
    EXPECT_EQ(navigator->topViewController(), tabs);
    auto first = std::make_shared<UIViewController>(), second = std::make_shared<UIViewController>();
    tabs->presentViewController(first, false);
    first->presentViewController(second, false);
    settle();
    EXPECT_EQ(navigator->topViewController(), second);
}

TEST_F(AppNavigatorTest, ACardsOffersOpenByTheirNumber) {
    navigator->attachViewControllers(false);
    auto stack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    tabs->presentViewController(stack, false);
    settle();

    // None: nothing happens.
    auto none = cardWithOffers(0);
    navigator->presentCardSpecialOffersViewController(false, none, stack);
    navigator->presentCardSpecialOffersViewController(false, none, std::static_pointer_cast<UIViewController>(stack));
    settle();
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    EXPECT_FALSE(stack->presentedViewController());
    EXPECT_TRUE(apptest::backendEvents().empty());

    // One: the detail, pushed with the title, and reported each time.
    context->deleteObject(none);
    auto one = cardWithOffers(1);
    navigator->presentCardSpecialOffersViewController(false, one, stack);
    settle();
    ASSERT_EQ(stack->viewControllers().size(), 2u);
    EXPECT_EQ(sceneOf(stack->topViewController()), "Offers/Card");
    EXPECT_EQ(stack->topViewController()->title(), localized("Card discounts"));
    navigator->presentCardSpecialOffersViewController(false, one, std::static_pointer_cast<UIViewController>(stack));
    settle();
    auto modal = std::dynamic_pointer_cast<UINavigationController>(stack->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_EQ(sceneOf(modal->topViewController()), "Offers/Card");
    EXPECT_FALSE(modal->topViewController()->title());
    EXPECT_FALSE(modal->navigationBar()->isTranslucent());
    EXPECT_EQ(apptest::backendEvents(), (std::vector<std::string>{"offer_card_detail_touch", "offer_card_detail_touch"}));
    auto options = apptest::backendEventOptions("offer_card_detail_touch", 2);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0], nlohmann::json({{"specOfferId", "offer-1"}}));
    modal->dismissViewControllerAnimated(false);
    settle();

    // Two or more: the list.
    context->deleteObject(one);
    deleteObjects(context, fetchObjects(context, ZDSpecialOffer::entityName));
    auto two = cardWithOffers(2);
    navigator->presentCardSpecialOffersViewController(false, two, stack);
    settle();
    EXPECT_EQ(sceneOf(stack->topViewController()), "Offers/Card.List.Data");
    EXPECT_EQ(apptest::backendEvents().size(), 2u);
}

TEST_F(AppNavigatorTest, OneSpecialOfferIsPresentedOverTheSourceScreen) {
    navigator->attachViewControllers(false);
    navigator->presentSpecialOfferViewController(false, "not-stored-yet", tabs);
    settle();
    auto presented = std::dynamic_pointer_cast<UINavigationController>(tabs->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(sceneOf(presented->topViewController()), "Offers/Card");
    EXPECT_TRUE(apptest::backendEvents().empty());
}

}  // namespace
