/*
 * Answers log-ins and graph requests from a shared, mutex-guarded state. Each call is recorded and
 * its answer chosen at once, in the caller's thread: a scripted answer first, then the test
 * user's, else none. The answer is then delivered in a block on the main queue, where a missing
 * one becomes the alert for a log-in and an error for a graph request.
 */
#include "clients/SocialLogin.h"

#include <cstdlib>
#include <mutex>

#include "dispatch/DispatchQueue.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIKitLocalization.h"

namespace {

// An empty login or graph means unscripted, and an empty testTokenMode leaves the choice to the
// environment. A scripted answer is copied, not used up, so it serves every later call until it is
// replaced or reset.
struct LoginState {
    std::mutex mutex;
    std::optional<SocialLoginClient::LoginAnswer> login;
    std::optional<SocialLoginClient::GraphAnswer> graph;
    std::vector<SocialLoginClient::LoginCall> loginCalls;
    std::vector<SocialLoginClient::GraphCall> graphCalls;
    std::optional<bool> testTokenMode;
};

LoginState& loginState() {
    static LoginState s;
    return s;
}

// The fields not set here keep their defaults: a result with a token, not cancelled, and no error.
SocialLoginClient::LoginAnswer testUserLogin() {
    SocialLoginClient::LoginAnswer answer;
    answer.tokenString = std::string(SocialLoginClient::kTestToken);
    answer.userID = std::string(SocialLoginClient::kTestUserID);
    return answer;
}

SocialLoginClient::GraphAnswer testUserProfile() {
    return {Value(ValueDictionary{{"id", Value(std::string(SocialLoginClient::kTestUserID))},
                                  {"name", Value(std::string(SocialLoginClient::kTestUserName))}}),
            std::nullopt};
}

std::shared_ptr<SocialLoginResult> cancelledResult() { return std::make_shared<SocialLoginResult>(true, nullptr); }

// The provider's own screen for a log-in that cannot happen: closing it cancels the log-in. Over the
// presenting screen when it can show one, else the log-in is cancelled at once.
void answerUnavailable(const std::weak_ptr<NSObject>& fromScreen, const SocialLoginManager::Handler& handler) {
    // Null both when the screen has gone since the call and when the object is not a view
    // controller; either way the log-in is cancelled at once.
    auto screen = std::dynamic_pointer_cast<UIViewController>(fromScreen.lock());
    if (screen) {
        auto alert = UIAlertController::alertControllerWithTitle(SocialLoginClient::unavailableTitle(),
                                                                 SocialLoginClient::unavailableMessage(),
                                                                 UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle(SocialLoginClient::unavailableButton(),
                                                        UIAlertActionStyle::Cancel,
                                                        [handler](UIAlertAction&) { handler(cancelledResult(), std::nullopt); }));
        // Over what the screen already presents, as the provider's screen would be.
        auto top = screen;
        while (auto presented = top->presentedViewController()) top = presented;
        top->presentViewController(alert, true);
        // A presenting controller shows that the alert really went up, and its button will then
        // call the handler. Otherwise no button could be pressed, so the handler is called below;
        // returning here keeps it from being called twice.
        if (alert->presentingViewController()) return;
    }
    handler(cancelledResult(), std::nullopt);
}

}  // namespace

void SocialLoginManager::logInWithReadPermissions(std::vector<std::string> permissions,
                                                  const std::shared_ptr<NSObject>& fromScreen, Handler handler) {
    std::optional<SocialLoginClient::LoginAnswer> answer;
    {
        auto& s = loginState();
        std::lock_guard lock(s.mutex);
        // The record holds the screen weakly, so recorded calls do not keep screens alive.
        s.loginCalls.push_back({permissions, fromScreen});
        answer = s.login;
    }
    // Must stay outside the locked block: testTokenMode() takes the same mutex, which is not
    // recursive, so calling it with the lock held would deadlock.
    if (!answer && SocialLoginClient::testTokenMode()) answer = testUserLogin();
    // The queued block does not keep the screen alive either; one that closes before the block
    // runs simply gets no alert.
    std::weak_ptr<NSObject> screen = fromScreen;
    DispatchQueue::main()->async([answer, screen, handler = std::move(handler)] {
        // Without a handler no alert is shown, though the call has been recorded.
        if (!handler) return;
        if (!answer) return answerUnavailable(screen, handler);
        std::shared_ptr<SocialLoginResult> result;
        if (answer->hasResult) {
            std::shared_ptr<SocialAccessToken> token;
            // Cancelled and hasToken are independent, so a script can report a cancelled log-in
            // that carries a token, or a token object without a string.
            if (answer->hasToken) token = std::make_shared<SocialAccessToken>(answer->tokenString, answer->userID);
            result = std::make_shared<SocialLoginResult>(answer->cancelled, token);
        }
        handler(result, answer->error);
    });
}

void SocialGraphRequest::startWithCompletionHandler(Completion completion) {
    std::optional<SocialLoginClient::GraphAnswer> answer;
    {
        auto& s = loginState();
        std::lock_guard lock(s.mutex);
        s.graphCalls.push_back({graphPath_, parameters_});
        answer = s.graph;
    }
    // Only the exact path "me" has a test profile; "/me" or "me/friends" gets the not-configured
    // error unless an answer is scripted.
    if (!answer && SocialLoginClient::testTokenMode() && graphPath_ == "me") answer = testUserProfile();
    // Keeps the request alive until its completion has run, and is passed to it as the connection.
    // The request must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    DispatchQueue::main()->async([self, answer, completion = std::move(completion)] {
        if (!completion) return;
        if (!answer) {
            completion(self, Value(), NSError(std::string(SocialLoginErrorDomain), SocialLoginNotConfiguredError,
                                              "No social-login provider is configured"));
            return;
        }
        completion(self, answer->result, answer->error);
    });
}

std::string SocialLoginClient::unavailableTitle() { return UIKitLocalization::text("Social login"); }
std::string SocialLoginClient::unavailableMessage() {
    return UIKitLocalization::text("Logging in with a social network is not available on this device.");
}
std::string SocialLoginClient::unavailableButton() { return UIKitLocalization::text("OK"); }

void SocialLoginClient::setLoginAnswer(std::optional<LoginAnswer> answer) {
    std::lock_guard lock(loginState().mutex);
    loginState().login = std::move(answer);
}

void SocialLoginClient::setTestTokenMode(std::optional<bool> on) {
    std::lock_guard lock(loginState().mutex);
    loginState().testTokenMode = on;
}

bool SocialLoginClient::testTokenMode() {
    {
        std::lock_guard lock(loginState().mutex);
        // A set value wins in both directions: false switches the mode off even when the
        // environment asks for it.
        if (loginState().testTokenMode) return *loginState().testTokenMode;
    }
    const char* mode = std::getenv("ZENDAROX_SOCIAL_LOGIN");
    // The variable is read anew on each call and must match exactly; "Test-Token" or "1" leaves
    // the mode off.
    return mode && std::string_view(mode) == "test-token";
}

void SocialLoginClient::setGraphAnswer(std::optional<GraphAnswer> answer) {
    std::lock_guard lock(loginState().mutex);
    loginState().graph = std::move(answer);
}

std::vector<SocialLoginClient::LoginCall> SocialLoginClient::loginCalls() {
    std::lock_guard lock(loginState().mutex);
    return loginState().loginCalls;
}

std::vector<SocialLoginClient::GraphCall> SocialLoginClient::graphCalls() {
    std::lock_guard lock(loginState().mutex);
    return loginState().graphCalls;
}

// Forgets scripts and recorded calls together under one lock and hands test-token mode back to the
// environment. Answers already queued were copied and are still delivered.
void SocialLoginClient::reset() {
    std::lock_guard lock(loginState().mutex);
    loginState().login.reset();
    loginState().graph.reset();
    loginState().testTokenMode.reset();
    loginState().loginCalls.clear();
    loginState().graphCalls.clear();
}
