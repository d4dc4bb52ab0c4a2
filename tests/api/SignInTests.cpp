// Phone and Facebook sign-in: what a success stores and announces, and how failures are told apart.
#include "ApiTestSupport.h"

using namespace apitest;

namespace {

class SignInTest : public ApiTest {};

struct FailureCase {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    long code;
    std::string message;
    // No value means that the error must lack the entry. An empty text means that the entry must
    // be there but empty, as when the limit is used up and the reply has no reset header.
    std::optional<std::string> reset;  // the rate-limit error's reset entry
};

TEST_F(SignInTest, FailedRepliesMapToTheirErrors) {
    // A 403 is a rate-limit error only when the remaining count reads as the number 0. With 5,
    // with the word "zero" or without the header it is a user data failure, like 409 and 422. Only
    // 423 gives code 150. Other statuses, and a 200 whose body can't be parsed, end as an internal
    // failure.
    const std::vector<FailureCase> cases = {
        {403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "in 59 s"}}, "{}", 120, "Rate limit exceeded", "in 59 s"},
        {403, {{"X-RateLimit-Remaining", "0"}}, "{}", 120, "Rate limit exceeded", ""},
        {403, {{"X-RateLimit-Remaining", "5"}}, "{}", 130, "User data failure", std::nullopt},
        {403, {{"X-RateLimit-Remaining", "zero"}}, "{}", 130, "User data failure", std::nullopt},
        {403, {}, "{}", 130, "User data failure", std::nullopt},
        {409, {}, "{}", 130, "User data failure", std::nullopt},
        {422, {}, "{}", 130, "User data failure", std::nullopt},
        {423, {}, "{}", 150, "Service method not allowed", std::nullopt},
        {500, {}, "{}", 140, "Service internal failure", std::nullopt},
        {404, {}, "{}", 140, "Service internal failure", std::nullopt},
        {200, {}, "not json", 140, "Service internal failure", std::nullopt},
    };
    // Stored beforehand so that the check after the loop notices a failed sign-in that replaces or
    // clears it.
    storeToken("anon");
    for (auto& c : cases) {
        // All three paths get the same reply, so one table checks that the sign-in calls share one
        // mapping: 11 cases with 3 calls each make 33 failures.
        for (auto path : {"/users/authentication", "/users/smsCodeConfirmation", "/users/facebookAuthentication"})
            reply(path, json(c.body, c.status, c.headers));
        const std::vector<std::function<void()>> calls = {
            [&] { manager->authenticatePhone("79990001122"); },
            [&] { manager->confirmPhone("79990001122", "RU", "1234"); },
            [&] { manager->authenticateFacebook("fb-token", "fb-id", "Name"); },
        };
        for (auto& call : calls) {
            NSError error = errorOf(call);
            SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
            EXPECT_EQ(error.domain, ServiceErrorDomain);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.localizedDescription(), c.message);
            auto reset = error.userInfo.find(std::string(ServiceRateLimitResetKey));
            if (c.reset) {
                // Has to stop the test when the entry is missing, because the next line reads
                // through the iterator.
                ASSERT_NE(reset, error.userInfo.end());
                EXPECT_EQ(reset->second, Value(*c.reset));
            } else {
                EXPECT_EQ(reset, error.userInfo.end());
            }
        }
    }
    // Nothing of a failed sign-in is stored.
    EXPECT_EQ(defaults()->serviceToken(), "anon");
    // An unset phone reads as an empty text, while the unset Facebook token has no value at all.
    // Hence the two kinds of check.
    EXPECT_EQ(defaults()->authPhone(), "");
    EXPECT_FALSE(defaults()->facebookToken().has_value());
}

TEST_F(SignInTest, NoReplyAtAllIsAnInternalFailure) {
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(zdtest::freeLoopbackPort())));
    // The plain service calls pass the transport's error on unchanged. Sign-in turns it into its
    // own internal failure, and the test finds the failed request only in the log.
    NSError error = errorOf([&] { manager->authenticatePhone("79990001122"); });
    EXPECT_EQ(error.code, ServiceInternalFailure);
    EXPECT_TRUE(Log::capturedContains("Failed to request phone auth: "));
}

TEST_F(SignInTest, PhoneSignInStoresTheUserAndAnnouncesIt) {
    // The stored identifier is what the request sends as deviceHash. Without one the field is left
    // out, as the test after this one shows.
    defaults()->setDeviceIdentifier(std::string("dev-7"));
    storeToken("anonymous-token");
    reply("/users/authentication", json(R"({"smsCodeLength": 6})"));
    reply("/users/smsCodeConfirmation", json(R"({"token": "user-token-123"})"));
    // Has to exist before the calls, since it records only what is posted while it lives.
    NotificationRecorder changed(AuthorizationChangedNotification);

    std::shared_ptr<ServiceManager::AuthenticatePhoneResult> result;
    // Both steps run in order on one worker. onWorker joins it before returning, so the result can
    // be read below without a lock.
    onWorker([&] {
        result = manager->authenticatePhone("79990001122");
        manager->confirmPhone("79990001122", "RU", "654321");
    });
    EXPECT_EQ(result->smsCodeLength, 6);
    auto asked = received("/users/authentication");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(param(asked[0], "phoneNumber"), "79990001122");
    EXPECT_EQ(param(asked[0], "smsProvider"), "zendarox");
    EXPECT_EQ(param(asked[0], "deviceHash"), "dev-7");
    // The code is asked for under the anonymous token, because the user's token arrives only with
    // the confirmation's reply.
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer anonymous-token");
    auto confirmed = received("/users/smsCodeConfirmation");
    EXPECT_EQ(param(confirmed[0], "smsCode"), "654321");

    EXPECT_EQ(defaults()->authPhone(), "79990001122");
    EXPECT_EQ(defaults()->authCountryCode(), "RU");
    // The confirmation's token takes the place of the anonymous one, so there is only one service
    // token at a time.
    EXPECT_EQ(defaults()->serviceToken(), "user-token-123");
    EXPECT_TRUE(defaults()->phoneAuthDate().has_value());
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);
    // One notification for two calls: asking for the code announces nothing, only the completed
    // sign-in does.
    ASSERT_EQ(changed.count(), 1u);
    EXPECT_EQ(changed.objects()[0].get(), manager.get());
    // Neither the token, the code nor the number reaches a log.
    EXPECT_TRUE(Log::capturedContains("Got authorized token [cellular]: user…"));
    // Searches for the whole texts, so the shortened "user…" of the line above doesn't count as a
    // leak.
    for (auto secret : {"user-token-123", "654321", "79990001122"}) EXPECT_FALSE(Log::capturedContains(secret)) << secret;
}

TEST_F(SignInTest, CodeLengthFallsBackToFourAndDeviceHashIsLeftOutWithoutADevice) {
    // The length comes as a word instead of a number, which has to be treated like a missing one
    // and give 4.
    reply("/users/authentication", json(R"({"smsCodeLength": "six"})"));
    std::shared_ptr<ServiceManager::AuthenticatePhoneResult> result;
    onWorker([&] { result = manager->authenticatePhone("79990001122"); });
    EXPECT_EQ(result->smsCodeLength, 4);
    EXPECT_EQ(param(received("/users/authentication")[0], "deviceHash"), "<none>");
}

TEST_F(SignInTest, AConfirmationWithoutATokenSignsNobodyIn) {
    storeToken("anonymous-token");
    // The reply is a well-formed object, so neither the status nor the parsing fails. The missing
    // token alone makes this an internal failure, and it must be noticed before the phone, the
    // date or the token is stored.
    reply("/users/smsCodeConfirmation", json(R"({"user": 1})"));
    NotificationRecorder changed(AuthorizationChangedNotification);
    NSError error = errorOf([&] { manager->confirmPhone("79990001122", "RU", "1234"); });
    EXPECT_EQ(error.code, ServiceInternalFailure);
    EXPECT_EQ(defaults()->serviceToken(), "anonymous-token");
    EXPECT_EQ(defaults()->authPhone(), "");
    EXPECT_FALSE(defaults()->phoneAuthDate().has_value());
    // Listeners must not be told of a change that did not happen.
    EXPECT_EQ(changed.count(), 0u);
}

TEST_F(SignInTest, FacebookSignInStoresTheLoginBesideThePhone) {
    // Set first to show that a Facebook sign-in adds its own entries and leaves the phone login
    // alone.
    defaults()->setAuthPhone("79990001122");
    reply("/users/facebookAuthentication", json(R"({"token": "fb-user-token"})"));
    NotificationRecorder changed(AuthorizationChangedNotification);
    onWorker([&] { manager->authenticateFacebook("fb-access-token", "fb-42", "Anna"); });
    auto sent = received("/users/facebookAuthentication");
    EXPECT_EQ(param(sent[0], "fbSsoToken"), "fb-access-token");
    EXPECT_EQ(param(sent[0], "fbUserId"), "fb-42");
    EXPECT_EQ(param(sent[0], "fbUsername"), "Anna");
    // Two tokens are in play: the reply's token becomes the service token, while the access token
    // passed in is kept as the Facebook token. Mixing them up would fail here or on the next line.
    EXPECT_EQ(defaults()->serviceToken(), "fb-user-token");
    EXPECT_EQ(defaults()->facebookToken(), "fb-access-token");
    EXPECT_EQ(defaults()->facebookUserIdentifier(), "fb-42");
    EXPECT_EQ(defaults()->facebookUserName(), "Anna");
    EXPECT_TRUE(defaults()->facebookAuthDate().has_value());
    EXPECT_EQ(defaults()->authPhone(), "79990001122");
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_FALSE(Log::capturedContains("fb-access-token"));
    EXPECT_FALSE(Log::capturedContains("fb-user-token"));
}

}  // namespace
