#pragma once
// AuthManager: the one entry point of everything about signing in. It presents the sign-in picker, starts the
// Facebook and the phone-and-SMS flows, shows the two sign-in reminders, and answers the signed-in phone
// number and the stored Facebook token. Each flow reports one LoginResult to its caller and, for the phone and
// Facebook flows, in AuthManagerDidFinishAuthorizationNotification. Main thread, except where a flow says
// otherwise (the Facebook flow may report from its own queue).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class TransitionManager;
class UIViewController;

// The type identifier the sign-in screens give themselves; no sign-in reminder comes up over them.
inline constexpr std::string_view AuthViewControllerTypeIdentifier = "AuthViewControllerTypeIdentifier";
// Options: dismiss the sign-in screens before the result is reported (Boolean, true when absent).
inline constexpr std::string_view AuthManagerDismissOnCompletionKey = "AuthManagerDismissOnCompletionKey";
// Options: the transition presenting the sign-in screens (string, cover when absent).
inline constexpr std::string_view AuthManagerTransitionTypeKey = "AuthManagerTransitionTypeKey";
inline constexpr std::string_view AuthManagerCoverTransitionType = "AuthManagerCoverTransitionType";
inline constexpr std::string_view AuthManagerStackedTransitionType = "AuthManagerStackedTransitionType";
inline constexpr std::string_view AuthManagerDissolveTransitionType = "AuthManagerDissolveTransitionType";

// Posted (object: the shared manager) when a phone or Facebook flow starts, and when it has reported.
inline constexpr std::string_view AuthManagerDidStartAuthorizationNotification =
    "AuthManagerDidStartAuthorizationNotification";
inline constexpr std::string_view AuthManagerDidFinishAuthorizationNotification =
    "AuthManagerDidFinishAuthorizationNotification";
// User-info keys: the LoginResult (finish only) and the login type (both).
inline constexpr std::string_view AuthManagerLoginResultKey = "AuthManagerLoginResultKey";
inline constexpr std::string_view AuthManagerLoginTypeKey = "AuthManagerLoginTypeKey";
inline constexpr std::string_view AuthManagerFacebookLoginType = "Facebook";
inline constexpr std::string_view AuthManagerMobileLoginType = "Mobile";

// Errors of the sign-in flows: the phone flow's failures (101 to 105) and a Facebook profile that was no
// dictionary (121) or a Facebook log-in that brought no access token (122).
inline constexpr std::string_view AuthErrorDomain = "AuthErrorDomain";
inline constexpr long AuthFacebookProfileError = 121;
inline constexpr long AuthFacebookTokenMissingError = 122;

class AuthManager : public NSObject {
public:
    class LoginResult : public NSObject {
    public:
        LoginResult(std::string type, bool canceled, std::optional<NSError> error)
            : canceled_(canceled), type_(std::move(type)), error_(std::move(error)) {}
        bool canceled() const { return canceled_; }
        void setCanceled(bool canceled) { canceled_ = canceled; }
        const std::string& type() const { return type_; }
        void setType(std::string type) { type_ = std::move(type); }
        const std::optional<NSError>& error() const { return error_; }
        void setError(std::optional<NSError> error) { error_ = std::move(error); }

    private:
        bool canceled_;
        std::string type_;
        std::optional<NSError> error_;
    };

    class PhoneAuthetificator;     // PhoneAuthetificator.h
    class FacebookAuthetificator;  // FacebookAuthetificator.h

    using Options = ValueDictionary;
    using DoneBlock = std::function<void(std::shared_ptr<LoginResult> result)>;

    static std::shared_ptr<AuthManager> sharedManager();

    // Reminders: the sign-in picker at most every two days for a user with cards who has not signed in; the
    // Facebook offer at most weekly for a user signed in by phone only.
    void remindAboutAuthorization(const std::shared_ptr<UIViewController>& controller, const Options& options = {},
                                  DoneBlock doneBlock = nullptr);
    void remindAboutObsoleteMobileAuthorization(const std::shared_ptr<UIViewController>& controller,
                                                const Options& options = {}, DoneBlock doneBlock = nullptr);

    // The signed-in phone number in international form; the stored digits when they parse as no number.
    std::string phoneNumber() const;
    // The token of the last Facebook sign-in, "" when none.
    std::string facebookToken() const;

    void presentAuthorizationPicker(const std::shared_ptr<UIViewController>& controller, const Options& options = {},
                                    DoneBlock doneBlock = nullptr);
    // Options are accepted and not read. The result may arrive on any thread.
    void authorizeWithFacebook(const std::shared_ptr<UIViewController>& controller, const Options& options,
                               DoneBlock doneBlock);
    void authorizeWithPhone(const std::shared_ptr<UIViewController>& controller, const Options& options = {},
                            DoneBlock doneBlock = nullptr);

    // The transition manager of the last picker or phone presentation (kept alive here).
    std::shared_ptr<TransitionManager> currentTransitionManager() const;

    // The result of a reminder that showed nothing, and of the picker's Later button.
    static std::shared_ptr<LoginResult> notShownResult();

private:
    std::shared_ptr<TransitionManager> transitionManagerWithTransitionType(const std::string& type);
    void holdTransitionManager(const std::shared_ptr<TransitionManager>& manager);
};

// Options readers: a value of another type counts as absent.
std::string authTransitionType(const AuthManager::Options& options);
bool authDismissOnCompletion(const AuthManager::Options& options);
