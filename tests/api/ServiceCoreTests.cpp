// The service's shared parts: the bearer text, the common reply rule, the reachability notification and the
// anonymous token.
#include <thread>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// Shared by the two tests whose token request succeeds in full. The token is longer than the four
// characters the log line may show, so a whole token in the log can be told from its shortened
// form.
const char* kTokenReply = R"({"deviceHash": "dev-1", "token": "tok-secret-1"})";

class ServiceCoreTest : public ApiTest {};

TEST_F(ServiceCoreTest, BearerIsEmptyWithoutATokenAndCarriesTheStoredOneExactly) {
    EXPECT_EQ(manager->serviceBearer(), "");
    // An empty stored token has to count as no token, or requests would carry the word Bearer with
    // nothing after it.
    storeToken("");
    EXPECT_EQ(manager->serviceBearer(), "");
    // The space and the mixed case show that the stored text is passed on as it is, neither
    // trimmed nor escaped.
    storeToken("abc DEF");
    EXPECT_EQ(manager->serviceBearer(), "Bearer abc DEF");
}

// preOrderLink reads its reply; the rule decides by the response alone.
TEST_F(ServiceCoreTest, CommonReplyRuleTellsTheFailuresApart) {
    storeToken("t");
    struct Case {
        zdtest::Reply reply;
        std::string domain;
        // Code 0 with an empty domain stands for a call that throws nothing, because errorOf then
        // returns a default NSError. The 500 case has a well-formed object as its body, yet
        // expects the URL domain: the status decides there, not the body.
        long code;
    } cases[] = {
        {json("not json"), std::string(ServiceErrorDomain), ServiceInternalFailure},
        {json("[1, 2]"), std::string(ServiceErrorDomain), ServiceInternalFailure},
        {json(R"({"error": "x"})", 500), std::string(NSURLErrorDomain), -1011},
        {json(R"({"preOrderUrl": 5})"), "", 0},
    };
    for (auto& c : cases) {
        reply("/redirectLinks/preOrder", c.reply, "GET");
        // Made anew for each case, so a result from an earlier pass can't satisfy the check below.
        std::shared_ptr<ServiceManager::PreOrderLinkResult> result;
        NSError error = errorOf([&] { result = manager->preOrderLink(); });
        EXPECT_EQ(error.domain, c.domain) << c.reply.body;
        EXPECT_EQ(error.code, c.code) << c.reply.body;
        if (c.code == 0) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->preOrderUrl, "");  // not a text: the link stays empty
        }
    }
    // The last case's reply is still routed, so a repeated call has to succeed again.
    EXPECT_EQ(errorOf([&] { manager->preOrderLink(); }).code, 0);
}

TEST_F(ServiceCoreTest, NetworkFailureThrowsTheTransportsError) {
    storeToken("t");
    // A loopback port on which no server was started makes the connection itself fail, so there is
    // no HTTP status for the reply rule to judge.
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(zdtest::freeLoopbackPort())));
    NSError error = errorOf([&] { manager->fetchCitiesList(); });
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    // The exact code is left open. Zero is ruled out because errorOf gives it when nothing was
    // thrown.
    EXPECT_NE(error.code, 0);
}

TEST_F(ServiceCoreTest, ReachableNetworkIsAnnouncedWithTheManagerAsObject) {
    NotificationRecorder reachable(ServiceManagerDidChangeReachabilityNotification);
    EXPECT_TRUE(manager->networkReachable());
    Reachability::setSimulatedReachable(false);
    EXPECT_FALSE(manager->networkReachable());
    Reachability::setSimulatedReachable(true);
    Reachability::setSimulatedReachable(false);
    Reachability::setSimulatedReachable(true);
    // The network goes down, up, down and up again. Only the two changes to reachable are
    // announced, so four changes give a count of 2.
    ASSERT_EQ(reachable.count(), 2u);
    EXPECT_EQ(reachable.objects()[0].get(), manager.get());
}

TEST(ServiceReachabilityTest, MonitorThatCannotStartLeavesTheServiceWorking) {
    registerValueTransformers();
    Reachability::setSimulatedReachable(true);
    // Has to be set before sharedManager() is called: the failed start and its log line are
    // expected as soon as the manager is there.
    Reachability::setSimulatedFailure(Reachability::Failure::Start);
    auto manager = ServiceManager::sharedManager();
    EXPECT_TRUE(Log::capturedContains("Unable to add reachability"));
    NotificationRecorder reachable(ServiceManagerDidChangeReachabilityNotification);
    Reachability::setSimulatedReachable(false);
    Reachability::setSimulatedReachable(true);
    // The simulated network is up again by now, but without a running monitor the manager hears of
    // neither change. It keeps answering false and posts nothing.
    EXPECT_FALSE(manager->networkReachable());
    EXPECT_EQ(reachable.count(), 0u);
    UserDefaults::sharedDefaults()->setServiceToken(std::string("x"));
    // The bearer text depends on the stored token alone, so it works without a monitor.
    EXPECT_EQ(manager->serviceBearer(), "Bearer x");
}

TEST_F(ServiceCoreTest, AnonymousTokenIsRequestedOnceAndStoredWithoutReachingTheLog) {
    reply("/users/anonymousAuthentication", json(kTokenReply));
    defaults()->setInstallType(std::string("organic"));
    onWorker([&] { manager->requestAnonymousToken(); });
    // Runs after the first call has finished, so it must find the stored token and send nothing.
    onWorker([&] { manager->requestAnonymousToken(); });

    auto sent = received("/users/anonymousAuthentication");
    ASSERT_EQ(sent.size(), 1u);
    for (auto field : {"deviceNumber", "packageName", "appBuild", "deviceModel", "systemName", "systemVersion",
                       "bluetoothType", "installType"})
        EXPECT_EQ(sent[0].params.count(field), 1u) << field;
    // Only an install type was set above. Attributes that were never set are left out of the
    // request, not sent as an empty text.
    EXPECT_EQ(sent[0].params.count("installAttributes"), 0u);
    // The request is made before there is a token, so it has no bearer text to carry.
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_EQ(param(sent[0], "installType"), "organic");

    EXPECT_EQ(defaults()->serviceToken(), "tok-secret-1");
    EXPECT_EQ(defaults()->deviceIdentifier(), "dev-1");
    EXPECT_TRUE(defaults()->anonymousAuthDate().has_value());
    EXPECT_TRUE(Log::capturedContains("Got anonymous token: tok-…"));
    EXPECT_FALSE(Log::capturedContains("tok-secret-1"));
}

TEST_F(ServiceCoreTest, ConcurrentCallersShareOneTokenRequest) {
    server.route("POST", servicePath("/users/anonymousAuthentication"), [](const zdtest::ReceivedRequest&) {
        // Holds the first request open for 100 ms so that the four callers overlap. With an
        // instant reply, late callers could find the token already stored, and the test would pass
        // without any sharing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return json(kTokenReply);
    });
    // The callers are joined on a worker, not here: a join on the main thread would block the
    // queue that their store access waits for.
    onWorker([&] {
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) callers.emplace_back([&] { manager->requestAnonymousToken(); });
        for (auto& t : callers) t.join();
    });
    EXPECT_EQ(count("/users/anonymousAuthentication"), 1u);
}

TEST_F(ServiceCoreTest, TokenReplyWithoutItsMembers) {
    // An old value lets both halves below tell an identifier that was kept from one that was
    // overwritten.
    defaults()->setDeviceIdentifier(std::string("old-device"));
    // No token: a failure that stores nothing.
    reply("/users/anonymousAuthentication", json(R"({"deviceHash": "new-device"})"));
    NSError error = errorOf([&] { manager->requestAnonymousToken(); });
    EXPECT_EQ(error.domain, ServiceErrorDomain);
    EXPECT_EQ(error.code, ServiceTokenFailure);
    EXPECT_EQ(error.localizedDescription(), "Failed to get anonymous token");
    // The reply did hold a new identifier, so this shows that the token is checked before anything
    // is stored.
    EXPECT_EQ(defaults()->deviceIdentifier(), "old-device");
    EXPECT_FALSE(defaults()->anonymousAuthDate().has_value());

    // No device identifier: the token is taken, the stored identifier stays.
    reply("/users/anonymousAuthentication", json(R"({"token": "t2"})"));
    EXPECT_EQ(errorOf([&] { manager->requestAnonymousToken(); }).code, 0);
    EXPECT_EQ(defaults()->serviceToken(), "t2");
    EXPECT_EQ(defaults()->deviceIdentifier(), "old-device");
}

TEST_F(ServiceCoreTest, RefusedTokenRequestIsATokenFailure) {
    // The same status and header make a sign-in call fail with the rate-limit error. The anonymous
    // token request reports its own failure code instead.
    reply("/users/anonymousAuthentication", json(R"({"error": "no"})", 403, {{"X-RateLimit-Remaining", "0"}}));
    NSError error = errorOf([&] { manager->requestAnonymousToken(); });
    EXPECT_EQ(error.code, ServiceTokenFailure);
    EXPECT_FALSE(defaults()->serviceToken().has_value());
    EXPECT_TRUE(Log::capturedContains("Failed to get anonymous token: "));
}

}  // namespace
