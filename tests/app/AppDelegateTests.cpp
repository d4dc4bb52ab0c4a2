// The application delegate: the launch on a first and a later start, the lifecycle callbacks (events,
// privacy cover, persisting), push notifications, a second tap on the selected tab, and a language chosen in
// the settings tab reaching every tab.
#include <gtest/gtest.h>
#include "foundation/NSBundle.h"
#include "settings/UserLocaleManager.h"
#include "settings/String+Localized.h"
#include "location/CTTelephonyNetworkInfo.h"
#include "clients/SocialAppEvents.h"

#include "ui/Categories/UIView+Extensions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>

#include "../support/BundleStringTables.h"
#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "app/AppNavigator.h"
#include "app/SynchronizationRunner.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "app/WelcomeHolderViewController.h"
#include "app/WelcomeManager.h"
#include "banners/MainBannerController.h"
#include "cards/CardsListViewController.h"
#include "cards/NoCardsViewController.h"
#include "foundation/NSDate.h"
#include "graphics/NSAttributedString.h"
#include "settings/MainSettingsViewController.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDCard.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITextField.h"
#include "util/String+Extensions.h"
#include "uikit/UITabBarItem.h"
#include "clients/AttributionClient.h"
#include "clients/TagManager.h"
#include "clients/UsageAnalytics.h"
#include "clients/WebAnalytics.h"
#include "foundation/NSUserDefaults.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferCategoriesViewController.h"
#include "uikit/UICollectionView.h"
#include "store/UserDefaults.h"
#include "testing/UIKitDrivers.h"
#include "graphics/UIColor.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITabBar.h"
#include "uikit/UITableView.h"
#include "uikit/UIVisualEffectView.h"
#include "uikit/UIWindow.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "graphics/UIFont.h"
#include "graphics/CGImage.h"
#include "capture/ZBarImageScanner.h"
#include "barcode/Barcode.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// Synchronisation runs are counted, not made: the back end is out of reach here.
class CountingService : public SynchronizationRunner::Service {
public:
    std::atomic<int> runs{0};
    void sendDevice() override { ++runs; }
    void fetchDevice() override {}
    void fetchCitiesList() override {}
    void requestAnonymousToken() override {}
    bool synchronizeCards() override { return true; }
    bool synchronizeSpecialOffers() override { return true; }
};

// A tab screen holding a table, as the card list does.
class TableScreen : public UIViewController {
public:
    TableScreen() {
        setViewLoader([](UIViewController& c) {
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
            auto table = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
            table->setContentSize(CGSizeMake(375, 3000));
            view->addSubview(table);
            c.setView(view);
        });
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::startStoreOffline();
        clock = zdtest::installManualClock();
        UIStoryboard::registerScene("Cards", "Root", [](UIStoryboard&) { return std::make_shared<TableScreen>(); });
        UIStoryboard::setInitialScene("Cards", "Root");
        UIStoryboard::registerScene("Settings", "Root",
                                    [](UIStoryboard&) { return std::make_shared<apptest::StandInScreen>("Settings"); });
        UIStoryboard::setInitialScene("Settings", "Root");
        service = std::make_shared<CountingService>();
        delegate = std::make_shared<AppDelegate>(std::make_shared<SynchronizationRunner>(service));
        // The region proposal was made on an earlier start; the reminders have their own test.
        UserDefaults::sharedDefaults()->setUserCurrentCountryReminderDate(NSDate::now());
    }
    void TearDown() override {
        for (auto name : {"Cards", "Offers", "Settings"}) UIStoryboard::unregisterStoryboard(name);
    }
    void launch(std::optional<ValueDictionary> options = std::nullopt) {
        application->launch(delegate, std::move(options));
        zdtest::drainMain();
    }
    void settle() { zdtest::advanceClock(*clock, 1.0, 0.05); }
    // The offer detail presented over the screen, and the identifier it was given.
    static std::optional<std::string> presentedOfferIdentifier(const std::shared_ptr<UIViewController>& over) {
        auto stack = std::dynamic_pointer_cast<UINavigationController>(over->presentedViewController());
        auto detail = stack ? std::dynamic_pointer_cast<OfferCardDetailController>(stack->topViewController()) : nullptr;
        return detail ? detail->specialOfferIdentifier : std::nullopt;
    }
    // Chooses the application language in the settings tab, as a user does: the language row, then the language
    // in its list, which closes.
    void chooseLanguage(const std::shared_ptr<UITabBarController>& tabBar, const std::string& language) {
        if (tabBar->selectedIndex() != 2) {
            ASSERT_TRUE(zdtest::tapTab(tabBar, 2));
            settle();
        }
        auto settingsStack = std::dynamic_pointer_cast<UINavigationController>(tabBar->viewControllers()[2]);
        ASSERT_TRUE(settingsStack);
        auto settings = std::dynamic_pointer_cast<MainSettingsViewController>(settingsStack->topViewController());
        ASSERT_TRUE(settings);
        auto tapRow = [&](const std::shared_ptr<UITableView>& table, const NSIndexPath& path) {
            table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
            zdtest::layout(table);
            return zdtest::tap(table->cellForRowAtIndexPath(path));
        };
        ASSERT_TRUE(tapRow(settings->tableView(), NSIndexPath::indexPathForRow(1, 1)));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return settingsStack->viewControllers().size() == 2; }));
        settle();
        auto pickerTable = std::dynamic_pointer_cast<UITableView>(firstScrollView(*settingsStack->topViewController()->view()));
        ASSERT_TRUE(pickerTable);
        const std::vector<std::string> languages{"en", "ru", "uk"};
        const auto row = std::find(languages.begin(), languages.end(), language) - languages.begin();
        ASSERT_TRUE(tapRow(pickerTable, NSIndexPath::indexPathForRow(row, 0)));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return settingsStack->viewControllers().size() == 1; }));
        settle();
        ASSERT_EQ(UserLocaleManager::sharedManager()->currentLocale()->localeIdentifier(), language);
    }
    std::shared_ptr<UITabBarController> tabs() const {
        return delegate->window() ? std::dynamic_pointer_cast<UITabBarController>(delegate->window()->rootViewController())
                                  : nullptr;
    }
    static std::vector<std::shared_ptr<UIView>> covers(const std::shared_ptr<UIWindow>& window) {
        std::vector<std::shared_ptr<UIView>> out;
        for (auto& v : window->subviews())
            if (v->tag() == AppDelegate::kPrivacyCoverTag) out.push_back(v);
        return out;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    std::shared_ptr<CountingService> service;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, FirstStartShowsTheWelcomePagesAndThenTheTabs) {
    EXPECT_FALSE(app());
    launch();
    auto defaults = UserDefaults::sharedDefaults();
    EXPECT_EQ(app(), delegate);
    EXPECT_EQ(defaults->installType(), "organic");
    EXPECT_EQ(defaults->installAttributes(), "");
    EXPECT_EQ(defaults->databaseVersion(), 4.0);
    EXPECT_TRUE(application->isStatusBarHidden());
    EXPECT_TRUE(Log::capturedContains("Application started with home: "));
    EXPECT_TRUE(Log::capturedContains("Device number '"));
    // The clients named in the Info dictionary are up.
    EXPECT_TRUE(AttributionClient::sharedClient().state().started);
    EXPECT_TRUE(UsageAnalytics::sharedClient().state().sessionToken);
    EXPECT_FALSE(UsageAnalytics::sharedClient().state().crashReportingEnabled);
    EXPECT_EQ(TagManager::instance().openRequests().size(), 1u);

    // The welcome pages are up, without a main window; the activation ran all the same.
    EXPECT_FALSE(delegate->window());
    auto welcome = WelcomeManager::sharedManager()->window();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(apptest::backendEvents(), (std::vector<std::string>{"app_open", "app_come_back", "app_installed"}));
    EXPECT_TRUE(defaults->applicationInstalled());
    EXPECT_TRUE(application->currentUserNotificationSettings());
    EXPECT_TRUE(zdtest::runMainUntil([&] { return service->runs == 1; }));

    auto pager = std::dynamic_pointer_cast<WelcomeHolderViewController>(welcome->rootViewController());
    ASSERT_TRUE(pager);
    zdtest::swipePage(pager->pageViewController(), true);
    settle();
    ASSERT_TRUE(zdtest::tap(pager->actionButton()));

    auto tabBar = tabs();
    ASSERT_TRUE(tabBar);
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_EQ(AppNavigator::instance()->rootViewController(), tabBar);
    EXPECT_EQ(tabBar->delegate().get(), static_cast<UITabBarControllerDelegate*>(delegate.get()));
    EXPECT_FALSE(tabBar->tabBar()->isTranslucent());
    // Offers and settings screens come from other folders: here cards and the settings stand-in.
    EXPECT_EQ(tabBar->viewControllers().size(), 2u);
}

TEST_F(AppDelegateTest, LaterStartBuildsTheTabsBeforeItShowsTheOfferOfALaunchPush) {
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setWelcomePassed(true);
    defaults->setApplicationInstalled(true);
    defaults->setInstallType(std::string("none_organic"));
    defaults->setInstallAttributes(std::string("cs=news"));
    ValueDictionary payload{{"offerHash", Value(std::int64_t{42})}, {"aps", Value(ValueDictionary{{"alert", Value("Sale")}})}};
    launch(ValueDictionary{{std::string(UIApplicationLaunchOptionsRemoteNotificationKey), Value(payload)}});

    EXPECT_EQ(defaults->installType(), "none_organic");
    EXPECT_EQ(defaults->installAttributes(), "cs=news");
    EXPECT_FALSE(WelcomeManager::sharedManager()->window());
    auto tabBar = tabs();
    ASSERT_TRUE(tabBar);
    settle();
    EXPECT_EQ(presentedOfferIdentifier(tabBar), "42");
    EXPECT_TRUE(Log::capturedContains("received special offer with id 42"));
    EXPECT_EQ(apptest::backendEvents(), (std::vector<std::string>{"app_open", "offer_remote_push_touch", "app_come_back"}));
    auto options = apptest::backendEventOptions("offer_remote_push_touch");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0], nlohmann::json({{"specOfferId", "42"}}));
    EXPECT_EQ(AttributionClient::sharedClient().state().existingUser, true);
    EXPECT_EQ(AttributionClient::sharedClient().state().activations, 1);
}

TEST_F(AppDelegateTest, AnAttributionSetupWithoutItsConversionKeyStartsNeitherAttributionNorWebAnalytics) {
    NSBundle::mainBundle()->setInfoDictionaryValue(AppDelegate::kAttributionConversionKey, Value());
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    EXPECT_FALSE(AttributionClient::sharedClient().state().started);
    EXPECT_TRUE(WebAnalytics::sharedInstance().trackers().empty());
    EXPECT_TRUE(UsageAnalytics::sharedClient().state().sessionToken);
    EXPECT_EQ(TagManager::instance().openRequests().size(), 1u);
    EXPECT_TRUE(tabs());
}

TEST_F(AppDelegateTest, TheLaunchThemesTheBarsAndTerminationEndsTheObservations) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    auto& bar = UINavigationBar::appearance();
    ASSERT_TRUE(bar.barTintColor);
    EXPECT_TRUE(bar.barTintColor->isEqual(*InterfaceScheme::defaultInterfaceScheme()->brandColors()->front()));
    EXPECT_TRUE(bar.tintColor->isEqual(*UIColor::whiteColor()));
    auto& item = UIBarButtonItem::appearance();
    EXPECT_TRUE(item.titleTextAttributes.at(UIControlStateDisabled).at(std::string(NSForegroundColorAttributeName))
                    .objectAs<UIColor>()->isEqual(*UIColor::lightGrayColor()));
    auto back = item.backButtonBackgroundImages.at({UIControlStateNormal, UIBarMetrics::Default});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->capInsets().left, back->size().width);
    EXPECT_TRUE(UITabBar::appearance().tintColor->isEqual(*UIColor::blackColor()));

    // The network coming back starts a run, until the application ends.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return service->runs == 1; }));
    NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidChangeReachabilityNotification);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return service->runs == 2; }));
    application->terminate();
    zdtest::drainMain();
    NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidChangeReachabilityNotification);
    zdtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(service->runs, 2);
}

// What makes digits and bars legible: the largest change of grey level between pixels two points apart along
// a row of the rectangle (points, at the picture's scale). A blur leaves only slow shading.
int sharpContrast(const CGImage& picture, CGRect rect, CGFloat scale) {
    auto gray = picture.copyGray();
    const int step = static_cast<int>(2 * scale);
    int widest = 0;
    for (int y = static_cast<int>(rect.origin.y * scale); y < static_cast<int>(CGRectGetMaxY(rect) * scale); ++y)
        for (int x = static_cast<int>(rect.origin.x * scale); x + step < static_cast<int>(CGRectGetMaxX(rect) * scale); ++x) {
            auto row = static_cast<std::size_t>(y * picture.width());
            widest = std::max(widest, std::abs(gray[row + static_cast<std::size_t>(x)] - gray[row + static_cast<std::size_t>(x + step)]));
        }
    return widest;
}

std::vector<std::string> barcodesIn(const CGImage& picture) {
    ZBarImageScanner scanner;
    scanner.setSymbology(ZBarSymbologyNone, ZBarConfigEnable, 1);
    auto gray = picture.copyGray();
    std::vector<std::string> texts;
    for (auto& symbol : scanner.scan(gray.data(), picture.width(), picture.height())) texts.push_back(symbol.data().value_or(""));
    return texts;
}

TEST_F(AppDelegateTest, TheCoverLeavesNoCardNumberOrBarcodeReadable) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    auto window = delegate->window();
    ASSERT_TRUE(window);
    // A card screen: its number in large type and its barcode, on white.
    const CGRect numberFrame = CGRectMake(20, 120, 300, 40), barcodeFrame = CGRectMake(20, 200, 300, 140);
    auto card = std::make_shared<UIViewController>();
    card->setViewLoader([&](UIViewController& c) {
        auto view = std::make_shared<UIView>(window->bounds());
        view->setBackgroundColor(UIColor::whiteColor());
        auto number = std::make_shared<UILabel>(numberFrame);
        number->setFont(UIFont::boldSystemFontOfSize(26));
        number->setText(std::string("4627 1001 2345 6789"));
        view->addSubview(number);
        auto barcode = std::make_shared<UIImageView>(barcodeFrame);
        barcode->setImage(Barcode::Find(BarcodeFormat::EAN13)->barcodeImage("4601234567893", barcodeFrame.size));
        view->addSubview(barcode);
        c.setView(view);
    });
    setSnapshotDistortion(*card, BlurDistortionStyle);
    tabs()->presentViewController(card, false);
    settle();

    const CGFloat scale = 2;
    auto shown = UIViewRenderer::imageOfView(*window, scale)->CGImage();
    ASSERT_GT(sharpContrast(*shown, numberFrame, scale), 200);
    ASSERT_GT(sharpContrast(*shown, barcodeFrame, scale), 200);
    ASSERT_EQ(barcodesIn(*shown), std::vector<std::string>{"4601234567893"});

    application->sendToBackground();
    zdtest::drainMain();
    ASSERT_EQ(covers(window).size(), 1u);
    auto covered = UIViewRenderer::imageOfView(*window, scale)->CGImage();
    // Neither the digits nor the bars stand out any more, and no scanner finds the code.
    EXPECT_LT(sharpContrast(*covered, numberFrame, scale), 12);
    EXPECT_LT(sharpContrast(*covered, barcodeFrame, scale), 12);
    EXPECT_TRUE(barcodesIn(*covered).empty());
    // The light tint: what lay beneath is lighter, not darker.
    auto gray = covered->copyGray();
    EXPECT_GT(gray[static_cast<std::size_t>(static_cast<int>(140 * scale) * covered->width() + static_cast<int>(170 * scale))], 110);
}

TEST_F(AppDelegateTest, ScreensThatAskForItAreCoveredInTheBackground) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    auto window = delegate->window();
    ASSERT_TRUE(window);

    // A plain top screen: no cover, but the queue and the store are saved.
    application->sendToBackground();
    zdtest::drainMain();
    EXPECT_TRUE(covers(window).empty());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("requestsQueue").arrayPtr());
    application->bringToForeground();
    zdtest::drainMain();

    auto secret = std::make_shared<UIViewController>();
    setSnapshotDistortion(*secret, BlurDistortionStyle);
    tabs()->presentViewController(secret, false);
    settle();
    application->sendToBackground();
    zdtest::drainMain();
    auto cover = covers(window);
    ASSERT_EQ(cover.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<UIVisualEffectView>(cover[0]));
    EXPECT_EQ(cover[0], window->subviews().back());
    EXPECT_TRUE(CGRectEqualToRect(cover[0]->frame(), window->bounds()));

    // A spinner deeper in the tree with the same tag stays.
    auto spinner = std::make_shared<UIView>();
    spinner->setTag(AppDelegate::kPrivacyCoverTag);
    secret->view()->addSubview(spinner);
    application->bringToForeground();
    zdtest::drainMain();
    EXPECT_TRUE(covers(window).empty());
    EXPECT_TRUE(spinner->superview());
    // Coming back again without a cover changes nothing.
    delegate->applicationWillEnterForeground(*application);
    EXPECT_TRUE(spinner->superview());

    // From the second activation on, only the come-back event; the attribution client hears of existing use.
    auto events = apptest::backendEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "app_installed"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "app_come_back"), 3);
    EXPECT_EQ(AttributionClient::sharedClient().state().existingUser, true);
}

TEST_F(AppDelegateTest, TappingTheSelectedTabScrollsItsTableToTheTop) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    auto tabBar = tabs();
    ASSERT_TRUE(tabBar);
    auto cards = tabBar->viewControllers()[0], settings = tabBar->viewControllers()[1];
    ASSERT_EQ(tabBar->selectedViewController(), cards);
    // The cards tab's first scroll view, whichever screen the tab shows.
    auto table = firstScrollView(*cards->view());
    ASSERT_TRUE(table);
    table->setContentSize(CGSizeMake(table->bounds().size.width, 5000));
    table->setContentOffset(CGPointMake(0, 800));

    EXPECT_TRUE(zdtest::tapTab(tabBar, 0));
    settle();
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_EQ(tabBar->selectedViewController(), cards);

    // Another tab is simply selected.
    EXPECT_TRUE(zdtest::tapTab(tabBar, 1));
    EXPECT_EQ(tabBar->selectedViewController(), settings);
    // A selected screen without a scroll view lets the tap through.
    auto plain = std::make_shared<UIViewController>();
    EXPECT_TRUE(delegate->tabBarControllerShouldSelectViewController(*tabBar, plain));
}

TEST_F(AppDelegateTest, PushTokensGoAsHexadecimalDigitsAndFailuresAreReported) {
    EXPECT_EQ(AppDelegate::pushTokenText({0x0a, 0xff, 0x00, 0x7b, 0xc3}), "0aff007bc3");
    EXPECT_EQ(AppDelegate::pushTokenText({}), "");

    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    application->setRemoteNotificationRegistrationOutcome(NSError("NSCocoaErrorDomain", 3010, "no push here"));
    launch();
    auto settings = application->currentUserNotificationSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->types(), UIUserNotificationTypeAlert | UIUserNotificationTypeBadge | UIUserNotificationTypeSound);
    EXPECT_TRUE(settings->categories().empty());
    ASSERT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("failed to register token: '"); }));
    bool reported = false;
    for (auto& push : TagManager::instance().dataLayer().pushed())
        if (push.count("error_screen"))
            reported = push.at("error_screen").asString() == "Фон" && push.at("error_location").asString() == "Уведомления" &&
                       push.at("error_type").asString() == "Регистрация токена" &&
                       push.at("error_name").asString() == "Ошибка регистрации для уведомлений";
    EXPECT_TRUE(reported);
}

TEST_F(AppDelegateTest, OnlyPayloadsNamingAnOfferAreHandled) {
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    struct Case {
        Value payload;
        bool handled;
        std::string identifier;
    };
    const Case cases[] = {
        {Value(ValueDictionary{{"offerHash", Value("a1b2")}}), true, "a1b2"},
        {Value(ValueDictionary{{"offerHash", Value(std::int64_t{1234567})}}), true, "1234567"},
        {Value(ValueDictionary{{"aps", Value(ValueDictionary{})}}), false, ""},
        {Value(ValueArray{Value("offerHash")}), false, ""},
        {Value("offerHash"), false, ""},
    };
    for (const auto& c : cases) {
        Log::clearCaptured();
        auto top = AppNavigator::instance()->topViewController();
        EXPECT_EQ(delegate->handleSpecialOfferNotification(c.payload), c.handled) << c.payload.description();
        EXPECT_EQ(apptest::backendEvents().size(), c.handled ? 1u : 0u);
        EXPECT_EQ(Log::capturedContains("received special offer with id " + c.identifier), c.handled);
        settle();
        EXPECT_EQ(presentedOfferIdentifier(top), c.handled ? std::optional<std::string>(c.identifier) : std::nullopt);
        if (auto shown = top->presentedViewController()) {
            shown->dismissViewControllerAnimated(false);
            settle();
        }
    }
    // A delivered local notification is cancelled.
    auto local = std::make_shared<UILocalNotification>();
    application->scheduleLocalNotification(local);
    application->receiveLocalNotification(local);
    zdtest::drainMain();
    EXPECT_TRUE(application->scheduledLocalNotifications().empty());
}

TEST_F(AppDelegateTest, APushDuringTheWelcomePagesIsShownOnceTheTabsExist) {
    launch();
    ASSERT_FALSE(delegate->window());
    application->receiveRemoteNotification(ValueDictionary{{"offerHash", Value("early")}});
    zdtest::drainMain();
    EXPECT_TRUE(Log::capturedContains("received special offer with id early"));

    auto pager = std::dynamic_pointer_cast<WelcomeHolderViewController>(WelcomeManager::sharedManager()->window()->rootViewController());
    zdtest::swipePage(pager->pageViewController(), true);
    settle();
    ASSERT_TRUE(zdtest::tap(pager->actionButton()));
    settle();
    ASSERT_TRUE(tabs());
    EXPECT_EQ(presentedOfferIdentifier(tabs()), "early");
}

}  // namespace

TEST_F(AppDelegateTest, RemindersComeFromTheTabsAndTheSocialClientHearsOfLaunchesURLsAndActivations) {
    SocialAppEvents::reset();
    UserDefaults::sharedDefaults()->setUserCurrentCountryReminderDate(std::nullopt);
    CTTelephonyNetworkInfo::setSimulatedCarrierCountry("ua");
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    launch();
    EXPECT_EQ(SocialAppEvents::calls().launches, 1);

    // The tabs offer the reminders: here the region proposal, with the carrier's country taken.
    ASSERT_TRUE(tabs());
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, localized("Region reminder prompt"));
    EXPECT_EQ(UserLocaleManager::sharedManager()->currentCountryCodes(), std::vector<std::string>{"UA"});
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Close")));
    settle();

    // Every activation reports to the social client; the proposal is not made twice.
    const int activations = SocialAppEvents::calls().activations;
    delegate->applicationDidBecomeActive(*application);
    EXPECT_EQ(SocialAppEvents::calls().activations, activations + 1);
    EXPECT_FALSE(zdtest::visibleAlert());

    // Opened URLs: the social client's own replies are claimed, others are not.
    const auto appID = NSBundle::mainBundle()->objectForInfoDictionaryKey("FacebookAppID").asString().value_or("");
    ASSERT_FALSE(appID.empty());
    EXPECT_TRUE(delegate->applicationOpenURL(*application, *NSURL::URLWithString("fb" + appID + "://authorize?x=1"),
                                             std::nullopt, Value()));
    EXPECT_FALSE(delegate->applicationOpenURL(*application, *NSURL::URLWithString("https://example.com/?utm_source=x"),
                                              std::nullopt, Value()));
    EXPECT_EQ(SocialAppEvents::calls().openedURLs.size(), 2u);
    CTTelephonyNetworkInfo::resetSimulatedCarrier();
}

namespace {

// The words of one language that another says otherwise: each run of text between markup and placeholders
// of the first language's texts (the application's and the platform's), four characters or more, that no
// text of the second language holds.
std::vector<std::string> wordsOnlyIn(const std::string& from, const std::string& to) {
    std::vector<std::string> fromTexts, toTexts;
    for (const auto& [key, text] : zdtest::bundleStringTables(from)) fromTexts.push_back(text);
    for (const auto& [key, text] : zdtest::bundleStringTables(to)) toTexts.push_back(text);
    for (const auto& language : {from, to}) {
        UIKitLocalization::setLanguage(language);
        for (const auto& english : UIKitLocalization::englishTexts())
            (language == from ? fromTexts : toTexts).push_back(UIKitLocalization::text(english));
    }
    std::string everyToText;
    for (const auto& text : toTexts) everyToText += text + '\n';
    std::set<std::string> words;
    for (const auto& text : fromTexts) {
        std::string run;
        auto keep = [&] {
            const auto first = run.find_first_not_of(" \n.,:;!?«»\"()+-–—"), last = run.find_last_not_of(" \n.,:;!?«»\"()+-–—");
            if (first != std::string::npos) {
                std::string trimmed = run.substr(first, last - first + 1);
                const auto characters = std::count_if(trimmed.begin(), trimmed.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; });
                if (characters >= 4 && everyToText.find(trimmed) == std::string::npos) words.insert(trimmed);
            }
            run.clear();
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char close = text[i] == '<' ? '>' : text[i] == '[' ? ']' : '\0';
            if (close) {
                keep();
                if (auto end = text.find(close, i); end != std::string::npos) i = end;
                continue;
            }
            run += text[i];
        }
        keep();
    }
    return {words.begin(), words.end()};
}

struct LanguageSwitch {
    const char* from;
    const char* to;
    int cards;  // none: the card list shows its hint; four: its rows under the search bar
};
void PrintTo(const LanguageSwitch& s, std::ostream* os) { *os << s.from << "_to_" << s.to << "_" << s.cards << "_cards"; }

class LanguageSwitchTest : public AppDelegateTest, public ::testing::WithParamInterface<LanguageSwitch> {};

}  // namespace

// The language chosen in the settings tab reaches every tab: the tab bar's titles at once, and each tab's
// screens, the card list's title, its empty-wallet hint or its search bar among them, when the tab is shown
// again.
TEST_P(LanguageSwitchTest, EveryTabShowsTheChosenLanguage) {
    const auto& change = GetParam();
    const auto oldWords = wordsOnlyIn(change.from, change.to);
    ASSERT_GT(oldWords.size(), 50u);
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(change.from));
    // Two categories with a current offer each, so that the offers tab is there too and shows its tiles (a
    // single tile would open its list at once); their names are the back end's.
    auto context = managedObjectContext(NSThread::mainThread());
    for (int i = 1; i <= 2; ++i) {
        auto category = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, ZDOfferCategory::entityName));
        category->setIdentifier("category-" + std::to_string(i));
        category->setName(std::to_string(i) + "0%");
        category->setCellColor(std::string(i == 1 ? "#3F51B5" : "#009688"));
        category->setOrder(i);
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
        offer->setIdentifier("offer-" + std::to_string(i));
        offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + 3600);
        offer->addCategoriesObject(category);
    }
    for (int i = 1; i <= change.cards; ++i) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier("card-" + std::to_string(i));
        card->setName(std::to_string(i * 1111));
    }
    ASSERT_TRUE(saveContext(context));
    UserDefaults::sharedDefaults()->setWelcomePassed(true);
    // The sign-in reminder over a wallet with cards was shown a moment ago; it has tests of its own.
    UserDefaults::sharedDefaults()->setAuthReminderDate(NSDate::now());
    // Cards looked at on three days: the banner strip above the cards asks whether the user likes the wallet.
    if (change.cards > 0) UserDefaults::sharedDefaults()->setCardViewingDaysCount(3);
    launch();
    settle();
    auto tabBar = tabs();
    ASSERT_TRUE(tabBar);
    ASSERT_EQ(tabBar->viewControllers().size(), 3u);
    auto cards = std::dynamic_pointer_cast<UINavigationController>(tabBar->viewControllers()[0]);
    ASSERT_TRUE(cards);
    auto list = std::dynamic_pointer_cast<CardsListViewController>(cards->topViewController());
    ASSERT_TRUE(list);
    // Each tab is shown once in the first language.
    for (std::size_t tab : {0u, 1u, 2u}) {
        ASSERT_TRUE(zdtest::tapTab(tabBar, tab));
        settle();
    }

    chooseLanguage(tabBar, change.to);
    ASSERT_FALSE(HasFatalFailure());

    // The tab bar says the new words at once, still on the settings tab.
    std::vector<std::string> titles;
    for (const auto& controller : tabBar->viewControllers()) titles.push_back(controller->tabBarItem()->title().value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{localized("My cards"), localized("Discounts"), localized("Settings")}));
    // Every tab, shown again, says no word of the old language.
    for (std::size_t tab : {2u, 1u, 0u}) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        if (tab != 2) {
            ASSERT_TRUE(zdtest::tapTab(tabBar, tab));
        }
        settle();
        zdtest::layout(delegate->window());
        const auto texts = zdtest::shownTexts(delegate->window());
        for (const auto& text : texts)
            for (const auto& word : oldWords)
                EXPECT_EQ(text.find(word), std::string::npos) << "\"" << word << "\" in \"" << text << "\"";
        for (const auto& title : titles) EXPECT_NE(std::find(texts.begin(), texts.end(), title), texts.end()) << title;
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/language-" + change.from + "-to-" + change.to +
                                  "-" + std::to_string(change.cards) + "-cards-tab" + std::to_string(tab) + ".png",
                              2);
    }
    EXPECT_EQ(list->title(), localized("My cards"));
    EXPECT_EQ(list->navigationItem()->title(), localized("My cards"));
    if (change.cards > 0) {
        EXPECT_EQ(list->searchBar()->searchField()->placeholder(), UIKitLocalization::text("Search"));
        auto question = list->mainBannerController()->reviewBannerCell();
        ASSERT_TRUE(question);
        auto label = std::dynamic_pointer_cast<UILabel>(question->viewWithTag(101));
        ASSERT_TRUE(label && label->window());
        const auto name = NSBundle::mainBundle()->objectForInfoDictionaryKey(MainBannerController::kApplicationNameInfoKey);
        EXPECT_EQ(label->text(), replaced(localized("Liked application template"), "[application]", name.asString().value_or("")));
        return;
    }
    // The empty wallet's hint is there, in the new language: its heading is the table's first run of text.
    auto hint = list->hintViewController();
    ASSERT_TRUE(hint->view()->window());
    const std::string document = localized("No cards touch to add", "Zendarox");
    const auto start = document.find("\">") + 2;
    const std::string heading = document.substr(start, document.find('<', start) - start);
    ASSERT_TRUE(hint->titleLabel()->attributedText());
    EXPECT_NE(hint->titleLabel()->attributedText()->string().find(heading), std::string::npos) << heading;
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageSwitchTest,
                         ::testing::Values(LanguageSwitch{"uk", "en", 0}, LanguageSwitch{"en", "ru", 4},
                                           LanguageSwitch{"ru", "uk", 0}, LanguageSwitch{"uk", "en", 4}),
                         [](const ::testing::TestParamInfo<LanguageSwitch>& info) {
                             return std::string(info.param.from) + "_to_" + info.param.to + "_" +
                                    std::to_string(info.param.cards) + "_cards";
                         });

// Dates and durations are written in the language chosen in the settings, not in the device's: on a British
// device, the time left of an offer in the offers tab and the last synchronisation in the settings tab say
// theirs with no Latin letter once Russian, then Ukrainian, is chosen.
TEST_F(AppDelegateTest, DatesAndDurationsAreWrittenInTheChosenLanguage) {
    NSLocale::setCurrentLocaleIdentifier(std::string("en_GB"));
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en"));
    // One category with one offer, whose list the offers tab then shows at once; 29 days and some hours left.
    auto context = managedObjectContext(NSThread::mainThread());
    auto category = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, ZDOfferCategory::entityName));
    category->setIdentifier("category");
    category->setName(std::string("10%"));
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
    offer->setIdentifier("offer");
    offer->setType(std::string("special"));
    offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + 29 * 86400 + 5 * 3600);
    offer->addCategoriesObject(category);
    ASSERT_TRUE(saveContext(context));
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setWelcomePassed(true);
    defaults->setAuthReminderDate(NSDate::now());
    // Signed in with a phone, cards synchronised on 16 December 2026.
    defaults->setServiceToken(std::string("token"));
    defaults->setAuthPhone("+79123456789");
    // The reminders a phone sign-in brings were shown a moment ago; they have tests of their own.
    defaults->setFacebookReminderDate(NSDate::now());
    defaults->setCardSynchronizationDate(NSDate::dateWithTimeIntervalSince1970(1'797'400'000));
    launch();
    settle();
    auto tabBar = tabs();
    ASSERT_TRUE(tabBar);
    ASSERT_EQ(tabBar->viewControllers().size(), 3u);
    // What the window shows: the text that starts with the words given.
    auto shownText = [&](const std::string& start) -> std::optional<std::string> {
        settle();
        zdtest::layout(delegate->window());
        const auto texts = zdtest::shownTexts(delegate->window());
        for (const auto& text : texts)
            if (text.rfind(start, 0) == 0) return text;
        ADD_FAILURE() << "no text starts with \"" << start << "\" in " << ::testing::PrintToString(texts);
        return std::nullopt;
    };
    // The last synchronisation, as the settings tab shows it.
    auto synchronizationLine = [&]() -> std::optional<std::string> {
        if (tabBar->selectedIndex() != 2 && !zdtest::tapTab(tabBar, 2)) return std::nullopt;
        return shownText(localized("Last synchronization"));
    };
    // The offer's time left, as the category's list shows it: opened from its tile in the offers tab, and closed.
    auto timeLeft = [&]() -> std::optional<std::string> {
        if (tabBar->selectedIndex() != 1 && !zdtest::tapTab(tabBar, 1)) return std::nullopt;
        settle();
        auto stack = std::dynamic_pointer_cast<UINavigationController>(tabBar->viewControllers()[1]);
        auto grid = stack ? std::dynamic_pointer_cast<OfferCategoriesViewController>(stack->topViewController()) : nullptr;
        if (!grid) return std::nullopt;
        const auto& items = grid->items();
        const auto tile = std::find_if(items.begin(), items.end(), [](const CategoryDisplayingItem& item) {
            return item.titleAttributedText && item.titleAttributedText->string() == "10%";
        });
        if (tile == items.end() ||
            !zdtest::tap(grid->collectionView->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(tile - items.begin(), 0))))
            return std::nullopt;
        settle();
        auto shown = shownText("29 ");
        auto presented = std::dynamic_pointer_cast<UINavigationController>(grid->presentedViewController());
        if (!presented || !zdtest::tapBarButtonItem(presented->topViewController()->navigationItem()->leftBarButtonItems().back()))
            return std::nullopt;
        settle();
        return shown;
    };
    auto latin = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
    };
    // In English first, as the device writes them.
    EXPECT_EQ(timeLeft(), "29 days");
    auto synchronized = synchronizationLine();
    ASSERT_TRUE(synchronized);
    EXPECT_NE(synchronized->find("December 2026"), std::string::npos) << *synchronized;
    for (const std::string language : {"ru", "uk"}) {
        SCOPED_TRACE(language);
        chooseLanguage(tabBar, language);
        ASSERT_FALSE(HasFatalFailure());
        synchronized = synchronizationLine();
        ASSERT_TRUE(synchronized);
        EXPECT_FALSE(latin(*synchronized)) << *synchronized;
        EXPECT_NE(synchronized->find(" 2026"), std::string::npos) << *synchronized;
        const auto left = timeLeft();
        ASSERT_TRUE(left);
        EXPECT_FALSE(latin(*left)) << *left;
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/dates-in-" + language + ".png", 2);
    }
}
