// The application delegate's answers to the platform's lifecycle callbacks.
#include "analytics/EventsTracker.h"
#include "app/AppDelegate.h"

#include "auth/AuthManager.h"
#include "clients/SocialAppEvents.h"
#include "settings/UserLocaleManager.h"
#include "app/AppNavigator.h"
#include "app/SynchronizationRunner.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "clients/AttributionClient.h"
#include "dispatch/NSThread.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClient.h"
#include "ui/Categories/UIView+Extensions.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIVisualEffectView.h"
#include "uikit/UIWindow.h"
#include "util/Timewatch.h"

void AppDelegate::applicationWillResignActive(UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(UIApplication& application) {
    application.setApplicationIconBadgeNumber(0);
    runSynchronization();
    { Timewatch watch("applicationDidBecomeActive"); }
    // While the welcome pages of a first start are up there is no window, and this call does
    // nothing; welcomeCompleted calls it again once the window exists.
    showReminders();
    registerForNotifications();
    auto tracker = EventsTracker::sharedTracker();
    tracker->sendEvent(EventsTracker::Event::AppComeBack, std::nullopt, EventsTracker::Analytics::Zendarox);
    auto defaults = UserDefaults::sharedDefaults();
    auto& attribution = AttributionClient::sharedClient();
    // The stored flag separates the first activation from later ones. The first sets it and sends
    // AppInstalled, so the event is not repeated while the flag stays stored. Later ones mark the
    // user as existing, before the activation is reported.
    if (!defaults->applicationInstalled()) {
        defaults->setApplicationInstalled(true);
        tracker->sendEvent(EventsTracker::Event::AppInstalled, std::nullopt, EventsTracker::Analytics::Zendarox);
    } else {
        attribution.setExistingUser(true);
    }
    attribution.reportActivation();
    SocialAppEvents::activateApp();
}

void AppDelegate::showReminders() {
    // The reminders are presented from the root controller, so without a window or a root there is
    // nothing to show them on.
    auto root = window_ ? window_->rootViewController() : nullptr;
    if (!root) return;
    auto auth = AuthManager::sharedManager();
    auth->remindAboutAuthorization(
        root, {{std::string(AuthManagerTransitionTypeKey), Value(std::string(AuthManagerDissolveTransitionType))}}, nullptr);
    auth->remindAboutObsoleteMobileAuthorization(root, {}, nullptr);
    UserLocaleManager::sharedManager()->proposeUserRegion(*root, {});
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) {
    // The application switcher's picture of a screen that shows card data is taken blurred.
    auto top = AppNavigator::instance()->topViewController();
    if (top && snapshotDistortion(*top) == BlurDistortionStyle && window_) {
        auto cover = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyle::Light));
        // The cover takes the whole screen, and its tag is how applicationWillEnterForeground
        // finds it again.
        cover->setFrame(UIScreen::mainScreen()->bounds());
        cover->setTag(kPrivacyCoverTag);
        window_->addSubview(cover);
    }
    // The queue and the context are saved here as well as in applicationWillTerminate, because the
    // platform can end a suspended application without calling that method.
    HTTPClient::instance()->persistRequestsQueue();
    saveContext(managedObjectContext(NSThread::currentThread()));
}

void AppDelegate::applicationWillEnterForeground(UIApplication&) {
    if (!window_) return;
    // Loading spinners carry the same tag deeper in the tree: the cover is the blur view on the window itself.
    for (auto& subview : window_->subviews())
        if (subview->tag() == kPrivacyCoverTag && std::dynamic_pointer_cast<UIVisualEffectView>(subview)) {
            // Leaving at once matters: the removal may change the list being walked.
            subview->removeFromSuperview();
            return;
        }
}

void AppDelegate::applicationWillTerminate(UIApplication&) {
    HTTPClient::instance()->persistRequestsQueue();
    saveContext(managedObjectContext(NSThread::currentThread()));
    runner_->removeObservers();
    // The cast to void gives the address of the complete object, whichever base class the pointer
    // comes from, so the value can serve as one observer key.
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

bool AppDelegate::tabBarControllerShouldSelectViewController(UITabBarController& tabBarController,
                                                             const std::shared_ptr<UIViewController>& viewController) {
    if (!viewController) return true;
    auto scrollView = firstScrollView(*viewController->view());
    // Only a tap on the tab already selected scrolls, and it answers false because there is
    // nothing to switch to. Another tab, or a screen without a scroll view, is selected as usual.
    if (scrollView && tabBarController.selectedViewController() == viewController) {
        // Making the one-point square at the origin visible brings the content back to its top
        // left corner.
        scrollView->scrollRectToVisible(CGRectMake(0, 0, 1, 1), true);
        return false;
    }
    return true;
}
