/*
 * Starts the sign-in flows and decides when to remind the user of them. A reminder first checks
 * its conditions, then leads to the picker or to the Facebook flow. Both flows announce their
 * start, and at the end call the caller's block before posting the finish notification with the
 * same result. The phone flow can turn into the Facebook flow midway, keeping the caller's options
 * and block. The reminder dates live in the user defaults, and the transition manager of the
 * latest presentation is kept on the shared coordinator.
 */
#include "auth/AuthManager.h"

#include "analytics/EventsTracker.h"
#include "app/Segues/TransitionManager.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "auth/AuthPhoneViewController.h"
#include "auth/AuthPickerViewController.h"
#include "auth/FacebookAuthetificator.h"
#include "auth/PhoneAuthetificator.h"
#include "auth/PhoneNumberFormatting.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/UIColor.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/UIAlertController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace {

// The associated-value key under which the coordinator keeps its last transition manager.
constexpr std::string_view kTransitioningDelegateKey = "transitioningDelegateKey";
constexpr double kAuthReminderInterval = 172800;      // two days
constexpr double kFacebookReminderInterval = 604800;  // seven days

}  // namespace

// An option that is absent or not a string means the cover transition.
std::string authTransitionType(const AuthManager::Options& options) {
    auto it = options.find(AuthManagerTransitionTypeKey);
    if (it != options.end() && it->second.isString()) return *it->second.stringPtr();
    return std::string(AuthManagerCoverTransitionType);
}

// Dismissal is the default: only an explicit boolean false leaves the screens up for the caller to
// remove.
bool authDismissOnCompletion(const AuthManager::Options& options) {
    auto it = options.find(AuthManagerDismissOnCompletionKey);
    if (it != options.end() && it->second.isBool()) return *it->second.boolPtr();
    return true;
}

std::shared_ptr<AuthManager> AuthManager::sharedManager() {
    // Created on the first call; the language guarantees that this happens once even when threads
    // race for it.
    static const std::shared_ptr<AuthManager> manager = std::make_shared<AuthManager>();
    return manager;
}

std::shared_ptr<AuthManager::LoginResult> AuthManager::notShownResult() {
    // Carries an empty login type and no error. The flag is true here, while a finished phone flow
    // passes false.
    return std::make_shared<LoginResult>("", true, std::nullopt);
}

// A type that is neither cover nor stacked gives a dissolve. That differs from a missing option,
// which authTransitionType has already turned into cover.
std::shared_ptr<TransitionManager> AuthManager::transitionManagerWithTransitionType(const std::string& type) {
    auto transition = TransitionManager::Transition::Dissolve;
    if (type == AuthManagerCoverTransitionType) transition = TransitionManager::Transition::Cover;
    else if (type == AuthManagerStackedTransitionType) transition = TransitionManager::Transition::Stacked;
    return std::make_shared<TransitionManager>(transition);
}

// UIKit refers to a transitioning delegate weakly, so something has to keep the manager alive
// while its screens are up. There is one slot: the next presentation replaces the manager held
// before.
void AuthManager::holdTransitionManager(const std::shared_ptr<TransitionManager>& manager) {
    setAssociated(kTransitioningDelegateKey, manager);
}

std::shared_ptr<TransitionManager> AuthManager::currentTransitionManager() const {
    return associated<std::shared_ptr<TransitionManager>>(kTransitioningDelegateKey).value_or(nullptr);
}

std::string AuthManager::phoneNumber() const {
    return internationalPhoneNumber(UserDefaults::sharedDefaults()->authPhone());
}

std::string AuthManager::facebookToken() const {
    return UserDefaults::sharedDefaults()->facebookToken().value_or("");
}

// ---- the picker

void AuthManager::presentAuthorizationPicker(const std::shared_ptr<UIViewController>& controller,
                                             const Options& options, DoneBlock doneBlock) {
    if (!controller) return;
    const std::string transitionType = authTransitionType(options);
    const bool dismiss = authDismissOnCompletion(options);

    auto navigation = std::dynamic_pointer_cast<UINavigationController>(
        UIStoryboard::storyboardWithName("Auth")->instantiateViewControllerWithIdentifier("dualAuthReminder"));
    auto picker = navigation ? std::dynamic_pointer_cast<AuthPickerViewController>(navigation->topViewController())
                             : nullptr;
    // One check covers both failures, since a failed navigation cast leaves picker null as well.
    if (!picker) {
        ZDLogError("The Auth storyboard's dualAuthReminder is no navigation controller holding the sign-in picker");
        return;
    }

    // The delegate has to be in place before presentViewController, because UIKit asks it for the
    // animation when the presentation starts.
    auto transition = transitionManagerWithTransitionType(transitionType);
    navigation->setTransitioningDelegate(transition);
    holdTransitionManager(transition);

    // Held weakly, so an open picker does not keep the presenting screen alive. If that screen is
    // gone, or no dismissal is wanted, doneBlock is called directly; otherwise it waits for the
    // end of the dismissal, when the caller can present something new.
    std::weak_ptr<UIViewController> weakPresenting = controller;
    picker->setDoneBlock([dismiss, weakPresenting, doneBlock](std::shared_ptr<LoginResult> result) {
        auto presenting = weakPresenting.lock();
        if (dismiss && presenting) {
            presenting->dismissViewControllerAnimated(true, [doneBlock, result] {
                if (doneBlock) doneBlock(result);
            });
        } else if (doneBlock) {
            doneBlock(result);
        }
    });
    controller->presentViewController(navigation, true, [] {});
}

// ---- the flows

void AuthManager::authorizeWithFacebook(const std::shared_ptr<UIViewController>& controller, const Options& options,
                                        DoneBlock doneBlock) {
    auto self = sharedAs<AuthManager>();
    NSNotificationCenter::defaultCenter().postNotificationName(
        AuthManagerDidStartAuthorizationNotification, self,
        ValueDictionary{{std::string(AuthManagerLoginTypeKey), Value(AuthManagerFacebookLoginType)}});
    auto authenticator = std::make_shared<FacebookAuthetificator>();
    // The caller's block runs before the finish notification, so observers see whatever state that
    // block has set up.
    authenticator->startAuthorization(controller, options, [self, doneBlock](std::shared_ptr<LoginResult> result) {
        if (doneBlock) doneBlock(result);
        NSNotificationCenter::defaultCenter().postNotificationName(
            AuthManagerDidFinishAuthorizationNotification, self,
            ValueDictionary{{std::string(AuthManagerLoginTypeKey), Value(AuthManagerFacebookLoginType)},
                            {std::string(AuthManagerLoginResultKey), Value(result)}});
    });
}

void AuthManager::authorizeWithPhone(const std::shared_ptr<UIViewController>& controller, const Options& options,
                                     DoneBlock doneBlock) {
    auto self = sharedAs<AuthManager>();
    NSNotificationCenter::defaultCenter().postNotificationName(
        AuthManagerDidStartAuthorizationNotification, self,
        ValueDictionary{{std::string(AuthManagerLoginTypeKey), Value(AuthManagerMobileLoginType)}});
    if (!controller) return;

    auto authenticator = std::make_shared<PhoneAuthetificator>();
    auto phoneScreen = std::dynamic_pointer_cast<AuthPhoneViewController>(
        UIStoryboard::storyboardWithName("Auth")->instantiateViewControllerWithIdentifier("phoneAuthNumber"));
    if (!phoneScreen) {
        ZDLogError("The Auth storyboard's phoneAuthNumber is not the phone sign-in screen");
        return;
    }
    // The screen and this method share one authenticator: the screens drive it, and the doneBlock
    // installed below receives its final status.
    phoneScreen->setAuthentificator(authenticator);

    const std::string transitionType = authTransitionType(options);
    const bool dismiss = authDismissOnCompletion(options);

    // The phone screen is the root of a navigation controller, which is what lets the code screen
    // go back to it when the number is rejected.
    auto navigation = std::make_shared<UINavigationController>(phoneScreen);
    auto transition = transitionManagerWithTransitionType(transitionType);
    navigation->setTransitioningDelegate(transition);
    holdTransitionManager(transition);
    controller->presentViewController(navigation, true);

    // The navigation controller is held weakly: it owns the screens that own the authenticator.
    std::weak_ptr<UINavigationController> weakNavigation = navigation;
    authenticator->setDoneBlock([self, dismiss, controller, doneBlock, options,
                                 weakNavigation](PhoneAuthetificator::Status status) {
        using Status = PhoneAuthetificator::Status;
        // The redirect ignores the dismiss option, because the phone screens have to go before the
        // presenting controller can present anything else. No finish is posted for the phone flow
        // here; the Facebook flow posts its own start and finish and calls doneBlock.
        if (status == Status::Redirected) {
            auto startFacebook = [self, controller, options, doneBlock] {
                self->authorizeWithFacebook(controller, options, doneBlock);
            };
            if (auto navigation = weakNavigation.lock()) navigation->dismissViewControllerAnimated(true, startFacebook);
            else startFacebook();
            return;
        }
        // Only the listed failures produce an error: LimitExceeded, for example, becomes code 102
        // in AuthErrorDomain. Authorized falls to the default and leaves the error empty, which is
        // how the caller recognizes success.
        std::optional<NSError> error;
        switch (status) {
            case Status::UnknownError: error = NSError(std::string(AuthErrorDomain), 101); break;
            case Status::LimitExceeded: error = NSError(std::string(AuthErrorDomain), 102); break;
            case Status::PhoneFailure: error = NSError(std::string(AuthErrorDomain), 103); break;
            case Status::NetworkFailure: error = NSError(std::string(AuthErrorDomain), 104); break;
            case Status::PhoneRejected: error = NSError(std::string(AuthErrorDomain), 105); break;
            default: break;
        }
        // Everything is captured by value, since with a dismissal this runs after the animation,
        // when the status callback has long returned.
        auto finish = [self, doneBlock, error] {
            auto result = std::make_shared<LoginResult>(std::string(AuthManagerMobileLoginType), false, error);
            if (doneBlock) doneBlock(result);
            NSNotificationCenter::defaultCenter().postNotificationName(
                AuthManagerDidFinishAuthorizationNotification, self,
                ValueDictionary{{std::string(AuthManagerLoginTypeKey), Value(AuthManagerMobileLoginType)},
                                {std::string(AuthManagerLoginResultKey), Value(result)}});
        };
        if (dismiss) controller->dismissViewControllerAnimated(true, finish);
        else finish();
    });
}

// ---- the reminders

void AuthManager::remindAboutAuthorization(const std::shared_ptr<UIViewController>& controller,
                                           const Options& options, DoneBlock doneBlock) {
    auto defaults = UserDefaults::sharedDefaults();
    // If no date is stored, the distant past stands in, so the interval test below lets the first
    // reminder through.
    const NSDate lastShown = defaults->authReminderDate().value_or(NSDate::distantPast());
    // The null check comes first because later tests dereference the controller. Capturing by
    // reference is fine here, as the lambda is called within this method and not kept.
    auto applies = [&] {
        if (!controller) return false;
        if (managedObjectContext(NSThread::currentThread())->liveCardsCount() < 1) return false;
        if (defaults->authStatus() == AuthorizationStatus::Authorized) return false;
        // 172800 seconds are 48 hours: a reminder shown 47 hours ago (169200) still blocks, one
        // shown 49 hours ago (176400) does not.
        if (NSDate::now().timeIntervalSinceDate(lastShown) < kAuthReminderInterval) return false;
        // The controller must be visible in the key window and present nothing itself, as UIKit
        // does not present properly from a detached controller or one that is already presenting.
        auto view = controller->view();
        auto keyWindow = UIWindow::keyWindow();
        if (!view || !keyWindow || view->window() != keyWindow) return false;
        if (controller->presentedViewController()) return false;
        // Keeps the reminder off the sign-in screens themselves. A controller without an
        // identifier compares unequal and so qualifies.
        return typeIdentifier(*controller) != std::optional<std::string>(std::string(AuthViewControllerTypeIdentifier));
    };
    if (!applies()) {
        if (doneBlock) doneBlock(notShownResult());
        return;
    }
    presentAuthorizationPicker(controller, options, std::move(doneBlock));
    // Stored once the picker has been requested, whatever the user then does in it, so closing it
    // also starts the two days. A refused reminder returns above and leaves the old date alone.
    defaults->setAuthReminderDate(NSDate::now());
}

void AuthManager::remindAboutObsoleteMobileAuthorization(const std::shared_ptr<UIViewController>& controller,
                                                         const Options& options, DoneBlock doneBlock) {
    auto notShown = notShownResult();
    auto defaults = UserDefaults::sharedDefaults();
    const auto type = defaults->authType();
    // Meant for users with a mobile sign-in and no Facebook one; somebody who has both is not
    // asked.
    if (!controller || !type.contains(AuthorizationType::Mobile) || type.contains(AuthorizationType::Facebook)) {
        if (doneBlock) doneBlock(notShown);
        return;
    }
    // A missing date skips the test, so the first reminder is shown. After that 604800 seconds,
    // seven days, must have passed.
    if (auto date = defaults->facebookReminderDate();
        date && NSDate::now().timeIntervalSinceDate(*date) < kFacebookReminderInterval) {
        if (doneBlock) doneBlock(notShown);
        return;
    }
    // Written before the alert appears, so the seven days start with either answer, "Later"
    // included.
    defaults->setFacebookReminderDate(NSDate::now());

    auto alert = UIAlertController::alertControllerWithTitle(
        localized("Warning"), localized("Obsolete phone number authorization warning"), UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(localized("Later"), UIAlertActionStyle::Cancel, nullptr));
    auto self = sharedAs<AuthManager>();
    // The handler keeps the controller alive, since the shadow it puts up must later be removed
    // from the same one.
    alert->addAction(UIAlertAction::actionWithTitle(
        localized("Facebook login"), UIAlertActionStyle::Default, [self, controller, options, doneBlock](UIAlertAction&) {
            presentShadowWithTintColor(*controller, UIColor::blackColor(), true);
            self->authorizeWithFacebook(controller, options, [controller, doneBlock](std::shared_ptr<LoginResult> result) {
                // UI work belongs on the main thread, so the result is passed to the main queue
                // whatever thread it arrives on. The caller's block therefore runs there too,
                // after the removal of the shadow has been started.
                NSOperationQueue::mainQueue()->addOperationWithBlock([controller, doneBlock, result] {
                    dismissShadowAnimated(*controller, true);
                    if (doneBlock) doneBlock(result);
                });
            });
        }));
    controller->presentViewController(alert, true);
}
