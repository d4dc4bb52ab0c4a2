#pragma once
// AppDelegate: the application delegate. At launch it brings up, in one fixed order, the outside clients,
// the store's value transformers, the appearance theme, logging, the data migrations, the install defaults,
// the shipped brand list and the city list; then it shows the welcome pages on the first start and, once
// they are over (at once on later starts), the main window with its tab bar. It answers the platform's
// lifecycle callbacks (activation, privacy cover, persisting on the way to the background), push
// notifications, opened URLs, and holds the background synchronisation that screens reach through app().
// Every callback runs on the main thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/ServiceManager.h"  // AuthorizationChangedNotification, SpecialOffersReceivedNotification, ...
#include "uikit/UIApplication.h"
#include "uikit/UITabBarController.h"

class DispatchQueue;
class SynchronizationRunner;
class UIWindow;

// Posted (no object) by the screens that change cards, each before it calls app()->queueCards().
inline constexpr std::string_view CardsModifiedNotification = "CardsModifiedNotification";

class AppDelegate : public UIResponder, public UIApplicationDelegate, public UITabBarControllerDelegate {
public:
    // The Info dictionary keys of the outside clients' identifiers.
    static constexpr std::string_view kUsageAnalyticsTokenKey = "ZDUsageAnalyticsToken";
    static constexpr std::string_view kTagContainerKey = "ZDTagContainerID";
    static constexpr std::string_view kAttributionAdvertiserKey = "ZDAttributionAdvertiserID";
    static constexpr std::string_view kAttributionConversionKey = "ZDAttributionConversionKey";
    static constexpr std::string_view kWebAnalyticsTrackingKey = "ZDWebAnalyticsTrackingID";
    // The view tag of the privacy cover.
    static constexpr NSInteger kPrivacyCoverTag = 1024;

    // The synchronisation runner may be given (tests); the shared service manager's calls otherwise.
    explicit AppDelegate(std::shared_ptr<SynchronizationRunner> runner = nullptr);
    ~AppDelegate() override;

    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }
    const std::shared_ptr<DispatchQueue>& synchronizationQueue() const;
    const std::shared_ptr<SynchronizationRunner>& synchronizationRunner() const { return runner_; }

    // ---- Launch
    bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                  const std::optional<ValueDictionary>& launchOptions) override;
    virtual void configureLogging();
    virtual void processLaunchOptions(const std::optional<ValueDictionary>& launchOptions);
    virtual void applyDefaultParameters();
    virtual void printInfo();

    // ---- Lifecycle
    void applicationWillResignActive(UIApplication& application) override;
    void applicationDidBecomeActive(UIApplication& application) override;
    void applicationWillEnterForeground(UIApplication& application) override;
    void applicationDidEnterBackground(UIApplication& application) override;
    void applicationWillTerminate(UIApplication& application) override;
    // A second tap on the selected tab scrolls its screen to the top instead.
    bool tabBarControllerShouldSelectViewController(UITabBarController& tabBarController,
                                                    const std::shared_ptr<UIViewController>& viewController) override;

    // ---- Notifications
    virtual void registerForNotifications();
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application, const NSData& token) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication& application, const NSError& error) override;
    void applicationDidReceiveRemoteNotification(UIApplication& application, const ValueDictionary& userInfo) override;
    void applicationDidReceiveLocalNotification(UIApplication& application,
                                                const std::shared_ptr<UILocalNotification>& notification) override;
    // A special-offer payload ({"offerHash": identifier}): logs it, reports it and shows the offer over the
    // top-most screen (once the main window exists). Answers whether the payload named an offer.
    virtual bool handleSpecialOfferNotification(const Value& payload);

    // ---- Opened URLs: campaign links mark the installation; the answer is whether the URL was handled.
    bool applicationOpenURL(UIApplication& application, const NSURL& url, const std::optional<std::string>& sourceApplication,
                            const Value& annotation) override;

    // ---- Synchronisation and migrations
    virtual void migrate();
    virtual void runSynchronization();
    virtual void queueCards();
    virtual bool remoteKelvoOffers();
    virtual bool injectKelvoOffers();

    // The push token as sent to the back end: lower-case hexadecimal digits, two per byte.
    static std::string pushTokenText(const NSData& token);

private:
    void applyInterfaceAppearance();
    void welcomeCompleted();
    // The sign-in, obsolete phone sign-in and region reminders, offered from the main window's root screen;
    // each decides by itself whether it is due. Nothing while the welcome pages stand in for the window.
    void showReminders();
    void presentSpecialOffer(const std::string& identifier);

    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<SynchronizationRunner> runner_;
    // An offer opened from a push before the main window existed, shown once it does.
    std::optional<std::string> pendingSpecialOffer_;
};

// The application delegate, from the launch on; none before.
std::shared_ptr<AppDelegate> app();
