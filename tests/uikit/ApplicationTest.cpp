// The application object: an application started with a delegate, activated, sent to the background and back,
// and terminated, with the delegate's callbacks and the notifications in order; notifications, URLs, memory
// warnings, background tasks and the application loop.
#include <gtest/gtest.h>

#include <limits>

#include "ControllerTestSupport.h"
#include "foundation/NSException.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/PixelBuffers.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {

// Plays the system's side of an application's life and compares what the delegate is told with an
// expected list of strings. The delegate writes a line for its callbacks into a shared event log,
// where the root controller and the notification observers write too, so one list shows the order
// across all three. Launches, state changes and incoming messages are delivered from the main
// queue, which gives the tests their rhythm: request, drain, take the log, compare. Taking the log
// also empties it, so each comparison sees just the events since the last one. Other tests move a
// manual clock to use up background time, or run the application loop to its end.
class AppDelegate : public UIResponder, public UIApplicationDelegate {
public:
    // Shared because the root controller logs into it as well, while the observers hold it weakly.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<RecordingController> root;
    // The answer given for an opened URL; it travels back to the completion passed to
    // openURLFromSystem.
    bool handlesURLs = true;

    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> w) override { window_ = std::move(w); }

    bool applicationWillFinishLaunchingWithOptions(UIApplication& app, const std::optional<ValueDictionary>&) override {
        // Records the state as seen from inside the callback; a "?" in the log makes the
        // comparison fail.
        log->add(std::string("willFinish ") + (app.applicationState() == UIApplicationState::Inactive ? "inactive" : "?"));
        return true;
    }
    bool applicationDidFinishLaunchingWithOptions(UIApplication&, const std::optional<ValueDictionary>& options) override {
        // Stays "none" when there are no options or they hold no remote notification, and becomes
        // "?" when the hash is not a string. Launching with offerHash "42" logs "didFinish 42".
        std::string payload = "none";
        if (options)
            if (auto it = options->find(UIApplicationLaunchOptionsRemoteNotificationKey); it != options->end())
                payload = it->second["offerHash"].asString().value_or("?");
        log->add("didFinish " + payload);
        root = recording("Root", log);
        // Showing the window inside this callback makes the controller load and appear here, so
        // the Root lines come after "didFinish" and before the launch notification.
        setWindow(std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds()));
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        return true;
    }
    void applicationWillResignActive(UIApplication&) override { log->add("willResignActive"); }
    void applicationDidBecomeActive(UIApplication&) override { log->add("didBecomeActive"); }
    void applicationWillEnterForeground(UIApplication&) override { log->add("willEnterForeground"); }
    void applicationDidEnterBackground(UIApplication& app) override {
        // The state must already be Background when this callback runs, unlike a change made after
        // the delegate returns.
        log->add(std::string("didEnterBackground ") + (app.applicationState() == UIApplicationState::Background ? "background" : "?"));
    }
    void applicationWillTerminate(UIApplication&) override { log->add("willTerminate"); }
    void applicationDidReceiveMemoryWarning(UIApplication&) override { log->add("memoryWarning"); }
    void applicationDidReceiveRemoteNotification(UIApplication&, const ValueDictionary& info) override {
        log->add("remote " + info.at("offerHash").asString().value_or("?"));
    }
    void applicationDidReceiveLocalNotification(UIApplication& app, const std::shared_ptr<UILocalNotification>& n) override {
        log->add("local " + n->alertBody.value_or(""));
        // Cancelling from inside the callback is what empties the scheduled list that the test
        // checks afterwards.
        app.cancelLocalNotification(n);
    }
    void applicationDidRegisterUserNotificationSettings(UIApplication&, const UIUserNotificationSettings& s) override {
        log->add("settings " + std::to_string(s.types()));
    }
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, const NSData& token) override {
        log->add("token " + std::to_string(token.size()));
        // The log carries just the token's size, so the bytes are kept here to compare one
        // registration with the next.
        tokens.push_back(token);
    }
    void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError& e) override {
        log->add("token failed " + e.domain);
    }
    bool applicationOpenURL(UIApplication&, const NSURL& url, const std::optional<std::string>& source, const Value&) override {
        log->add("open " + url.absoluteString() + " from " + source.value_or("none"));
        return handlesURLs;
    }
    std::vector<NSData> tokens;
};

// Logs the application's notifications into the delegate's log.
void observeNotifications(const std::shared_ptr<AppDelegate>& delegate) {
    for (auto name : {UIApplicationDidFinishLaunchingNotification, UIApplicationWillResignActiveNotification,
                      UIApplicationDidBecomeActiveNotification, UIApplicationWillEnterForegroundNotification,
                      UIApplicationDidEnterBackgroundNotification, UIApplicationWillTerminateNotification,
                      UIApplicationDidReceiveMemoryWarningNotification}) {
        // The observer block must not own the log: once the log is gone, lock() gives null and a
        // late notification adds nothing.
        std::weak_ptr<EventLog> log = delegate->log;
        NSNotificationCenter::defaultCenter().addObserver(delegate, name, [log](const NSNotification& n) {
            // The prefix is 13 characters long, so UIApplicationDidBecomeActiveNotification is
            // logged as "note DidBecomeActiveNotification".
            if (auto l = log.lock()) l->add("note " + n.name.substr(13));  // without "UIApplication"
        });
    }
}

TEST(Application, LaunchActivationBackgroundForegroundAndTerminationReachTheDelegateInOrder) {
    auto app = UIApplication::sharedApplication();
    EXPECT_EQ(app->applicationState(), UIApplicationState::Active);  // before any launch
    auto delegate = std::make_shared<AppDelegate>();
    observeNotifications(delegate);

    // The payload is nested: the outer key says what caused the launch, and its value is the
    // notification's own dictionary.
    app->launch(delegate, ValueDictionary{{std::string(UIApplicationLaunchOptionsRemoteNotificationKey),
                                           Value(ValueDictionary{{"offerHash", Value("42")}})}});
    EXPECT_EQ(app->applicationState(), UIApplicationState::Inactive);
    EXPECT_TRUE(delegate->log->events.empty());  // delivered by the run loop
    zdtest::drainMain();
    // The launch notification follows the delegate's callback and the controller's appearance, and
    // activation comes last, again with the callback ahead of its notification.
    EXPECT_EQ(delegate->log->take(),
              Events({"willFinish inactive", "didFinish 42", "Root.viewDidLoad", "Root.willAppear", "Root.didAppear",
                      "note DidFinishLaunchingNotification", "didBecomeActive", "note DidBecomeActiveNotification"}));
    EXPECT_EQ(app->applicationState(), UIApplicationState::Active);
    EXPECT_EQ(app->keyWindow(), delegate->window());
    EXPECT_EQ(app->windows(), std::vector<std::shared_ptr<UIWindow>>({delegate->window()}));
    // The responder chain runs from the window to the application and on to the delegate, which
    // can take part because it is a UIResponder too.
    EXPECT_EQ(delegate->window()->nextResponder(), app);
    EXPECT_EQ(app->nextResponder(), delegate);
    // A second launch throws instead of replacing the delegate.
    EXPECT_THROW(app->launch(delegate), NSException);

    app->sendToBackground();
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(), Events({"willResignActive", "note WillResignActiveNotification",
                                             "didEnterBackground background", "note DidEnterBackgroundNotification"}));
    // Already in the background, so the repeated request must produce no callbacks or
    // notifications.
    app->sendToBackground();
    zdtest::drainMain();
    EXPECT_TRUE(delegate->log->take().empty());

    app->bringToForeground();
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(), Events({"willEnterForeground", "note WillEnterForegroundNotification", "didBecomeActive",
                                             "note DidBecomeActiveNotification"}));

    // The application is active at this point, so termination first passes through resigning
    // active.
    app->terminate();
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(), Events({"willResignActive", "note WillResignActiveNotification", "willTerminate",
                                             "note WillTerminateNotification"}));
    EXPECT_TRUE(app->isTerminated());
    app->receiveMemoryWarning();
    app->bringToForeground();
    zdtest::drainMain();
    EXPECT_TRUE(delegate->log->take().empty());  // nothing after termination

    // A released window leaves the windows list.
    delegate->setWindow(nullptr);
    delegate->root.reset();
    EXPECT_TRUE(app->windows().empty());
}

TEST(Application, NotificationsURLsAndMemoryWarningsReachTheDelegate) {
    auto app = UIApplication::sharedApplication();
    auto delegate = std::make_shared<AppDelegate>();
    observeNotifications(delegate);
    app->launch(delegate);
    zdtest::drainMain();
    // Throws away the launch events so that the comparisons below start from an empty log.
    delegate->log->take();

    app->registerUserNotificationSettings(UIUserNotificationSettings::settingsForTypes(
        UIUserNotificationTypeSound | UIUserNotificationTypeAlert | UIUserNotificationTypeBadge));
    app->registerForRemoteNotifications();
    app->registerForRemoteNotifications();
    zdtest::drainMain();
    // The three types are separate bits that combine to 7. Two registrations give two callbacks,
    // each with a 32-byte token.
    EXPECT_EQ(delegate->log->take(), Events({"settings 7", "token 32", "token 32"}));
    EXPECT_EQ(delegate->tokens[0], delegate->tokens[1]);  // one device, one token
    EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
    EXPECT_EQ(app->currentUserNotificationSettings()->types(), 7u);
    // From here on registration ends in this error, so the next attempt logs a failure and no
    // token.
    app->setRemoteNotificationRegistrationOutcome(NSError("NSCocoaErrorDomain", 3010, "no push service"));
    app->registerForRemoteNotifications();
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(), Events({"token failed NSCocoaErrorDomain"}));

    app->receiveRemoteNotification({{"offerHash", Value("7")}});
    auto local = std::make_shared<UILocalNotification>();
    local->alertBody = "Скидка";
    app->scheduleLocalNotification(local);
    app->receiveLocalNotification(local);
    // Starts empty, so a later value of true shows both that the completion ran and that it
    // carried the delegate's answer.
    std::optional<bool> answer;
    app->openURLFromSystem(*NSURL::URLWithString("zendarox://open?utm_source=news"), std::string("com.example.mail"), {},
                           [&](bool handled) { answer = handled; });
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(),
              Events({"remote 7", "local Скидка", "open zendarox://open?utm_source=news from com.example.mail"}));
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(app->scheduledLocalNotifications().empty());  // the delegate cancelled it

    // The system opens web, mail, phone and settings URLs; others it cannot.
    EXPECT_TRUE(app->openURL(*NSURL::URLWithString("https://example.com/preorder")));
    EXPECT_TRUE(app->openURL(*NSURL::URLWithString(std::string(UIApplicationOpenSettingsURLString))));
    EXPECT_FALSE(app->openURL(*NSURL::URLWithString("unknown-scheme://x")));
    // Three URLs were tried, but the refused one leaves no entry, so two are recorded.
    ASSERT_EQ(app->openedURLs().size(), 2u);
    EXPECT_EQ(app->openedURLs()[0].absoluteString(), "https://example.com/preorder");

    // Each element takes 4 bytes, hence the division: the buffer is sized by the pool's lower
    // limit for keeping one. The assertion that follows matters, because without a kept buffer the
    // zero count after the warning would prove nothing.
    pixelbuffers::give(std::vector<std::uint32_t>(pixelbuffers::kMinKeptBytes / 4));
    ASSERT_GT(pixelbuffers::keptBuffers(), 0u);
    app->receiveMemoryWarning();
    zdtest::drainMain();
    EXPECT_EQ(delegate->log->take(), Events({"memoryWarning", "note DidReceiveMemoryWarningNotification"}));
    EXPECT_EQ(pixelbuffers::keptBuffers(), 0u);  // bitmaps kept for reuse are let go

    app->setApplicationIconBadgeNumber(3);
    EXPECT_EQ(app->applicationIconBadgeNumber(), 3);
    app->setIdleTimerDisabled(true);
    EXPECT_TRUE(app->isIdleTimerDisabled());
    EXPECT_EQ(app->statusBarFrame().size.height, 20);
    // Although a fade is asked for, the frame is already zero right after the call, with no clock
    // moved.
    app->setStatusBarHidden(true, UIStatusBarAnimation::Fade);
    EXPECT_TRUE(app->isStatusBarHidden());
    EXPECT_EQ(app->statusBarFrame(), CGRectZero);
}

TEST(Application, BackgroundTasksExpireWhenTheTimeAllowanceIsOver) {
    auto clock = zdtest::installManualClock();
    auto app = UIApplication::sharedApplication();
    // An application can be launched without a delegate; this test needs just its state and its
    // background tasks.
    app->launch(nullptr);
    zdtest::drainMain();
    std::vector<std::string> expired;
    auto first = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("first"); });
    EXPECT_NE(first, UIBackgroundTaskInvalid);
    // In the foreground the time is unlimited; the allowance starts counting when the application
    // enters the background.
    EXPECT_EQ(app->backgroundTimeRemaining(), std::numeric_limits<double>::infinity());

    app->sendToBackground();
    zdtest::drainMain();
    EXPECT_EQ(app->backgroundTimeRemaining(), UIApplication::kBackgroundTimeAllowance);
    zdtest::advanceClock(*clock, 100);
    EXPECT_EQ(app->backgroundTimeRemaining(), UIApplication::kBackgroundTimeAllowance - 100);
    // Begun 100 s into the background period, this task shares what is left of the allowance and
    // gets no fresh one.
    auto second = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("second"); });
    app->endBackgroundTask(first);
    EXPECT_EQ(app->runningBackgroundTaskCount(), 1u);
    // 100 s and 80 s make 180 s in the background, by which time the allowance is used up. The
    // first task was ended before that, so its handler stays silent and just the second one
    // expires.
    zdtest::advanceClock(*clock, 80);
    EXPECT_EQ(expired, std::vector<std::string>({"second"}));
    app->endBackgroundTask(second);

    // A task begun once the time is over expires at once.
    app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("late"); });
    zdtest::advanceClock(*clock, 0.1);
    EXPECT_EQ(expired, std::vector<std::string>({"second", "late"}));

    // Coming back to the foreground cancels the pending expiry.
    app->bringToForeground();
    zdtest::drainMain();
    EXPECT_EQ(app->backgroundTimeRemaining(), std::numeric_limits<double>::infinity());
    // Both changes are queued before the drain, so the application goes to the background and
    // returns in one pass.
    app->sendToBackground();
    app->bringToForeground();
    zdtest::drainMain();
    // 200 s is more than the 180 s that used up the allowance above, so an expiry still pending
    // would show up as a third entry.
    zdtest::advanceClock(*clock, 200);
    EXPECT_EQ(expired.size(), 2u);
}

TEST(Application, TheApplicationLoopRunsUntilTheApplicationTerminates) {
    // Terminates as soon as it becomes active, which gives the loop its reason to end; without
    // that, UIApplicationMain would not return. The base callback runs first so that the
    // activation is still logged.
    class Quitter : public AppDelegate {
    public:
        void applicationDidBecomeActive(UIApplication& app) override {
            AppDelegate::applicationDidBecomeActive(app);
            app.terminate();
        }
    };
    std::shared_ptr<Quitter> delegate;
    // The delegate is made by this factory during the call, and the outer pointer keeps it alive
    // for the checks after the loop has ended.
    int status = UIApplicationMain(0, nullptr, [&] {
        delegate = std::make_shared<Quitter>();
        return delegate;
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(delegate);
    // No observers were added in this test, so the callback itself is the last entry, with no
    // "note" line after it.
    EXPECT_EQ(delegate->log->events.back(), "willTerminate");
    EXPECT_EQ(UIApplication::sharedApplication()->delegate(), delegate);
}

TEST(Application, TheDeviceIsAPhoneNamedByTheSystem) {
    auto device = UIDevice::currentDevice();
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiom::Phone);
    EXPECT_EQ(device->model(), "iPhone");
    // These texts depend on the machine running the test, so they are checked just for not being
    // empty.
    EXPECT_FALSE(device->systemName().empty());
    EXPECT_FALSE(device->systemVersion().empty());
    EXPECT_FALSE(device->hardwareIdentifier().empty());
    // The model name follows the idiom, changing from "iPhone" to "iPad" once the idiom is Pad.
    device->setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    EXPECT_EQ(device->model(), "iPad");
}

}  // namespace
