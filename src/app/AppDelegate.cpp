/*
 * Takes the application from launch to its main window. Launch starts the outside clients,
 * prepares appearance and stored data, then runs the welcome sequence, whose completion builds the
 * tabs and the window. The steps depend on their order, since later ones use what earlier ones set
 * up. Two members tie launch to the other callbacks: window_ stays null until the welcome ends,
 * and pendingSpecialOffer_ holds an offer opened before there was a screen for it. Synchronisation
 * calls are passed on to the runner.
 */
#include "app/AppDelegate.h"

#include "analytics/EventsTracker.h"
#include "app/AppNavigator.h"
#include "app/DataMigrations.h"
#include "app/Storyboards.h"
#include "app/SynchronizationRunner.h"
#include "app/WelcomeManager.h"
#include "clients/SocialAppEvents.h"
#include "clients/AttributionClient.h"
#include "clients/CrashReporter.h"
#include "clients/UsageAnalytics.h"
#include "clients/WebAnalytics.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSException.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "settings/UserCityManager.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "transport/HTTPClient.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBar.h"
#include "uikit/UIWindow.h"

namespace {

// Never freed: screens and worker threads may still reach it while the process exits.
std::shared_ptr<AppDelegate>& applicationDelegate() {
    static auto& delegate = *new std::shared_ptr<AppDelegate>;
    return delegate;
}

// A configuration value of the Info dictionary when it is a string.
std::optional<std::string> infoString(const Value& info, std::string_view key) {
    // A missing key and a value that is not a string give the same empty answer, so a client whose
    // setting is unusable is simply not started.
    if (const auto* dictionary = info.dictionaryPtr())
        if (auto it = dictionary->find(std::string(key)); it != dictionary->end())
            if (const auto* text = it->second.stringPtr()) return *text;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<AppDelegate> app() { return applicationDelegate(); }

AppDelegate::AppDelegate(std::shared_ptr<SynchronizationRunner> runner)
    : runner_(runner ? std::move(runner) : std::make_shared<SynchronizationRunner>()) {}

AppDelegate::~AppDelegate() = default;

// The reference belongs to the runner; a caller that needs the queue for longer should copy the
// pointer.
const std::shared_ptr<DispatchQueue>& AppDelegate::synchronizationQueue() const { return runner_->synchronizationQueue(); }

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                           const std::optional<ValueDictionary>& launchOptions) {
    // 1. The Info dictionary: nothing can start without it.
    Value info = NSBundle::mainBundle()->infoDictionary();
    // Raising here stops the launch before any client is started.
    if (!info.dictionaryPtr()) NSException::raise(NSInternalInconsistencyException, "the bundle has no Info dictionary");

    // 2-5. Outside clients.
    CrashReporter::sharedReporter().startWithKits({"CrashReporting"});
    if (auto token = infoString(info, kUsageAnalyticsTokenKey)) {
        auto& usage = UsageAnalytics::sharedClient();
        // Both switches are set before startSession, so the session begins with them off.
        usage.setCrashReportingEnabled(false);
        usage.setBackgroundSessionEnabled(false);
        usage.startSession(*token);
    }
    if (auto container = infoString(info, kTagContainerKey)) EventsTracker::sharedTracker()->openTagContainer(*container);
    auto advertiser = infoString(info, kAttributionAdvertiserKey);
    // Each key is looked up only when the one before it was found. With an advertiser but no
    // conversion key, trackingId stays empty too, and the attribution client is not started at
    // all.
    auto conversionKey = advertiser ? infoString(info, kAttributionConversionKey) : std::nullopt;
    auto trackingId = conversionKey ? infoString(info, kWebAnalyticsTrackingKey) : std::nullopt;
    if (advertiser && conversionKey && trackingId) {
        auto tracker = WebAnalytics::sharedInstance().trackerWithName(EventsTracker::kTrackerName, *trackingId);
        auto& attribution = AttributionClient::sharedClient();
        attribution.start(*advertiser, *conversionKey);
        // The attribution client gets the analytics tracker's client identifier, so both services
        // know this installation by the same one.
        attribution.setCustomerUserId(tracker->get(WebAnalyticsField::ClientId));
        attribution.setFacebookUserId(UserDefaults::sharedDefaults()->cypheredAuthPhone());
    }

    // 6. Before the migrations read stored cards and brands.
    registerValueTransformers();
    // 7, 8.
    application.setStatusBarHidden(true, UIStatusBarAnimation::Fade);
    // Until this assignment app() answers null, so no earlier step may reach the delegate through
    // it.
    applicationDelegate() = sharedAs<AppDelegate>();
    // 9, 10: plain lines, outside the logging facility.
    NSLog("Application started with home: {}", NSFileManager::defaultManager().homeDirectory());
    printInfo();
    // 11. The look of bars, and the screens' hooks and scenes, before any screen is made.
    applyInterfaceAppearance();
    installNavigationBarAppearance();
    installScrollViewHierarchyHooks();
    registerApplicationStoryboards();
    // 12-14.
    configureLogging();
    // Logging is configured just before, so that lines logged by the migrations can reach the log
    // file.
    migrate();
    applyDefaultParameters();
    // 15. A shipped brand list that cannot be used leaves the city list as it is.
    bool brandsLoaded = false;
    try {
        ServiceManager::sharedManager()->fetchBundleBrands();
        brandsLoaded = true;
    } catch (const std::exception&) {
    }
    if (brandsLoaded) UserCityManager::sharedManager()->reloadData();
    // 16, 17.
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::AppOpened, std::nullopt, EventsTracker::Analytics::Zendarox);
    runner_->registerObservers();
    // 18. Later starts build the main window inside this call.
    auto self = sharedAs<AppDelegate>();
    // The completion holds a strong reference, which keeps the delegate alive until the welcome
    // sequence lets go of it. On a first start it runs only after this method has returned, so
    // nothing below may assume that the window exists.
    WelcomeManager::sharedManager()->presentWelcomeSequence(
        {}, [self](const std::shared_ptr<WelcomeManager::WelcomeResult>&) { self->welcomeCompleted(); });
    // 19.
    processLaunchOptions(launchOptions);
    SocialAppEvents::applicationDidFinishLaunching(launchOptions ? Value(*launchOptions) : Value());
    return true;
}

void AppDelegate::welcomeCompleted() {
    auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    auto tabs = std::make_shared<UITabBarController>();
    // Being the tab bar's delegate is what routes taps to
    // tabBarControllerShouldSelectViewController, where a second tap on the selected tab scrolls
    // to the top.
    tabs->setDelegate(sharedAs<AppDelegate>());
    tabs->tabBar()->setTranslucent(false);
    auto navigator = AppNavigator::instance();
    // The navigator is given the tab controller before it is asked to attach the screens, and both
    // happen before the window becomes visible.
    navigator->setRootViewController(tabs);
    navigator->attachViewControllers(false);
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    // The member must be set before showReminders, which returns at once while window_ is null.
    window_ = window;
    showReminders();
    if (pendingSpecialOffer_) {
        auto identifier = *pendingSpecialOffer_;
        // The identifier is copied and the member cleared before presenting, not after. If there
        // is still no top screen, presentSpecialOffer stores the identifier again, and a later
        // reset would lose it.
        pendingSpecialOffer_.reset();
        presentSpecialOffer(identifier);
    }
}

void AppDelegate::configureLogging() {
    Log::Configuration configuration;
    configuration.systemLog = true;
    configuration.console = true;
    configuration.fileFolder = NSFileManager::defaultManager().documentsDirectory();
    Log::configure(configuration);
}

// Handles a start caused by tapping a remote notification; other launch reasons and payloads that
// are not dictionaries are ignored. It runs after the welcome sequence was presented: on later
// starts the window is already there and the offer can open at once, while on a first start it
// waits for welcomeCompleted.
void AppDelegate::processLaunchOptions(const std::optional<ValueDictionary>& launchOptions) {
    if (!launchOptions) return;
    auto it = launchOptions->find(std::string(UIApplicationLaunchOptionsRemoteNotificationKey));
    if (it == launchOptions->end() || !it->second.dictionaryPtr()) return;
    handleSpecialOfferNotification(it->second);
}

void AppDelegate::applyDefaultParameters() {
    auto defaults = UserDefaults::sharedDefaults();
    // A type already stored is kept. Without this check each launch would turn a "none_organic"
    // installation back into "organic" and wipe its campaign attributes.
    if (defaults->installType()) return;
    defaults->setInstallType(std::string("organic"));
    defaults->setInstallAttributes(std::string());
}

void AppDelegate::printInfo() { NSLog("Device number '{}'", HTTPClient::instance()->deviceNumber()); }

void AppDelegate::applyInterfaceAppearance() {
    const auto& brandColors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    // The check protects the use of front() below, which is undefined on an empty list.
    if (!brandColors || brandColors->empty())
        NSException::raise(NSInternalInconsistencyException, "the interface scheme has no brand colours");
    auto white = UIColor::whiteColor();
    auto& bar = UINavigationBar::appearance();
    bar.setBarTintColor(brandColors->front());
    bar.setTintColor(white);
    bar.setTitleTextAttributes(NSAttributes{{std::string(NSForegroundColorAttributeName), Value(white)}});
    auto& item = UIBarButtonItem::appearance();
    item.setTitleTextAttributes(NSAttributes{{std::string(NSForegroundColorAttributeName), Value(white)}}, UIControlStateNormal);
    item.setTitleTextAttributes(NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::lightGrayColor())}},
                                UIControlStateDisabled);
    UITabBar::appearance().setTintColor(UIColor::blackColor());
    auto back = UIImage::imageNamed("ic-back-white");
    // The image is dereferenced next for its size, so a missing resource must stop here.
    if (!back) NSException::raise(NSInternalInconsistencyException, "the image ic-back-white is missing");
    // The whole chevron is the left cap, so it is never stretched.
    auto resizable = back->resizableImageWithCapInsets(UIEdgeInsetsMake(0, back->size().width, 0, 0));
    item.setBackButtonBackgroundImage(resizable, UIControlStateNormal, UIBarMetrics::Default);
}

void AppDelegate::migrate() { DataMigrations::migrate(); }
// Reached from applicationDidBecomeActive, so each activation asks the runner for a
// synchronisation, the first one included.
void AppDelegate::runSynchronization() { runner_->runSynchronization(); }
void AppDelegate::queueCards() { runner_->queueCards(); }
bool AppDelegate::remoteKelvoOffers() { return runner_->remoteKelvoOffers(); }
bool AppDelegate::injectKelvoOffers() { return runner_->injectKelvoOffers(); }
