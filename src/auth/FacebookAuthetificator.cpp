/*
 * Runs a Facebook sign-in as a chain of callbacks: log-in, token, profile request, then the
 * back-end sign-in on the private queue. A step that fails ends the chain by handing its error to
 * doneBlock. After the back end has accepted the user, the local state is updated and an alert is
 * shown, whose button delivers the success result.
 */
#include "auth/FacebookAuthetificator.h"

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "auth/SignInFollowUp.h"
#include "clients/SocialLogin.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/NSDate.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIViewController.h"
#include "util/String+Extensions.h"

namespace {

// The two arguments carry the whole outcome: a cancelled result has the flag set, a failure has an
// error, and a success has neither.
std::shared_ptr<AuthManager::LoginResult> facebookResult(bool canceled, std::optional<NSError> error) {
    return std::make_shared<AuthManager::LoginResult>(std::string(AuthManagerFacebookLoginType), canceled,
                                                      std::move(error));
}

}  // namespace

AuthManager::FacebookAuthetificator::FacebookAuthetificator() : queue_(std::make_shared<NSOperationQueue>()) {
    queue_->setName(std::string(kQueueName));
}

void AuthManager::FacebookAuthetificator::startAuthorization(const std::shared_ptr<UIViewController>& controller,
                                                             const Options& /*options*/, DoneBlock doneBlock) {
    // The callbacks hold this pointer, so the authenticator and its queue outlive a caller that
    // lets go of them. The object must already be owned by a shared pointer when this is called.
    auto self = shared_from_this();
    auto loginManager = std::make_shared<SocialLoginManager>();
    loginManager->logInWithReadPermissions(
        {"public_profile", "email"}, controller,
        [self, controller, doneBlock](std::shared_ptr<SocialLoginResult> result, std::optional<NSError> error) {
            if (!result || error || result->isCancelled()) {
                // An error may arrive without a result object, so the flag is read only if there
                // is one and is false otherwise.
                if (doneBlock) doneBlock(facebookResult(result ? result->isCancelled() : false, error));
                return;
            }
            auto token = result->token();
            if (!token) {
                // A log-in that brought no token cannot sign in: reported as a failed log-in.
                if (doneBlock)
                    doneBlock(facebookResult(false, NSError(std::string(AuthErrorDomain), AuthFacebookTokenMissingError,
                                                            "The log-in brought no access token")));
                return;
            }
            // The strings are copied out so that the later steps, which run after this callback
            // has returned, do not depend on the token object.
            const std::string tokenString = token->tokenString().value_or("");
            const std::string userId = token->userID().value_or("");
            auto request = std::make_shared<SocialGraphRequest>("me", ValueDictionary{{"fields", Value("id, name, email")}});
            request->startWithCompletionHandler(
                [self, controller, doneBlock, tokenString, userId](std::shared_ptr<NSObject>, Value reply,
                                                                   std::optional<NSError> graphError) {
                    // authenticateFacebook returns or throws instead of calling back, so its work
                    // would hold up the thread that delivers the profile; the operation moves it
                    // off that thread.
                    self->queue()->addOperationWithBlock([self, controller, doneBlock, tokenString, userId,
                                                          reply = std::move(reply), graphError] {
                        self->completeAuthorization(reply, graphError, tokenString, userId, controller, doneBlock);
                    });
                });
        });
}

// Must run off the main queue, as it does the back-end work in place and only sends the alert to
// the main queue.
void AuthManager::FacebookAuthetificator::completeAuthorization(const Value& reply,
                                                                const std::optional<NSError>& graphError,
                                                                const std::string& token, const std::string& userId,
                                                                const std::shared_ptr<UIViewController>& controller,
                                                                const DoneBlock& doneBlock) {
    auto fail = [&](NSError error) {
        if (doneBlock) doneBlock(facebookResult(false, std::move(error)));
    };
    // The reply's shape decides: graphError is used only when no dictionary came, and a general
    // profile error stands in if there is none.
    if (!reply.isDictionary()) {
        fail(graphError.value_or(NSError(std::string(AuthErrorDomain), AuthFacebookProfileError)));
        return;
    }
    std::string userName;
    // The name is optional. A profile without one still signs in, with an empty name passed to the
    // back end and put into the alert.
    if (reply["name"].isString()) userName = *reply["name"].stringPtr();

    auto manager = ServiceManager::sharedManager();
    try {
        manager->authenticateFacebook(token, userId, userName);
    } catch (const NSErrorException& exception) {
        // An NSError from the back end reaches the caller unchanged, while other standard
        // exceptions are wrapped in the authentication domain with their message. Either way the
        // function returns before the stored state is touched.
        fail(exception.error());
        return;
    } catch (const std::exception& exception) {
        fail(NSError(std::string(AuthErrorDomain), 100, exception.what()));
        return;
    }
    // Written only after the back end has accepted the sign-in, and before completeSignedIn, so
    // the follow-up work already finds the new state.
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setAuthFlushed(false);
    defaults->setFacebookAuthDate(NSDate::now());
    completeSignedIn();
    EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Успешная авторизация", "ОК");
    // Alerts belong on the main queue. The name is captured by value because this block runs after
    // the function may have returned.
    NSOperationQueue::mainQueue()->addOperationWithBlock([controller, doneBlock, userName] {
        auto alert = UIAlertController::alertControllerWithTitle(
            localized("User has logged in"), replaced(localized("Facebook authentification finished"), "[facebook]", userName),
            UIAlertControllerStyle::Alert);
        // The success result waits for the tap on Ok, so whatever doneBlock does next does not
        // compete with the alert on screen.
        alert->addAction(UIAlertAction::actionWithTitle(localized("Ok"), UIAlertActionStyle::Cancel,
                                                        [doneBlock](UIAlertAction&) {
                                                            if (doneBlock) doneBlock(facebookResult(false, std::nullopt));
                                                        }));
        if (controller) controller->presentViewController(alert, true);
    });
}
