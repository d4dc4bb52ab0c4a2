// The client hooks: events signed when they leave the queue, and a rejected bearer renewed and resent.
#include <thread>

#include "ApiTestSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "transport/HTTPClientRequest.h"

using namespace apitest;

namespace {

// A well-formed list with a single city, so a fetch that ends with code 0 shows that a request was
// accepted in the end.
const char* kCities = R"({"cities": [{"uniqIdent": "msk", "name": "Москва"}]})";

// Each anonymous authentication gives out a numbered token, so the list of bearers a path received
// tells which token each send carried, and tokensIssued tells how many were asked for.
class ReauthorizationTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        reply("/events/creation", json("{}"));
        // Every anonymous authentication hands out the next token.
        server.route("POST", servicePath("/users/anonymousAuthentication"), [this](const zdtest::ReceivedRequest&) {
            // Counted up before use, so the first token is "anon-1" and the number in the latest
            // token equals tokensIssued.
            int n = ++tokensIssued;
            return json(R"({"deviceHash": "dev", "token": "anon-)" + std::to_string(n) + "\"}");
        });
        // The delegate comes with the first usage event, as at start-up.
        manager->sendEvent("app_open");
        // The first event has to arrive before the state is reset. A late request or token would
        // otherwise fall into the counts of the test itself.
        EXPECT_TRUE(waitForCount("/events/creation", 1));
        // Whatever token the first event brought is dropped and the numbering restarts, so each
        // test begins without a token and the next one issued is "anon-1".
        defaults()->setServiceToken(std::nullopt);
        tokensIssued = 0;
        server.clearReceived();
    }
    std::vector<std::string> bearersSentTo(const std::string& path) {
        std::vector<std::string> out;
        for (auto& r : received(path)) out.push_back(r.header("Authorization").value_or("<none>"));
        return out;
    }
    // Atomic because the server's route handler counts it up while the test waits or reads it.
    std::atomic<int> tokensIssued{0};
};

TEST_F(ReauthorizationTest, AServerThatAlwaysRefusesGetsExactlyFiveSends) {
    storeToken("t0");
    reply("/cities/actualList", json(R"({"error": "no"})", 401), "GET");
    NSError error = errorOf([&] { manager->fetchCitiesList(); });
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    EXPECT_EQ(error.code, -1011);
    // One first send and four resends, each with a newer token. The fifth refusal is passed on as
    // the error.
    EXPECT_EQ(bearersSentTo("/cities/actualList"),
              (std::vector<std::string>{"Bearer t0", "Bearer anon-1", "Bearer anon-2", "Bearer anon-3", "Bearer anon-4"}));
    // Four tokens for five sends: none is fetched after the last refusal, since no send would
    // follow to use it.
    EXPECT_EQ(tokensIssued.load(), 4);
    EXPECT_FALSE(Log::capturedContains("anon-1\""));
    EXPECT_FALSE(Log::capturedContains("Bearer t0"));
}

TEST_F(ReauthorizationTest, ATokenReplacedMeanwhileIsUsedWithoutANewOne) {
    storeToken("old");
    server.route("GET", servicePath("/cities/actualList"), [](const zdtest::ReceivedRequest& r) {
        if (r.header("Authorization") == "Bearer new") return json(kCities);
        // Another call replaced the token while this request was under way.
        UserDefaults::sharedDefaults()->setServiceToken(std::string("new"));
        return json("{}", 401);
    });
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    EXPECT_EQ(bearersSentTo("/cities/actualList"), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    // The refused bearer was "old" while the store already held "new", so the stored token is
    // tried before any is asked for.
    EXPECT_EQ(tokensIssued.load(), 0);
    EXPECT_FALSE(defaults()->authFlushed());
}

TEST_F(ReauthorizationTest, ARejectedSignedInUserIsFlushedAndAnnouncedOnce) {
    // The phone number is what makes this a signed-in user; the anonymous test below leaves it out
    // and expects neither flag nor notification.
    defaults()->setAuthPhone("79990001122");
    storeToken("user-token");
    NotificationRecorder flushed(ServiceManagerDidFlushServiceTokenNotification);
    // Refuses the user's token alone, so the anonymous token that replaces it gets the list at
    // once.
    server.route("GET", servicePath("/cities/actualList"), [](const zdtest::ReceivedRequest& r) {
        return r.header("Authorization") == "Bearer user-token" ? json("{}", 401) : json(kCities);
    });
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    EXPECT_EQ(bearersSentTo("/cities/actualList"), (std::vector<std::string>{"Bearer user-token", "Bearer anon-1"}));
    EXPECT_EQ(defaults()->serviceToken(), "anon-1");
    EXPECT_TRUE(defaults()->authFlushed());
    ASSERT_EQ(flushed.count(), 1u);
    // The manager itself is the notification's object, so observers can filter by it.
    EXPECT_EQ(flushed.objects()[0].get(), manager.get());

    // Flagged already: renewed again, announced no more.
    server.route("GET", servicePath("/cities/actualList"), [](const zdtest::ReceivedRequest& r) {
        return r.header("Authorization") == "Bearer anon-1" ? json("{}", 401) : json(kCities);
    });
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    // "anon-1" is refused this time and replaced by "anon-2". The flush flag is still set from the
    // first round, which is why the notification count stays at 1.
    EXPECT_EQ(defaults()->serviceToken(), "anon-2");
    EXPECT_EQ(flushed.count(), 1u);
}

TEST_F(ReauthorizationTest, AnAnonymousUserIsRenewedWithoutAFlag) {
    storeToken("t0");
    NotificationRecorder flushed(ServiceManagerDidFlushServiceTokenNotification);
    server.route("GET", servicePath("/cities/actualList"), [](const zdtest::ReceivedRequest& r) {
        return r.header("Authorization") == "Bearer t0" ? json("{}", 401) : json(kCities);
    });
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    EXPECT_FALSE(defaults()->authFlushed());
    EXPECT_EQ(flushed.count(), 0u);
}

TEST_F(ReauthorizationTest, SignInCallsAreNeverRenewed) {
    storeToken("t0");
    reply("/users/authentication", json("{}", 401));
    NSError error = errorOf([&] { manager->authenticatePhone("79990001122"); });
    // The 401 ends the call as a service failure, and the stored token is left as it was.
    EXPECT_EQ(error.code, ServiceInternalFailure);
    EXPECT_EQ(count("/users/authentication"), 1u);
    EXPECT_EQ(tokensIssued.load(), 0);
    EXPECT_EQ(defaults()->serviceToken(), "t0");
}

TEST_F(ReauthorizationTest, TheCardListRequestRenewsTheTokenButIsNotResent) {
    defaults()->setAuthPhone("79990001122");
    storeToken("user-token");
    reply("/cards/actualList", json("{}", 401));
    bool synchronized = false;
    onWorker([&] { synchronized = manager->synchronizeCards(); });
    EXPECT_TRUE(synchronized);  // a failed merge fails no run
    // The refusal is not followed by a second send, yet the stored token has been replaced, so the
    // next request can use "anon-1".
    EXPECT_EQ(count("/cards/actualList"), 1u);
    EXPECT_EQ(defaults()->serviceToken(), "anon-1");
    EXPECT_TRUE(defaults()->authFlushed());
}

TEST_F(ReauthorizationTest, EventsAreSignedWhenTheyLeaveTheQueueWithTheirAge) {
    // The first delivery breaks off (a network failure): the event stays queued for the next try.
    std::atomic<int> sends{0};
    server.route("POST", servicePath("/events/creation"), [&](const zdtest::ReceivedRequest&) {
        // The padding makes the reply longer than the point where the first one is cut off, so the
        // first delivery breaks off in the middle of its body.
        zdtest::Reply r = json(R"({"ok": true, "padding": "................................"})");
        if (++sends == 1) r.cutOffAfter = 5;
        return r;
    });
    const std::optional<Value> options(ValueDictionary{{"cardId", Value("c1")}});
    manager->sendEvent("card_view", options);
    ASSERT_TRUE(waitForCount("/events/creation", 1));
    // Read after the server has seen the first send, so it is an upper bound for the moment that
    // send left.
    const double firstSeen = NSDate::now().timeIntervalSince1970();
    // Time enough between the two sends for their ages to differ plainly.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Read just before the restore, so it is a lower bound for the moment the second send leaves.
    const double restored = NSDate::now().timeIntervalSince1970();
    manager->httpClient()->restoreQueuedRequests();
    ASSERT_TRUE(waitForCount("/events/creation", 2));
    const double secondSeen = NSDate::now().timeIntervalSince1970();

    auto sent = received("/events/creation");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer anon-1");  // a token was obtained for the first send
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer anon-1");
    // The second send reuses the token obtained for the first.
    EXPECT_EQ(tokensIssued.load(), 1);
    // The time of the event is fixed when it is made and repeated unchanged. The age beside it is
    // what differs between the sends.
    EXPECT_EQ(param(sent[0], "event_time_abs"), param(sent[1], "event_time_abs"));
    // Each age is taken as its send leaves: the first before the server saw it, the second after the restore
    // and before the server saw it (to the microsecond the time's text holds).
    const double made = std::stod(param(sent[0], "event_time_abs"));
    // Event time plus age gives the moment of sending: an event made at 100.0 with an age of 1.3
    // left at 101.3.
    const double firstLeft = made + std::stod(param(sent[0], "event_time_sec"));
    const double secondLeft = made + std::stod(param(sent[1], "event_time_sec"));
    EXPECT_GE(firstLeft, made);
    EXPECT_LE(firstLeft, firstSeen + 1e-6);
    // An age carried over from the first send would fail here, since it would put the second one
    // more than a second before the restore.
    EXPECT_GE(secondLeft, restored - 1e-6);
    EXPECT_LE(secondLeft, secondSeen + 1e-6);
}

TEST_F(ReauthorizationTest, EventsGoOutUnsignedWhenNoTokenCanBeHad) {
    // Takes the place of the route from SetUp, so the attempt to get a token fails.
    reply("/users/anonymousAuthentication", json("{}", 500));
    manager->sendEvent("app_come_back");
    ASSERT_TRUE(waitForCount("/events/creation", 1));
    auto sent = received("/events/creation");
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_EQ(param(sent[0], "event_time_sec"), "<none>");
}

}  // namespace
