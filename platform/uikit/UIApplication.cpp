#include "uikit/UIApplication.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>
#include <mutex>
#include <variant>

#include "dispatch/DispatchQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/Clock.h"
#include "foundation/Digest.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSException.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/PixelBuffers.h"
#include "uikit/UIScreen.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace {
constexpr CGFloat kStatusBarHeight = 20;

// The schemes the system stand-in opens.
constexpr std::string_view kOpenableSchemes[] = {"http", "https", "mailto", "tel", "sms", "itms", "itms-apps",
                                                 "app-settings"};

// A volatile sig_atomic_t is the type a signal handler may portably write; the poll in
// UIApplicationMain reads and clears it.
volatile std::sig_atomic_t gStopRequested = 0;
void onStopSignal(int) { gStopRequested = 1; }

// Marks the view and its whole subtree, so that views nested at any depth are laid out again and
// not just the window itself.
void markForLayout(UIView& view) {
    view.setNeedsLayout();
    for (auto& s : view.subviews()) markForLayout(*s);
}
}  // namespace

// The mutex is not recursive: code that holds it must not call a method that locks it too, such as
// applicationState(), nor run a delegate, observer or handler that might.
struct UIApplication::State {
    mutable std::mutex mutex;
    UIApplicationState appState = UIApplicationState::Active;
    bool launched = false;
    bool terminated = false;
    // True only while UIApplicationMain runs the main loop; terminate() stops the loop only in
    // that case.
    bool loopRunning = false;
    long badge = 0;
    bool idleTimerDisabled = false;
    bool statusBarHidden = false;
    UIStatusBarStyle statusBarStyle = UIStatusBarStyle::Default;
    std::shared_ptr<UIUserNotificationSettings> notificationSettings;
    bool registeredForRemote = false;
    // Holds either the token or the error that the next registration reports; the constructor
    // fills in a token, so registration succeeds unless an error is set.
    std::variant<NSData, NSError> registrationOutcome;
    std::vector<std::shared_ptr<UILocalNotification>> scheduled;
    std::vector<NSURL> opened;
    struct Task {
        UIBackgroundTaskIdentifier identifier;
        std::function<void()> expiration;
    };
    std::vector<Task> tasks;
    // Starts at 1 because 0 is UIBackgroundTaskInvalid.
    UIBackgroundTaskIdentifier nextTask = 1;
    // Monotonic time at which the current stay in the background began; empty after a return to
    // the foreground.
    std::optional<double> backgroundSince;
    // Goes up on entering and on leaving the background, so a timer can tell whether the stay it
    // was set for is still the current one.
    std::uint64_t backgroundEpoch = 0;
    // True while a timer is pending for the current stay, which keeps further tasks from adding
    // more timers.
    bool expiryScheduled = false;
};

UIApplication::UIApplication() : state_(std::make_unique<State>()) {
    // The device token the stand-in reports: fixed for one sandbox, as a device's is for one installation.
    auto digest = Digest::sha256(NSBundle::mainBundle()->bundleIdentifier() + "|" + NSFileManager::defaultManager().homeDirectory());
    state_->registrationOutcome = NSData(digest.begin(), digest.end());
}

UIApplication::~UIApplication() = default;

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    // The initializer of a function-local static runs once, even with concurrent callers, so the
    // windows know their application responder before any caller receives the object. It must be
    // owned by a shared_ptr, since deliver(), post() and scheduleExpiry() use shared_from_this().
    static std::shared_ptr<UIApplication> app = [] {
        auto a = std::make_shared<UIApplication>();
        UIWindow::setApplicationResponder(a);
        return a;
    }();
    return app;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

UIApplicationState UIApplication::applicationState() const {
    std::lock_guard lock(state_->mutex);
    return state_->appState;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return UIWindow::keyWindow(); }
std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const { return UIWindow::windows(); }

long UIApplication::applicationIconBadgeNumber() const {
    std::lock_guard lock(state_->mutex);
    return state_->badge;
}

void UIApplication::setApplicationIconBadgeNumber(long number) {
    std::lock_guard lock(state_->mutex);
    state_->badge = number;
}

bool UIApplication::isIdleTimerDisabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->idleTimerDisabled;
}

void UIApplication::setIdleTimerDisabled(bool disabled) {
    std::lock_guard lock(state_->mutex);
    state_->idleTimerDisabled = disabled;
}

// ---- Status bar

bool UIApplication::isStatusBarHidden() const {
    std::lock_guard lock(state_->mutex);
    return state_->statusBarHidden;
}

void UIApplication::setStatusBarHidden(bool hidden, UIStatusBarAnimation) {
    {
        // The lock ends with this block, before the layout below: a view that asks for
        // statusBarFrame() while laying out would otherwise lock the same mutex again and
        // deadlock. An unchanged value returns early and costs no layout.
        std::lock_guard lock(state_->mutex);
        if (state_->statusBarHidden == hidden) return;
        state_->statusBarHidden = hidden;
    }
    // Bars placed below the status bar move.
    for (auto& w : UIWindow::windows()) {
        markForLayout(*w);
        // Hidden windows are only marked; visible ones are laid out at once.
        if (!w->isHidden()) w->layoutIfNeeded();
    }
}

UIStatusBarStyle UIApplication::statusBarStyle() const {
    std::lock_guard lock(state_->mutex);
    return state_->statusBarStyle;
}

void UIApplication::setStatusBarStyle(UIStatusBarStyle style, bool) {
    std::lock_guard lock(state_->mutex);
    state_->statusBarStyle = style;
}

CGRect UIApplication::statusBarFrame() const {
    if (isStatusBarHidden()) return CGRectZero;
    return CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, kStatusBarHeight);
}

// ---- Notifications

std::shared_ptr<UIUserNotificationSettings> UIUserNotificationSettings::settingsForTypes(UIUserNotificationType types,
                                                                                       std::vector<std::string> categories) {
    return std::make_shared<UIUserNotificationSettings>(types, std::move(categories));
}

void UIApplication::registerUserNotificationSettings(const std::shared_ptr<UIUserNotificationSettings>& settings) {
    if (!settings) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->notificationSettings = settings;
    }
    // The settings are captured, so the delegate hears the ones given in this call even if another
    // registration replaces them before delivery.
    deliver([settings](UIApplication& app) {
        if (auto d = app.delegate_) d->applicationDidRegisterUserNotificationSettings(app, *settings);
    });
}

std::shared_ptr<UIUserNotificationSettings> UIApplication::currentUserNotificationSettings() const {
    std::lock_guard lock(state_->mutex);
    return state_->notificationSettings;
}

void UIApplication::registerForRemoteNotifications() {
    std::variant<NSData, NSError> outcome;
    {
        std::lock_guard lock(state_->mutex);
        // The outcome is copied at the time of the call, so changing it afterwards affects later
        // registrations and not the one already queued. With a token the registered flag is set
        // here, before the delegate hears of it; with an error the flag keeps its earlier value.
        outcome = state_->registrationOutcome;
        if (std::holds_alternative<NSData>(outcome)) state_->registeredForRemote = true;
    }
    deliver([outcome](UIApplication& app) {
        auto d = app.delegate_;
        if (!d) return;
        if (auto* token = std::get_if<NSData>(&outcome)) d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, *token);
        else d->applicationDidFailToRegisterForRemoteNotificationsWithError(app, std::get<NSError>(outcome));
    });
}

void UIApplication::unregisterForRemoteNotifications() {
    std::lock_guard lock(state_->mutex);
    state_->registeredForRemote = false;
}

bool UIApplication::isRegisteredForRemoteNotifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->registeredForRemote;
}

void UIApplication::setRemoteNotificationRegistrationOutcome(NSData token) {
    std::lock_guard lock(state_->mutex);
    state_->registrationOutcome = std::move(token);
}

void UIApplication::setRemoteNotificationRegistrationOutcome(NSError error) {
    std::lock_guard lock(state_->mutex);
    state_->registrationOutcome = std::move(error);
}

void UIApplication::scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification) {
    if (!notification) return;
    std::lock_guard lock(state_->mutex);
    state_->scheduled.push_back(notification);
}

void UIApplication::cancelLocalNotification(const std::shared_ptr<UILocalNotification>& notification) {
    std::lock_guard lock(state_->mutex);
    // Compares pointers, not contents: an equal but separate notification stays scheduled, while
    // one object scheduled twice loses both entries.
    std::erase(state_->scheduled, notification);
}

void UIApplication::cancelAllLocalNotifications() {
    std::lock_guard lock(state_->mutex);
    state_->scheduled.clear();
}

std::vector<std::shared_ptr<UILocalNotification>> UIApplication::scheduledLocalNotifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduled;
}

// ---- URLs

bool UIApplication::canOpenURL(const NSURL& url) const {
    // The scheme must match an entry exactly: "tel" is accepted, "file" is not.
    return std::find(std::begin(kOpenableSchemes), std::end(kOpenableSchemes), url.scheme()) != std::end(kOpenableSchemes);
}

bool UIApplication::openURL(const NSURL& url) {
    if (!canOpenURL(url)) return false;
    ZDLogInfo("Opening {} outside the application", url.absoluteString());
    std::lock_guard lock(state_->mutex);
    // Opening means recording: the URL is logged and kept for openedURLs(), and refused URLs never
    // get this far.
    state_->opened.push_back(url);
    return true;
}

std::vector<NSURL> UIApplication::openedURLs() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}

// ---- Background tasks

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    UIBackgroundTaskIdentifier id;
    bool inBackground;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextTask++;
        state_->tasks.push_back({id, std::move(handler)});
        inBackground = state_->appState == UIApplicationState::Background;
    }
    // Called after the lock is released, as scheduleExpiry() takes it itself. A task begun outside
    // the background needs no timer yet; sendToBackground() sets one if tasks are still running
    // then.
    if (inBackground) scheduleExpiry();
    return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    std::lock_guard lock(state_->mutex);
    // An unknown, invalid or already ended identifier matches nothing, so ending a task twice does
    // no harm.
    std::erase_if(state_->tasks, [&](const State::Task& t) { return t.identifier == identifier; });
}

std::size_t UIApplication::runningBackgroundTaskCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

double UIApplication::backgroundTimeRemaining() const {
    std::lock_guard lock(state_->mutex);
    if (state_->appState != UIApplicationState::Background || !state_->backgroundSince)
        return std::numeric_limits<double>::infinity();
    double elapsed = Clock::current().monotonicNow() - *state_->backgroundSince;
    // With an allowance of 180 seconds, a stay that began at 100 leaves 150 at time 130, and at
    // time 300 the result is held at 0 rather than going to -20.
    return std::max(0.0, kBackgroundTimeAllowance - elapsed);
}

// Sets the one timer for the current stay. The delay is what is left of the allowance, not a fresh
// one: if the stay began at 1000 and the first task at 1050, the timer is set for 130 seconds, and
// for 0 once the allowance is used up.
void UIApplication::scheduleExpiry() {
    double remaining;
    std::uint64_t epoch;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->expiryScheduled || !state_->backgroundSince) return;
        state_->expiryScheduled = true;
        epoch = state_->backgroundEpoch;
        double elapsed = Clock::current().monotonicNow() - *state_->backgroundSince;
        remaining = std::max(0.0, kBackgroundTimeAllowance - elapsed);
    }
    auto self = std::static_pointer_cast<UIApplication>(shared_from_this());
    DispatchQueue::main()->after(remaining, [self, epoch] {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(self->state_->mutex);
            // The timer cannot be cancelled, so an outdated one has to recognise itself. If it was
            // set in epoch 1 and the application went to the foreground (2) and back (3), it stops
            // here and leaves expiryScheduled alone, as that flag now belongs to the new stay.
            if (self->state_->backgroundEpoch != epoch || self->state_->appState != UIApplicationState::Background) return;
            self->state_->expiryScheduled = false;
            // Handlers are copied and run after the lock is released, because a handler normally
            // calls endBackgroundTask(), which locks the mutex and changes this list. Tasks stay
            // listed until they are ended.
            for (auto& t : self->state_->tasks) handlers.push_back(t.expiration);
        }
        // The time is over: every task still running hears it.
        for (auto& h : handlers)
            if (h) h();
    });
}

// ---- The system's side

void UIApplication::post(std::string_view name) {
    NSNotificationCenter::defaultCenter().postNotificationName(name, shared_from_this());
}

// Common path of the system-side events. The closure holds a strong reference, which keeps the
// application alive until the event has run.
void UIApplication::deliver(std::function<void(UIApplication&)> event) {
    auto self = std::static_pointer_cast<UIApplication>(shared_from_this());
    DispatchQueue::main()->async([self, event = std::move(event)] {
        {
            std::lock_guard lock(self->state_->mutex);
            // Checked on delivery, not on queuing, so events that were already waiting when the
            // application terminated are dropped as well.
            if (self->state_->terminated) return;
        }
        event(*self);
    });
}

bool UIApplication::isLaunched() const {
    std::lock_guard lock(state_->mutex);
    return state_->launched;
}

bool UIApplication::isTerminated() const {
    std::lock_guard lock(state_->mutex);
    return state_->terminated;
}

void UIApplication::launch(std::shared_ptr<UIApplicationDelegate> delegate, std::optional<ValueDictionary> launchOptions) {
    {
        std::lock_guard lock(state_->mutex);
        // The check comes before the delegate is replaced, so a second launch leaves the first
        // delegate and the state untouched.
        if (state_->launched) NSException::raise(NSInternalInconsistencyException, "the application was launched already");
        state_->launched = true;
        // Changes from the initial Active at once, ahead of the queued events. Without it
        // bringToForeground() would find the application active already and skip didBecomeActive.
        state_->appState = UIApplicationState::Inactive;
    }
    delegate_ = std::move(delegate);
    deliver([launchOptions](UIApplication& app) {
        auto d = app.delegate_;
        if (d) {
            // The delegate's return values are not used; the launch goes on whatever they are.
            d->applicationWillFinishLaunchingWithOptions(app, launchOptions);
            d->applicationDidFinishLaunchingWithOptions(app, launchOptions);
        }
        app.post(UIApplicationDidFinishLaunchingNotification);
    });
    // Relies on the main queue keeping its order, so that becoming active follows the launch
    // events queued above.
    bringToForeground();
}

// Walks from Active through Inactive to Background. An inactive application starts at the second
// step, and one already in the background does nothing, so its allowance does not start again.
void UIApplication::sendToBackground() {
    deliver([](UIApplication& app) {
        auto d = app.delegate_;
        if (app.applicationState() == UIApplicationState::Active) {
            if (d) d->applicationWillResignActive(app);
            app.post(UIApplicationWillResignActiveNotification);
            // Locked only after the delegate and observers were told: they still see Active, and
            // may query the application without deadlock.
            std::lock_guard lock(app.state_->mutex);
            app.state_->appState = UIApplicationState::Inactive;
        }
        if (app.applicationState() == UIApplicationState::Inactive) {
            {
                std::lock_guard lock(app.state_->mutex);
                app.state_->appState = UIApplicationState::Background;
                app.state_->backgroundSince = Clock::current().monotonicNow();
                // A timer from an earlier stay may have left this set; clearing it lets the new
                // stay have its own timer.
                app.state_->expiryScheduled = false;
                ++app.state_->backgroundEpoch;
            }
            if (d) d->applicationDidEnterBackground(app);
            app.post(UIApplicationDidEnterBackgroundNotification);
            // A task begun in the callbacks above has already set the timer, as the state was
            // Background by then; this call then returns early. It serves tasks begun before the
            // background was entered.
            if (app.runningBackgroundTaskCount() > 0) app.scheduleExpiry();
        }
    });
}

// Walks from Background through Inactive to Active. After a launch the state is already Inactive,
// so only the second step runs and willEnterForeground is not sent.
void UIApplication::bringToForeground() {
    deliver([](UIApplication& app) {
        auto d = app.delegate_;
        if (app.applicationState() == UIApplicationState::Background) {
            {
                std::lock_guard lock(app.state_->mutex);
                app.state_->appState = UIApplicationState::Inactive;
                app.state_->backgroundSince.reset();
                // Makes a timer still pending for the stay that ends here outdated.
                ++app.state_->backgroundEpoch;
            }
            if (d) d->applicationWillEnterForeground(app);
            app.post(UIApplicationWillEnterForegroundNotification);
        }
        if (app.applicationState() == UIApplicationState::Inactive) {
            {
                std::lock_guard lock(app.state_->mutex);
                app.state_->appState = UIApplicationState::Active;
            }
            if (d) d->applicationDidBecomeActive(app);
            app.post(UIApplicationDidBecomeActiveNotification);
        }
    });
}

void UIApplication::terminate() {
    deliver([](UIApplication& app) {
        auto d = app.delegate_;
        if (app.applicationState() == UIApplicationState::Active) {
            if (d) d->applicationWillResignActive(app);
            app.post(UIApplicationWillResignActiveNotification);
            std::lock_guard lock(app.state_->mutex);
            app.state_->appState = UIApplicationState::Inactive;
        }
        if (d) d->applicationWillTerminate(app);
        app.post(UIApplicationWillTerminateNotification);
        bool running;
        {
            std::lock_guard lock(app.state_->mutex);
            // Set after the delegate and observers have heard of the termination; from here on
            // deliver() drops what follows, including a second terminate().
            app.state_->terminated = true;
            running = app.state_->loopRunning;
        }
        // Stops only the loop UIApplicationMain started; a caller that drives the main run loop in
        // another way keeps it running.
        if (running) RunLoop::main().stop();
    });
}

void UIApplication::receiveMemoryWarning() {
    deliver([](UIApplication& app) {
        if (auto d = app.delegate_) d->applicationDidReceiveMemoryWarning(app);
        // Buffers are released after the delegate's turn and before the observers and each
        // window's root view controller get theirs.
        pixelbuffers::releaseAll();
        app.post(UIApplicationDidReceiveMemoryWarningNotification);
        for (auto& w : UIWindow::windows())
            if (auto root = w->rootViewController()) root->deliverMemoryWarning();
    });
}

void UIApplication::receiveRemoteNotification(ValueDictionary userInfo) {
    deliver([userInfo = std::move(userInfo)](UIApplication& app) {
        if (auto d = app.delegate_) d->applicationDidReceiveRemoteNotification(app, userInfo);
    });
}

void UIApplication::receiveLocalNotification(std::shared_ptr<UILocalNotification> notification) {
    if (!notification) return;
    deliver([notification = std::move(notification)](UIApplication& app) {
        if (auto d = app.delegate_) d->applicationDidReceiveLocalNotification(app, notification);
    });
}

void UIApplication::openURLFromSystem(NSURL url, std::optional<std::string> sourceApplication, Value annotation,
                                      std::function<void(bool)> answer) {
    deliver([url = std::move(url), sourceApplication = std::move(sourceApplication), annotation = std::move(annotation),
             answer = std::move(answer)](UIApplication& app) {
        bool handled = false;
        if (auto d = app.delegate_) handled = d->applicationOpenURL(app, url, sourceApplication, annotation);
        // The answer is false without a delegate. It is given on the main queue, and not at all if
        // the application terminated before delivery.
        if (answer) answer(handled);
    });
}

// The cast gives null when there is no delegate or it is not a UIResponder, and the chain then
// ends at the application.
std::shared_ptr<UIResponder> UIApplication::nextResponder() const { return std::dynamic_pointer_cast<UIResponder>(delegate_); }

// ---- The application loop

int UIApplicationMain(int, char**, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate) {
    auto app = UIApplication::sharedApplication();
    app->launch(makeDelegate ? makeDelegate() : nullptr);
    // Clears a request left from an earlier run before the handlers are installed.
    gStopRequested = 0;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // Signal handlers may not touch the run loop: a timer looks for their request.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [weakPoll = std::weak_ptr<std::function<void()>>(poll), app] {
        if (gStopRequested) {
            // Cleared before terminating, so one signal queues one termination.
            gStopRequested = 0;
            app->terminate();
        }
        // The function refers to itself through a weak pointer, because a strong one stored inside
        // it would form a cycle and never be freed. The local poll keeps it alive while the loop
        // runs; it queues itself every 0.2 seconds until the application has terminated.
        auto again = weakPoll.lock();
        if (again && !app->isTerminated()) DispatchQueue::main()->after(0.2, *again);
    };
    DispatchQueue::main()->async(*poll);
    {
        std::lock_guard lock(app->state_->mutex);
        app->state_->loopRunning = true;
    }
    RunLoop::main().run();
    {
        std::lock_guard lock(app->state_->mutex);
        app->state_->loopRunning = false;
    }
    // With the loop gone nobody reads the flag, so the default handling returns and a later signal
    // ends the process again.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}
