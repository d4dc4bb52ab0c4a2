// Special offers named by push payloads, from the delegate through the navigator to the offer detail, which
// loads them from the local back end.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "app/SynchronizationRunner.h"
#include "offers/OfferCardDetailController.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "store/ZDSpecialOffer.h"
#include "support/TestBackend.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIWindow.h"

namespace {

// The launch's own synchronisation is left out: the offers come only through the detail screen.
class QuietService : public SynchronizationRunner::Service {
public:
    // Every request does nothing, and the two that return a result answer true without loading
    // anything. An offer seen in these tests therefore came from the detail screen's own request.
    void sendDevice() override {}
    void fetchDevice() override {}
    void fetchCitiesList() override {}
    void requestAnonymousToken() override {}
    bool synchronizeCards() override { return true; }
    bool synchronizeSpecialOffers() override { return true; }
};

// Runs the real delegate against a back end local to the test, with a clock that moves only when
// told to. A test launches the application or delivers a push, advances the clock until the detail
// is presented, and then waits separately for its load to finish.
class OfferPushBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::startStoreOffline();
        // Follows the offline start on purpose: reachability has to end up true for the detail to
        // load its offer.
        Reachability::setSimulatedReachable(true);
        // The back end's address is put in place before the delegate is created, so no request can
        // be made with another one.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
        clock = zdtest::installManualClock();
        // The card and settings tabs come from other folders.
        for (auto name : {"Cards", "Settings"}) {
            UIStoryboard::registerScene(name, "Root", [](UIStoryboard&) { return std::make_shared<UIViewController>(); });
            UIStoryboard::setInitialScene(name, "Root");
        }
        // These two settings are stored before launch because the tests expect the tab bar as the
        // window's root, with only the offer presented over it.
        UserDefaults::sharedDefaults()->setWelcomePassed(true);
        UserDefaults::sharedDefaults()->setUserCurrentCountryReminderDate(NSDate::now());
        delegate = std::make_shared<AppDelegate>(std::make_shared<SynchronizationRunner>(std::make_shared<QuietService>()));
    }
    void TearDown() override {
        // "Offers" is unregistered as well, although SetUp does not register it, so that no scene
        // passes from one test to the next.
        for (auto name : {"Cards", "Offers", "Settings"}) UIStoryboard::unregisterStoryboard(name);
    }
    std::shared_ptr<UITabBarController> tabs() const {
        return std::dynamic_pointer_cast<UITabBarController>(delegate->window()->rootViewController());
    }
    // The detail is presented inside a navigation controller, so it is looked up as the top of
    // that stack. The result is null when nothing is presented or when another kind of screen is
    // there; the screen passed in must not be null.
    static std::shared_ptr<OfferCardDetailController> detailOver(const std::shared_ptr<UIViewController>& screen) {
        auto stack = std::dynamic_pointer_cast<UINavigationController>(screen->presentedViewController());
        return stack ? std::dynamic_pointer_cast<OfferCardDetailController>(stack->topViewController()) : nullptr;
    }
    // Lets the detail's refresh run on its worker while the main queue turns.
    static bool loaded(const std::shared_ptr<OfferCardDetailController>& detail) {
        // Either outcome ends the wait: an offer or an alert. A true result therefore does not
        // mean that an offer arrived, and callers check which of the two they got.
        return zdtest::runMainUntil([&] { return detail->specialOffer != nullptr || zdtest::visibleAlert(); });
    }

    // Declared first, so it exists before SetUp asks for its origin and is destroyed only after
    // the delegate member.
    zdtest::TestBackend backend;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(OfferPushBackendTest, TheOfferOfALaunchPushIsLoadedAndShownOverTheTabs) {
    ValueDictionary payload{{"offerHash", Value("zerno-breakfast")}};
    application->launch(delegate, ValueDictionary{{std::string(UIApplicationLaunchOptionsRemoteNotificationKey), Value(payload)}});
    zdtest::drainMain();
    ASSERT_TRUE(delegate->window());
    // Presentation depends on the manual clock, so a second is played through in small steps
    // before the detail is looked for.
    zdtest::advanceClock(*clock, 1.0, 0.05);
    auto detail = detailOver(tabs());
    ASSERT_TRUE(detail);
    // The identifier comes from the push and is known at once; the offer itself is there only
    // after the load.
    EXPECT_EQ(detail->specialOfferIdentifier, "zerno-breakfast");
    ASSERT_TRUE(loaded(detail));
    // The message is evaluated only on failure. With no offer, loaded() can have returned true
    // only because of an alert, so there is one to dereference.
    ASSERT_TRUE(detail->specialOffer) << zdtest::visibleAlert()->title.value_or("");
    EXPECT_EQ(detail->specialOffer->identifier(), "zerno-breakfast");
    EXPECT_FALSE(detail->containerView->isHidden());
    EXPECT_FALSE(detail->card);
    EXPECT_TRUE(Log::capturedContains("received special offer with id zerno-breakfast"));
}

TEST_F(OfferPushBackendTest, APushWhileRunningOpensOverTheTopScreenAndAnEndedOfferClosesAgain) {
    application->launch(delegate, std::nullopt);
    zdtest::drainMain();
    ASSERT_TRUE(delegate->window());
    application->receiveRemoteNotification(ValueDictionary{{"offerHash", Value("orbita-premiere")}});
    zdtest::advanceClock(*clock, 1.0, 0.05);
    auto first = detailOver(tabs());
    ASSERT_TRUE(first);
    ASSERT_TRUE(loaded(first));
    ASSERT_TRUE(first->specialOffer) << zdtest::visibleAlert()->title.value_or("");
    EXPECT_EQ(first->specialOffer->identifier(), "orbita-premiere");

    // The second goes over the first; its offer ended a month ago.
    auto firstStack = tabs()->presentedViewController();
    // The stack of the first offer is kept because it serves twice: the second detail is searched
    // for over it, and at the end it must still be the one presented by the tabs.
    application->receiveRemoteNotification(ValueDictionary{{"offerHash", Value("green-basket-new-year")}});
    zdtest::advanceClock(*clock, 1.0, 0.05);
    auto second = detailOver(firstStack);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->specialOfferIdentifier, "green-basket-new-year");
    // Here the wait ends through the alert, as the expired offer is reported instead of shown.
    ASSERT_TRUE(loaded(second));
    ASSERT_TRUE(zdtest::visibleAlert());
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("Offer is expired"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    zdtest::advanceClock(*clock, 2.0, 0.1);
    // Confirming the alert closes only the second offer. The first stack has nothing over it any
    // more and is itself still presented.
    EXPECT_FALSE(firstStack->presentedViewController());
    EXPECT_EQ(tabs()->presentedViewController(), firstStack);
}

}  // namespace
