#pragma once
// UIApplication: the one application object, and UIApplicationMain, the process's application loop. The
// application delegate hears the application's life on the main thread, each event delivered through the main
// run loop: launching (willFinish, didFinishLaunching with the launch options), becoming active, resigning,
// entering the background and the foreground, termination, memory warnings, notifications, URLs to open. Each
// of these also posts its notification on the default centre.
//
// The system's side of the stand-in: launch(), sendToBackground(), bringToForeground(), terminate(),
// receiveMemoryWarning(), receiveRemoteNotification(), receiveLocalNotification(), openURLFromSystem() and the
// outcome of the next registration for remote notifications are what the platform would do; tests and the run
// command call them (from any thread; delivery is on the main run loop). Before launch the application is
// active with no delegate, so that screens can be tested without one.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "foundation/Value.h"
#include "graphics/CGGeometry.h"
#include "uikit/UIResponder.h"
#include "uikit/UIViewController.h"

class UIApplication;
class UIWindow;

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };

using UIBackgroundTaskIdentifier = unsigned long;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

inline constexpr std::string_view UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr std::string_view UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr std::string_view UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr std::string_view UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr std::string_view UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

inline constexpr std::string_view UIApplicationLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr std::string_view UIApplicationLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";
inline constexpr std::string_view UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr std::string_view UIApplicationLaunchOptionsSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";

// The URL that opens the application's page of the system settings.
inline constexpr std::string_view UIApplicationOpenSettingsURLString = "app-settings:";

using UIUserNotificationType = unsigned;
inline constexpr UIUserNotificationType UIUserNotificationTypeNone = 0;
inline constexpr UIUserNotificationType UIUserNotificationTypeBadge = 1 << 0;
inline constexpr UIUserNotificationType UIUserNotificationTypeSound = 1 << 1;
inline constexpr UIUserNotificationType UIUserNotificationTypeAlert = 1 << 2;

class UIUserNotificationSettings : public NSObject {
public:
    static std::shared_ptr<UIUserNotificationSettings> settingsForTypes(UIUserNotificationType types,
                                                                       std::vector<std::string> categories = {});
    UIUserNotificationSettings(UIUserNotificationType types, std::vector<std::string> categories)
        : types_(types), categories_(std::move(categories)) {}
    UIUserNotificationType types() const { return types_; }
    const std::vector<std::string>& categories() const { return categories_; }

private:
    UIUserNotificationType types_;
    std::vector<std::string> categories_;
};

class UILocalNotification : public NSObject {
public:
    std::optional<std::string> alertBody;
    std::optional<NSDate> fireDate;
    ValueDictionary userInfo;
    long applicationIconBadgeNumber = 0;
};

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool applicationWillFinishLaunchingWithOptions(UIApplication&, const std::optional<ValueDictionary>&) {
        return true;
    }
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&, const std::optional<ValueDictionary>&) {
        return true;
    }
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
    virtual void applicationDidReceiveLocalNotification(UIApplication&, const std::shared_ptr<UILocalNotification>&) {}
    virtual void applicationDidReceiveRemoteNotification(UIApplication&, const ValueDictionary& /*userInfo*/) {}
    virtual void applicationDidRegisterUserNotificationSettings(UIApplication&, const UIUserNotificationSettings&) {}
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, const NSData& /*token*/) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError&) {}
    // Answers whether the application handled the URL.
    virtual bool applicationOpenURL(UIApplication&, const NSURL& /*url*/, const std::optional<std::string>& /*sourceApplication*/,
                                    const Value& /*annotation*/) {
        return false;
    }
    // The delegate's main window, read and written by the platform.
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
    virtual void setWindow(std::shared_ptr<UIWindow>) {}
};

class UIApplication : public UIResponder {
public:
    static std::shared_ptr<UIApplication> sharedApplication();
    // Seconds an application may go on running background tasks after it entered the background.
    static constexpr double kBackgroundTimeAllowance = 180;

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);
    UIApplicationState applicationState() const;

    std::shared_ptr<UIWindow> keyWindow() const;
    std::vector<std::shared_ptr<UIWindow>> windows() const;

    long applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(long number);
    bool isIdleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);

    // ---- Status bar
    bool isStatusBarHidden() const;
    void setStatusBarHidden(bool hidden, UIStatusBarAnimation animation = UIStatusBarAnimation::None);
    UIStatusBarStyle statusBarStyle() const;
    void setStatusBarStyle(UIStatusBarStyle style, bool animated = false);
    // The status bar's area: 20 points at the top of the screen, empty while hidden.
    CGRect statusBarFrame() const;

    // ---- Notifications
    void registerUserNotificationSettings(const std::shared_ptr<UIUserNotificationSettings>& settings);
    std::shared_ptr<UIUserNotificationSettings> currentUserNotificationSettings() const;
    // The delegate hears the device token (or the failure the system stand-in was told to report).
    void registerForRemoteNotifications();
    void unregisterForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const;
    void scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification);
    void cancelLocalNotification(const std::shared_ptr<UILocalNotification>& notification);
    void cancelAllLocalNotifications();
    std::vector<std::shared_ptr<UILocalNotification>> scheduledLocalNotifications() const;

    // ---- URLs: the system opens http(s), mail, telephone, message, store and settings URLs (here: records
    // them); answers whether it opened the URL.
    bool canOpenURL(const NSURL& url) const;
    bool openURL(const NSURL& url);
    std::vector<NSURL> openedURLs() const;

    // ---- Background tasks
    // A task the application finishes before it is suspended; the handler runs when the time allowance is
    // over (kBackgroundTimeAllowance after entering the background, on the clock) and the task has not ended.
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    std::size_t runningBackgroundTaskCount() const;
    // Seconds left for background tasks: infinite while not in the background.
    double backgroundTimeRemaining() const;

    // ---- The system's side (see above)
    // Queues the launch with the delegate: willFinish and didFinishLaunching with the options, then
    // becoming active. Throws NSInternalInconsistencyException when the application was launched already.
    void launch(std::shared_ptr<UIApplicationDelegate> delegate, std::optional<ValueDictionary> launchOptions = std::nullopt);
    bool isLaunched() const;
    // willResignActive, didEnterBackground (an inactive or background application skips what it passed).
    void sendToBackground();
    // willEnterForeground, didBecomeActive.
    void bringToForeground();
    // resigning active when active, then willTerminate; stops the application loop. Later events are ignored.
    void terminate();
    bool isTerminated() const;
    void receiveMemoryWarning();
    void receiveRemoteNotification(ValueDictionary userInfo);
    void receiveLocalNotification(std::shared_ptr<UILocalNotification> notification);
    // Another application (or the system) opens the URL with this application; the answer goes to the handler.
    void openURLFromSystem(NSURL url, std::optional<std::string> sourceApplication = std::nullopt, Value annotation = {},
                           std::function<void(bool handled)> answer = nullptr);
    // What the next registrations for remote notifications report: the token, or the error.
    void setRemoteNotificationRegistrationOutcome(NSData token);
    void setRemoteNotificationRegistrationOutcome(NSError error);

    // Windows are followed by the application in the responder chain, the delegate follows it when it is a
    // responder.
    std::shared_ptr<UIResponder> nextResponder() const override;

    UIApplication();
    ~UIApplication() override;

private:
    friend int UIApplicationMain(int, char**, const std::function<std::shared_ptr<UIApplicationDelegate>()>&);
    struct State;
    void post(std::string_view name);
    void deliver(std::function<void(UIApplication&)> event);
    void scheduleExpiry();
    std::unique_ptr<State> state_;
    std::shared_ptr<UIApplicationDelegate> delegate_;
};

// Runs the application: makes the delegate, launches, and runs the main run loop until the application is
// terminated (SIGINT and SIGTERM terminate it). Returns 0.
int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate);
template <class Delegate>
int UIApplicationMain(int argc, char** argv) {
    return UIApplicationMain(argc, argv, [] { return std::make_shared<Delegate>(); });
}
