/*
 * Runs a phone sign-in in two steps over one shared state: the entered number, its country and the
 * typed code. Each step checks the network on the caller's thread, then queues its back-end calls
 * on phoneQueue_, where runCall turns a throw into an NSError. A failure goes through
 * finishWithError, which picks the alert; success returns through the main queue. The screens
 * write the fields while queued operations read them, so the number, the country and the code are
 * reached under mutex_. sendPhoneNumber has to succeed before sendPhoneMessage has a code to
 * confirm.
 */
#include "auth/PhoneAuthetificator.h"

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "auth/Country.h"
#include "auth/PhoneNumberFormatting.h"
#include "auth/SignInFollowUp.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/Log.h"
#include "net/Reachability.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIViewController.h"
#include "util/String+Extensions.h"

using Status = AuthManager::PhoneAuthetificator::Status;
using Format = AuthManager::PhoneAuthetificator::Format;

namespace {

// What a back-end call threw, as an error: the service's own, or a generic one for anything else.
template <class F>
std::optional<NSError> runCall(F&& call) {
    // The first throw leaves the whole lambda, so calls placed after it in the same lambda are
    // skipped: without an anonymous token no number or code is sent. An empty result means that
    // every call in it went through.
    try {
        call();
        return std::nullopt;
    } catch (const NSErrorException& exception) {
        return exception.error();
    } catch (const std::exception& exception) {
        // The domain differs from ServiceErrorDomain, so finishWithError shows such an error as
        // "Service unavailable" whatever its code is.
        return NSError(std::string(AuthErrorDomain), 100, exception.what());
    }
}

// The handler hangs on the alert's only button, so a step reports its status when the user taps,
// not when the alert appears.
void presentAlert(const std::shared_ptr<UIViewController>& controller, const std::string& title,
                  const std::string& message, const std::string& button, std::function<void()> handler) {
    auto alert = UIAlertController::alertControllerWithTitle(title, message, UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(button, UIAlertActionStyle::Cancel,
                                                    [handler = std::move(handler)](UIAlertAction&) {
                                                        if (handler) handler();
                                                    }));
    if (controller) controller->presentViewController(alert, true);
}

}  // namespace

// The first listed country is the default until a screen sets another. With an empty list the
// country stays null, which is why its readers test it before use.
AuthManager::PhoneAuthetificator::PhoneAuthetificator() : phoneQueue_(std::make_shared<NSOperationQueue>()) {
    const auto& list = Country::List();
    if (!list.empty()) userCountry_ = list.front();
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later set. The
// mutex is not recursive: a method that calls this getter, as phoneNumber does, must not hold
// mutex_ itself.
std::string AuthManager::PhoneAuthetificator::regionalPhoneNumber() const {
    std::lock_guard lock(mutex_);
    return regionalPhoneNumber_;
}

void AuthManager::PhoneAuthetificator::setRegionalPhoneNumber(std::string number) {
    std::lock_guard lock(mutex_);
    regionalPhoneNumber_ = std::move(number);
}

std::shared_ptr<Country> AuthManager::PhoneAuthetificator::userCountry() const {
    std::lock_guard lock(mutex_);
    return userCountry_;
}

void AuthManager::PhoneAuthetificator::setUserCountry(std::shared_ptr<Country> country) {
    std::lock_guard lock(mutex_);
    userCountry_ = std::move(country);
}

std::string AuthManager::PhoneAuthetificator::confirmationCode() const {
    std::lock_guard lock(mutex_);
    return confirmationCode_;
}

void AuthManager::PhoneAuthetificator::setConfirmationCode(std::string code) {
    std::lock_guard lock(mutex_);
    confirmationCode_ = std::move(code);
}

// Takes no lock of its own beyond the one in userCountry(). Without a country the region code is
// empty, and an empty region has no dialling code to lay the number out by.
std::string AuthManager::PhoneAuthetificator::formatPhoneNumber(const std::string& number) const {
    auto country = userCountry();
    return formatNationalPhoneNumber(number, country ? country->countryCode() : std::string());
}

// Builds the form from the country's prefix and the text as entered. With prefix 1 and "(201)
// 555-0123", RegionalDigits gives "2015550123" and InternationalDigits "12015550123", the form
// both back-end calls take. InternationalFormatted puts "+1" directly before the formatted text,
// without a space of its own. Country and number are read under two separate locks, so they are
// not one snapshot.
std::string AuthManager::PhoneAuthetificator::phoneNumber(Format format) const {
    auto country = userCountry();
    const std::string prefix = std::to_string(country ? country->phoneIntlPrefix() : 0);
    const std::string regional = regionalPhoneNumber();
    switch (format) {
        case Format::RegionalDigits: return digitsString(regional);
        case Format::RegionalFormatted: return formatPhoneNumber(regional);
        case Format::InternationalDigits: return prefix + digitsString(regional);
        case Format::InternationalFormatted: return "+" + prefix + formatPhoneNumber(regional);
    }
    // Reached only by a value outside the four enumerators, since each case returns.
    return {};
}

// Keeps the first four characters, so "12015550123" becomes "1201…". A text of four or fewer would
// be shown whole by that rule, so it gives the ellipsis alone. The cut counts bytes, which suits
// the ASCII digits it is given.
std::string AuthManager::PhoneAuthetificator::maskedPhone(const std::string& digits) {
    if (digits.size() <= 4) return "…";
    return digits.substr(0, 4) + "…";
}

bool AuthManager::PhoneAuthetificator::networkReachable() const {
    auto reachability = Reachability::reachabilityForInternetConnection();
    if (!reachability) {
        // Going on is the milder guess: if the network is down after all, the back-end call fails
        // and finishWithError reports it, while a wrong "offline" would block the sign-in
        // altogether.
        ZDLogError("Unable to determine network reachability for authorization, assuming reachable");
        return true;
    }
    return reachability->isReachable();
}

void AuthManager::PhoneAuthetificator::presentOfflineAlert(const std::shared_ptr<UIViewController>& controller,
                                                           StatusBlock doneBlock) {
    NSOperationQueue::mainQueue()->addOperationWithBlock([controller, doneBlock = std::move(doneBlock)] {
        presentAlert(controller, localized("Connection failure"), localized("Disable airmode prompt"),
                     localized("Ok"), [doneBlock] {
                         if (doneBlock) doneBlock(Status::NetworkFailure);
                     });
    });
}

void AuthManager::PhoneAuthetificator::sendPhoneNumber(const std::shared_ptr<UIViewController>& controller,
                                                       StatusBlock doneBlock) {
    if (!networkReachable()) {
        EventsTracker::sharedTracker()->sendTagErrorScreen("Подтверждение номера", "Авторизация", "Ввод номера",
                                                          "Ошибка сети");
        presentOfflineAlert(controller, std::move(doneBlock));
        return;
    }
    // The operation holds this reference, so the authenticator outlives a screen that is closed
    // during the call. It requires the object to be owned by a shared_ptr.
    auto self = shared_from_this();
    phoneQueue_->addOperationWithBlock([self, controller, doneBlock = std::move(doneBlock)] {
        auto manager = ServiceManager::sharedManager();
        std::shared_ptr<ServiceManager::AuthenticatePhoneResult> reply;
        auto error = runCall([&] {
            manager->requestAnonymousToken();
            // Read when the operation runs, not when the step was started, so a number changed in
            // between is the one that is sent.
            const std::string number = self->phoneNumber(Format::InternationalDigits);
            ZDLogInfo("Requesting an SMS code for {}", maskedPhone(number));
            reply = manager->authenticatePhone(number);
        });
        if (error) {
            EventsTracker::sharedTracker()->sendTagErrorScreen("Подтверждение кода", "Авторизация", "Ввод номера",
                                                              "Ошибка подтверждения");
            self->finishWithError(*error, controller, doneBlock);
            return;
        }
        // Stored before the main-queue block is added, so the length is in place when the done
        // block runs. A missing reply counts as length 0.
        self->setConfirmationCodeLength(reply ? reply->smsCodeLength : 0);
        NSOperationQueue::mainQueue()->addOperationWithBlock([doneBlock] {
            if (doneBlock) doneBlock(Status::Authorized);
        });
    });
}

void AuthManager::PhoneAuthetificator::sendPhoneMessage(const std::shared_ptr<UIViewController>& controller,
                                                        StatusBlock doneBlock) {
    if (!networkReachable()) {
        EventsTracker::sharedTracker()->sendTagErrorScreen("Подтверждение номера", "Авторизация", "Ввод кода",
                                                          "Ошибка сети");
        presentOfflineAlert(controller, std::move(doneBlock));
        return;
    }
    auto self = shared_from_this();
    phoneQueue_->addOperationWithBlock([self, controller, doneBlock = std::move(doneBlock)] {
        auto manager = ServiceManager::sharedManager();
        // Declared outside the lambda because the success alert shows the number that was actually
        // confirmed, even if the field changes meanwhile.
        std::string number;
        auto error = runCall([&] {
            manager->requestAnonymousToken();
            number = self->phoneNumber(Format::InternationalDigits);
            auto country = self->userCountry();
            manager->confirmPhone(number, country ? country->countryCode() : std::string(), self->confirmationCode());
        });
        if (error) {
            EventsTracker::sharedTracker()->sendTagErrorScreen("Подтверждение номера", "Авторизация", "Ввод кода",
                                                              "Ошибка подтверждения");
            self->finishWithError(*error, controller, doneBlock);
            return;
        }
        UserDefaults::sharedDefaults()->setAuthFlushed(false);
        // Runs here because its calls block and must stay off the main thread. It logs its
        // failures instead of passing them on, so a confirmed sign-in still reaches the success
        // alert, which waits until the cards and the device record have been tried.
        completeSignedIn();
        EventsTracker::sharedTracker()->sendTagEventAction("Авторизация", "Успешная авторизация", "ОК");
        // Unlike step 1, success is announced first, and Authorized follows only when the user
        // closes the alert. The number goes in as bare international digits, such as 12015550123.
        NSOperationQueue::mainQueue()->addOperationWithBlock([controller, doneBlock, number] {
            presentAlert(controller, localized("User has logged in"),
                         replaced(localized("Mobile authentification finished"), "[phone]", number), localized("Ok"),
                         [doneBlock] {
                             if (doneBlock) doneBlock(Status::Authorized);
                         });
        });
    });
}

void AuthManager::PhoneAuthetificator::finishWithError(const NSError& error,
                                                       const std::shared_ptr<UIViewController>& controller,
                                                       StatusBlock doneBlock) {
    auto self = shared_from_this();
    // The error is captured by value: the caller's copy is a local of the queued operation and may
    // be gone when this block runs.
    NSOperationQueue::mainQueue()->addOperationWithBlock([self, error, controller, doneBlock = std::move(doneBlock)] {
        auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt,
                                                                 UIAlertControllerStyle::Alert);
        // The action copies doneBlock and status, because the tap comes after this block and its
        // locals have ended. Only the outer helper, used up within the block, may capture by
        // reference.
        auto button = [&](const char* key, UIAlertActionStyle style, Status status) {
            alert->addAction(UIAlertAction::actionWithTitle(localized(key), style, [doneBlock, status](UIAlertAction&) {
                if (doneBlock) doneBlock(status);
            }));
        };
        // Codes have a meaning only within their domain, so the domain is tested together with
        // each code; an error from elsewhere with an equal number falls to the last branch.
        const bool service = error.domain == ServiceErrorDomain;
        if (service && error.code == ServiceRateLimitExceeded) {
            std::string limit;
            auto it = error.userInfo.find(ServiceRateLimitResetKey);
            // A missing or non-string reset value leaves limit empty, and the placeholder is then
            // replaced by nothing rather than shown.
            if (it != error.userInfo.end() && it->second.isString()) limit = *it->second.stringPtr();
            alert->setTitle(localized("Confirmation not completed"));
            alert->setMessage(replaced(localized("SMS rate limit exceeded template"), "[limit]", limit));
            button("Ok", UIAlertActionStyle::Cancel, Status::LimitExceeded);
        } else if (service && error.code == ServiceUserDataFailure) {
            alert->setTitle(localized("Confirmation not completed"));
            alert->setMessage(localized("Phone number not accepted"));
            button("Ok", UIAlertActionStyle::Cancel, Status::PhoneFailure);
        } else if (service && error.code == ServiceMethodBlocked) {
            // The one failure that offers a choice: Close reports PhoneRejected, while the
            // Facebook button reports Redirected and leaves the switch to the done block's owner.
            alert->setTitle(localized("Number was not found"));
            alert->setMessage(replaced(localized("Phone number rejected"), "[phone]",
                                       self->phoneNumber(Format::InternationalFormatted)));
            button("Close", UIAlertActionStyle::Cancel, Status::PhoneRejected);
            button("Facebook login", UIAlertActionStyle::Default, Status::Redirected);
        } else {
            alert->setTitle(localized("Confirmation not completed"));
            alert->setMessage(localized("Service unavailable"));
            button("Ok", UIAlertActionStyle::Cancel, Status::UnknownError);
        }
        if (controller) controller->presentViewController(alert, true);
    });
}
