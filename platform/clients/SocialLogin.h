#pragma once
// The social-login client: a log-in manager that logs a user in with read permissions from a presenting
// screen and reports an optional result (cancelled flag, access token with its string and user id) and an
// optional error, and graph requests that fetch a path with parameters and report a result and an error.
//
// The stand-in has no provider to ask. What a log-in or a graph request answers may be scripted on
// SocialLoginClient (tests do) and every call is recorded. Unscripted, it answers as a provider whose log-in
// could not happen: it shows its own alert saying so over the presenting screen and reports a cancelled
// log-in when the user closes it (at once when there is no screen to show it on). In test-token mode
// (ZENDAROX_SOCIAL_LOGIN=test-token, or setTestTokenMode) it logs in a fixed test user instead, and the
// graph answers that user's profile. Answers are delivered on the main queue, after the call has returned,
// as the real client does.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

inline constexpr std::string_view SocialLoginErrorDomain = "SocialLoginErrorDomain";
inline constexpr long SocialLoginNotConfiguredError = 1;

class SocialAccessToken : public NSObject {
public:
    SocialAccessToken(std::optional<std::string> tokenString, std::optional<std::string> userID)
        : tokenString_(std::move(tokenString)), userID_(std::move(userID)) {}
    const std::optional<std::string>& tokenString() const { return tokenString_; }
    const std::optional<std::string>& userID() const { return userID_; }

private:
    std::optional<std::string> tokenString_;
    std::optional<std::string> userID_;
};

class SocialLoginResult : public NSObject {
public:
    SocialLoginResult(bool cancelled, std::shared_ptr<SocialAccessToken> token)
        : cancelled_(cancelled), token_(std::move(token)) {}
    bool isCancelled() const { return cancelled_; }
    const std::shared_ptr<SocialAccessToken>& token() const { return token_; }

private:
    bool cancelled_;
    std::shared_ptr<SocialAccessToken> token_;
};

class SocialLoginManager : public NSObject {
public:
    using Handler = std::function<void(std::shared_ptr<SocialLoginResult> result, std::optional<NSError> error)>;
    // Calls the handler once.
    void logInWithReadPermissions(std::vector<std::string> permissions, const std::shared_ptr<NSObject>& fromScreen,
                                  Handler handler);
};

class SocialGraphRequest : public NSObject {
public:
    using Completion =
        std::function<void(std::shared_ptr<NSObject> connection, Value result, std::optional<NSError> error)>;
    SocialGraphRequest(std::string graphPath, ValueDictionary parameters)
        : graphPath_(std::move(graphPath)), parameters_(std::move(parameters)) {}
    const std::string& graphPath() const { return graphPath_; }
    const ValueDictionary& parameters() const { return parameters_; }
    // Calls the completion once.
    void startWithCompletionHandler(Completion completion);

private:
    std::string graphPath_;
    ValueDictionary parameters_;
};

// What the stand-in answers, and what it was asked. Thread-safe.
class SocialLoginClient {
public:
    struct LoginAnswer {
        bool hasResult = true;  // false: the handler gets no result object
        bool cancelled = false;
        bool hasToken = true;
        std::optional<std::string> tokenString;
        std::optional<std::string> userID;
        std::optional<NSError> error;
    };
    struct GraphAnswer {
        Value result;
        std::optional<NSError> error;
    };
    struct LoginCall {
        std::vector<std::string> permissions;
        std::weak_ptr<NSObject> screen;
    };
    struct GraphCall {
        std::string graphPath;
        ValueDictionary parameters;
    };

    // The fixed user of test-token mode.
    static constexpr std::string_view kTestToken = "social-test-token";
    static constexpr std::string_view kTestUserID = "social-test-user";
    static constexpr std::string_view kTestUserName = "Test User";
    // The texts of the alert the stand-in shows for a log-in that cannot happen, in the platform's language
    // (UIKitLocalization).
    static std::string unavailableTitle();
    static std::string unavailableMessage();
    static std::string unavailableButton();

    static void setLoginAnswer(std::optional<LoginAnswer> answer);
    // Switches test-token mode on or off; unset, the environment decides (see above).
    static void setTestTokenMode(std::optional<bool> on);
    static bool testTokenMode();
    static void setGraphAnswer(std::optional<GraphAnswer> answer);
    static std::vector<LoginCall> loginCalls();
    static std::vector<GraphCall> graphCalls();
    static void reset();
};
