// The social-login stand-in: a log-in it cannot perform ends in its own alert and a cancelled result, the
// test-token mode signs in a fixed user, and a scripted answer wins over both.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clients/SocialLogin.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

namespace {

// The test and the completion handler share one of these. The counter starts at 0 and keeps "not
// answered yet" apart from "answered twice", which the result and the error alone could not show.
struct Outcome {
    int calls = 0;
    std::shared_ptr<SocialLoginResult> result;
    std::optional<NSError> error;
};

class SocialLoginTest : public ::testing::Test {
protected:
    // The client is set up through static functions, so a script or mode left by one test would
    // decide the answers in the next.
    void SetUp() override { SocialLoginClient::reset(); }
    void TearDown() override {
        // An environment variable lasts as long as the process, so it has to be unset here or
        // later tests would run in test-token mode.
        SocialLoginClient::reset();
        ::unsetenv("ZENDAROX_SOCIAL_LOGIN");
    }

    // Returns before the answer arrives. The handler holds its own reference to the outcome, so it
    // may run after this helper has returned, and callers pump the main queue and watch the
    // counter.
    std::shared_ptr<Outcome> logIn(const std::shared_ptr<NSObject>& screen) {
        auto outcome = std::make_shared<Outcome>();
        std::make_shared<SocialLoginManager>()->logInWithReadPermissions(
            {"public_profile"}, screen, [outcome](std::shared_ptr<SocialLoginResult> r, std::optional<NSError> e) {
                ++outcome->calls;
                outcome->result = std::move(r);
                outcome->error = std::move(e);
            });
        return outcome;
    }
    // Demands exactly one answer: a second call would make the counter 2 and fail here. A null
    // result does not count as cancelled.
    static bool isCancelled(const Outcome& o) { return o.calls == 1 && o.result && o.result->isCancelled() && !o.error; }
};

TEST_F(SocialLoginTest, AnUnscriptedLogInShowsWhyItCannotHappenAndEndsCancelledWhenClosed) {
    auto screen = std::make_shared<UIViewController>();
    auto window = zdtest::showController(screen);
    auto outcome = logIn(screen);
    EXPECT_EQ(outcome->calls, 0);  // never inside the call
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    auto alert = *zdtest::visibleAlert();
    EXPECT_EQ(alert.title, SocialLoginClient::unavailableTitle());
    EXPECT_EQ(alert.message, SocialLoginClient::unavailableMessage());
    EXPECT_EQ(alert.buttons, std::vector<std::string>{std::string(SocialLoginClient::unavailableButton())});
    // The condition is never true, so this pumps for the whole 0.2 and gives an early answer time
    // to show itself.
    zdtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(outcome->calls, 0);  // the user has not closed it yet

    ASSERT_TRUE(zdtest::tapAlertButton(SocialLoginClient::unavailableButton()));
    // Waits for the first answer only; isCancelled then checks that there was just one.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return outcome->calls > 0; }));
    EXPECT_TRUE(isCancelled(*outcome));
    EXPECT_FALSE(zdtest::visibleAlert().has_value());
    EXPECT_EQ(SocialLoginClient::loginCalls().size(), 1u);
}

TEST_F(SocialLoginTest, WithNowhereToShowItsAlertTheLogInEndsCancelledAtOnce) {
    // No screen, a screen that is not a controller, a controller that is not on screen.
    const std::vector<std::shared_ptr<NSObject>> screens = {nullptr, std::make_shared<NSObject>(),
                                                            std::make_shared<UIViewController>()};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        SCOPED_TRACE(i);
        // There is no alert to tap here, so the answer has to come from pumping alone.
        auto outcome = logIn(screens[i]);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return outcome->calls > 0; }));
        EXPECT_TRUE(isCancelled(*outcome));
        EXPECT_FALSE(zdtest::visibleAlert().has_value());
    }
}

TEST_F(SocialLoginTest, TestTokenModeSignsInTheTestUserAndAScriptWinsOverIt) {
    auto profile = [] {
        // The outer optional tells "no answer yet" from "answered with an empty value". An error
        // is stored as an empty value, which ends the wait and then fails the dictionary check
        // below.
        auto answer = std::make_shared<std::optional<Value>>();
        std::make_shared<SocialGraphRequest>("me", ValueDictionary{})
            ->startWithCompletionHandler([answer](std::shared_ptr<NSObject>, Value v, std::optional<NSError> e) {
                *answer = e ? Value() : std::move(v);
            });
        EXPECT_TRUE(zdtest::runMainUntil([&] { return answer->has_value(); }));
        return answer->value_or(Value());
    };
    for (bool byEnvironment : {false, true}) {
        SCOPED_TRACE(byEnvironment ? "environment" : "setting");
        // Without this reset the setting made in the first pass would still hold in the second,
        // and the environment variable would not be what is tested.
        SocialLoginClient::reset();
        if (byEnvironment) ::setenv("ZENDAROX_SOCIAL_LOGIN", "test-token", 1);
        else SocialLoginClient::setTestTokenMode(true);
        // With no screen a log-in outside this mode ends cancelled, so a token here can only come
        // from the mode.
        auto outcome = logIn(nullptr);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return outcome->calls > 0; }));
        ASSERT_TRUE(outcome->result && outcome->result->token());
        EXPECT_FALSE(outcome->result->isCancelled());
        EXPECT_EQ(outcome->result->token()->tokenString(), std::string(SocialLoginClient::kTestToken));
        EXPECT_EQ(outcome->result->token()->userID(), std::string(SocialLoginClient::kTestUserID));
        auto me = profile();
        ASSERT_TRUE(me.dictionaryPtr());
        EXPECT_EQ(me.dictionaryPtr()->at("name").asString(), std::string(SocialLoginClient::kTestUserName));
        EXPECT_EQ(me.dictionaryPtr()->at("id").asString(), std::string(SocialLoginClient::kTestUserID));
    }
    // The setting overrides the environment, and a scripted answer overrides the mode.
    SocialLoginClient::setTestTokenMode(false);
    // The variable still holds "test-token" from the last pass of the loop, so false shows that
    // the setting won.
    EXPECT_FALSE(SocialLoginClient::testTokenMode());
    // The mode is switched on again so that the scripted failure has something to override.
    SocialLoginClient::setTestTokenMode(true);
    SocialLoginClient::LoginAnswer failed;
    failed.hasResult = false;
    failed.error = NSError("X", 7, "no");
    SocialLoginClient::setLoginAnswer(failed);
    auto outcome = logIn(nullptr);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return outcome->calls > 0; }));
    EXPECT_FALSE(outcome->result);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 7);
}

}  // namespace
