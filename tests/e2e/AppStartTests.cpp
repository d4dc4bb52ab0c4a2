// The whole application against the local back end: a first start through the welcome pages to the tabs,
// the synchronisation of the first activation bringing the offers tab, the usage events and the push token
// arriving at the back end.
#include <set>

#include "E2ETestSupport.h"
#include "app/AppDelegate.h"
#include "app/WelcomeHolderViewController.h"
#include "app/WelcomeManager.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIButton.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIWindow.h"

namespace {

using namespace e2e;

class StandInScreen : public UIViewController {};

class AppStartTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        for (auto name : {"Cards", "Offers", "Settings"}) {
            UIStoryboard::registerScene(name, "Root", [](UIStoryboard&) { return std::make_shared<StandInScreen>(); });
            UIStoryboard::setInitialScene(name, "Root");
        }
    }
    std::set<std::string> serverEventTypes() {
        std::set<std::string> out;
        auto reply = admin.get("/admin/events").json();
        for (auto& event : reply.at("events")) out.insert(event.at("eventType").get<std::string>());
        return out;
    }
};

TEST_F(AppStartTest, FirstStartGoesFromTheWelcomePagesToTabsFilledByTheFirstSynchronisation) {
    auto application = UIApplication::sharedApplication();
    application->setRemoteNotificationRegistrationOutcome(NSData{0xde, 0xad, 0xbe, 0xef});
    auto delegate = std::make_shared<AppDelegate>();
    application->launch(delegate);
    zdtest::drainMain();
    auto welcome = WelcomeManager::sharedManager()->window();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(delegate->window());

    auto pager = std::dynamic_pointer_cast<WelcomeHolderViewController>(welcome->rootViewController());
    ASSERT_TRUE(pager);
    zdtest::swipePage(pager->pageViewController(), true);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !pager->actionButton()->isHidden(); }));
    ASSERT_TRUE(zdtest::tap(pager->actionButton()));
    auto tabs = delegate->window() ? std::dynamic_pointer_cast<UITabBarController>(delegate->window()->rootViewController()) : nullptr;
    ASSERT_TRUE(tabs);

    // The activation's synchronisation stores the back end's offers, and the offers tab comes in.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return tabs->viewControllers().size() == 3; }));
    EXPECT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("sent apns token to service"); }));
    EXPECT_TRUE(zdtest::runMainUntil(
        [&] {
            auto types = serverEventTypes();
            return types.count("app_open") && types.count("app_installed") && types.count("first_session_passed");
        }));
    EXPECT_EQ(stats()["devices"], 1);
}

}  // namespace
