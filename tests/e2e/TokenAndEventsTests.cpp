// Tokens against the local back end: a rejected token renewed, a back end that always refuses, the sign-in
// errors told apart, and usage events that outlive a restart and go out signed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "E2ETestSupport.h"
#include "app/SynchronizationRunner.h"
#include "dispatch/DispatchQueue.h"
#include "support/BackendProcess.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClientRequest.h"

namespace {

using namespace e2e;

// A loopback port that is free right now.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

class TokenTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        onWorker([&] { manager->requestAnonymousToken(); });
        // The delegate comes with the first usage event, as at start-up.
        manager->sendEvent("app_open");
        EXPECT_TRUE(zdtest::runMainUntil([&] { return stats()["events"] == 1; }));
    }
    void post(const std::string& path, const std::string& body) {
        auto reply = admin.send("POST", path, body, "application/json");
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
};

TEST_F(TokenTest, ATokenRejectedOnceIsRenewedAndTheCallGoesThrough) {
    const std::string rejected = *defaults()->serviceToken();
    post("/admin/force401", nlohmann::json{{"token", rejected}, {"count", 1}}.dump());
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    EXPECT_NE(defaults()->serviceToken(), rejected);
    EXPECT_EQ(stats()["devices"], 2);
    EXPECT_FALSE(defaults()->authFlushed());
}

TEST_F(TokenTest, ABackEndThatAlwaysRefusesGetsFiveSends) {
    backend.setSwitches(R"({"faults": {"/cities/actualList": 401}})");
    NSError error = errorOf([&] { manager->fetchCitiesList(); });
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    EXPECT_EQ(error.code, -1011);
    // The first send and four resends, each after a new anonymous token.
    EXPECT_EQ(stats()["devices"], 5);
    EXPECT_EQ(capturedCount("Resend request after re-auth"), 4u);
}

TEST_F(TokenTest, SignInErrorsAreToldApart) {
    struct Case {
        std::string switches;
        std::string phone;
        long code;
    } cases[] = {
        {R"({"rateLimited": true, "rateLimitReset": "42"})", "79990001122", ServiceRateLimitExceeded},
        {R"({"rateLimited": false})", "12", ServiceUserDataFailure},
        {R"({"blocked": ["/users/*"]})", "79990001122", ServiceMethodBlocked},
        {R"({"blocked": [], "faults": {"/users/authentication": 503}})", "79990001122", ServiceInternalFailure},
    };
    for (auto& c : cases) {
        backend.setSwitches(c.switches);
        NSError error = errorOf([&] { manager->authenticatePhone(c.phone); });
        EXPECT_EQ(error.domain, ServiceErrorDomain) << c.switches;
        EXPECT_EQ(error.code, c.code) << c.switches;
        if (c.code == ServiceRateLimitExceeded) {
            EXPECT_EQ(error.userInfo[std::string(ServiceRateLimitResetKey)], Value("42"));
        }
    }
    backend.setSwitches(R"({"faults": {}})");
    // A wrong code is bad user data; Facebook is not taken outside test mode.
    onWorker([&] { manager->authenticatePhone("79990001122"); });
    EXPECT_EQ(errorOf([&] { manager->confirmPhone("79990001122", "RU", "0000x"); }).code, ServiceUserDataFailure);
    EXPECT_EQ(errorOf([&] { manager->authenticateFacebook("fb", "id", "name"); }).code, ServiceMethodBlocked);
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Anonimous);
}

// A back end on a fixed port, so that it can be stopped and started again where the queued requests point.
class EventsRestartTest : public ::testing::Test {
protected:
    EventsRestartTest() {
        options.binary = zdtest::backendBinary();
        options.certsDir = zdtest::developmentCertsDir();
        options.dataDir = zdtest::makeTempFolder("backend");
        options.extraArguments = {"--port", std::to_string(freeLoopbackPort())};
    }
    // Starts the server, then the application against it with the device's anonymous token; answers the origin.
    std::string startWithToken(zdtest::BackendProcess& server) {
        server.start();
        const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
        startApplicationAgainst(origin);
        onWorker([] { ServiceManager::sharedManager()->requestAnonymousToken(); });
        return origin;
    }
    zdtest::BackendOptions options;
};

TEST_F(EventsRestartTest, QueuedEventsOutliveARestartAndGoOutSigned) {
    zdtest::BackendProcess server(options);
    const std::string origin = startWithToken(server);
    auto manager = ServiceManager::sharedManager();
    const std::string device = *UserDefaults::sharedDefaults()->deviceIdentifier();

    // The back end goes away; the event waits in the queue and is saved when the application goes.
    ASSERT_EQ(server.stop(), 0);
    manager->sendEvent("card_view", std::optional<Value>(ValueDictionary{{"cardId", Value("c-1")}}));
    ASSERT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("Failed request: url:"); }));
    manager->httpClient()->persistRequestsQueue();
    manager->httpClient()->deleteQueuedRequests();  // this process's queue ends with it

    // The next start: the queue comes back before the back end does; the first event installs the hooks.
    auto restarted = HTTPClient::create();
    ASSERT_EQ(restarted->queuedRequests().size(), 1u);
    restarted->setDelegate(manager);
    restarted->setBearerSource(manager);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    server.start();
    Reachability::setSimulatedReachable(false);
    Reachability::setSimulatedReachable(true);  // the network is back: the queue is sent again

    zdtest::BackendClient admin(origin, options.certsDir);
    nlohmann::json events;
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        events = admin.get("/admin/events?type=card_view").json()["events"];
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["deviceHash"], device);  // signed with the device's token
    auto& fields = events[0]["fields"];
    EXPECT_GE(fields["event_time_sec"].get<double>(), 1.0);
    EXPECT_EQ(fields["event_json_data"]["cardId"], "c-1");
    EXPECT_TRUE(zdtest::runMainUntil([&] { return restarted->queuedRequests().empty(); }));
    EXPECT_EQ(server.stop(), 0);
}

// What waited while the back end could not be reached goes as soon as a call gets through again, on a network
// that did not change and without a restart: the card saved meanwhile is synchronised, and the events go in the
// order they were made. The call that gets through is an ordinary one, or a newer event (which then goes last).
class WhatWaitedTest : public EventsRestartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WhatWaitedTest, GoesInItsOrderOnceACallGetsThroughAgain) {
    const bool byNewerEvent = GetParam();
    zdtest::BackendProcess server(options);
    const std::string origin = startWithToken(server);
    auto manager = ServiceManager::sharedManager();
    auto defaults = UserDefaults::sharedDefaults();
    // The application's synchronisation, as its delegate makes it.
    auto runner = std::make_shared<SynchronizationRunner>();
    runner->registerObservers();
    auto context = managedObjectContext(NSThread::mainThread());

    ASSERT_EQ(server.stop(), 0);
    // A card saved: its synchronisation meets no back end.
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(std::string("0FF11E5A-card"));
    card->setName(std::string("Made offline"));
    card->setOriginState(DataEntityOriginModified);
    card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
    saveContext(context);
    runner->queueCards();
    // The card synchronisation works with the main thread: the main thread runs while it waits for its end.
    auto synchronised = [&] {
        auto done = std::make_shared<std::atomic<bool>>(false);
        runner->synchronizationQueue()->async([done] { *done = true; });
        return zdtest::runMainUntil([done] { return done->load(); });
    };
    ASSERT_TRUE(synchronised());
    // Events made: each waits, tried once.
    const std::string eventsURL = origin + "/apiZendarox/events/creation";
    for (int n = 0; n < 3; ++n) {
        manager->sendEvent("offline_event", std::optional<Value>(ValueDictionary{{"n", Value(n)}}));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return capturedCount("Failed request: url: " + eventsURL) == std::size_t(n) + 1; }));
    }
    ASSERT_EQ(manager->httpClient()->queuedRequests().size(), 3u);
    EXPECT_EQ(card->originState(), DataEntityOriginModified);

    server.start();
    if (byNewerEvent) {
        manager->sendEvent("offline_event", std::optional<Value>(ValueDictionary{{"n", Value(3)}}));
    } else {
        EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);
    }

    zdtest::BackendClient admin(origin, options.certsDir);
    std::vector<int> order;
    const std::size_t made = byNewerEvent ? 4 : 3;
    EXPECT_TRUE(zdtest::runMainUntil([&] {
        order.clear();
        const nlohmann::json events = admin.get("/admin/events?type=offline_event").json()["events"];
        for (const auto& event : events) order.push_back(event["fields"]["event_json_data"]["n"].get<int>());
        return order.size() == made;
    }));
    EXPECT_EQ(order, byNewerEvent ? (std::vector<int>{0, 1, 2, 3}) : (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(zdtest::runMainUntil([&] { return manager->httpClient()->queuedRequests().empty(); }));

    EXPECT_TRUE(zdtest::runMainUntil([&] { return card->originState() == DataEntityOriginIddle; }));
    admin.setBearer(*defaults->serviceToken());
    auto reply = admin.apiPost("/cards/actualList", {{"deviceHash", *defaults->deviceIdentifier()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto cards = reply.json().at("actualList");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["hash"], "0FF11E5A-card");
    EXPECT_TRUE(synchronised());
    runner->removeObservers();
    EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(ReturnNoticedBy, WhatWaitedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ANewerEvent" : "AnOrdinaryCall";
                         });

// Usage events made while the back end could not be reached all reach it once it can: a hundred every five
// minutes, in their order. Against a back end that takes only 200 writes a day from a sender without an account,
// the queue runs into its quota, is answered 429 and keeps the rest for later; the back end then starts again
// with its usual quota (3,000 an hour), which the queue's pace stays well inside of.
TEST_F(EventsRestartTest, EventsMadeOfflineAreDeliveredWholeThroughTheQuota) {
    constexpr int kEvents = 300;
    constexpr int kQuota = 200;
    constexpr double kQuotaSeconds = 86400;
    auto clock = zdtest::installManualClock();
    const std::vector<std::string> usual = options.extraArguments;
    options.extraArguments.insert(options.extraArguments.end(),
                                  {"--quiet", "--write-quota-count", std::to_string(kQuota), "--write-quota-seconds",
                                   std::to_string(static_cast<int>(kQuotaSeconds))});
    zdtest::BackendProcess server(options);
    const std::string origin = "https://127.0.0.1:" + options.extraArguments[1];
    startApplicationAgainst(origin);
    auto manager = ServiceManager::sharedManager();
    for (int i = 0; i < kEvents; ++i) manager->sendEvent("offline_event", std::optional<Value>(ValueDictionary{{"n", Value(i)}}));
    auto client = manager->httpClient();
    // The first hundred met no back end; the rest wait for the next five minutes. The queue may say so while the
    // last events are still on their way into it: every one of them is awaited.
    ASSERT_TRUE(zdtest::runMainUntil(
        [&] {
            return capturedCount("waits 300 s before it sends again") == 1 &&
                   client->queuedRequests().size() == static_cast<std::size_t>(kEvents);
        }))
        << client->queuedRequests().size() << " queued";
    EXPECT_EQ(capturedCount("waits 300 s before it sends again"), 1u);

    // The server's quota is whole at its start and fills up again by one write each 432 s of its own clock,
    // which no manual clock moves: what it took until the 429 is counted from here.
    const auto started = std::chrono::steady_clock::now();
    server.start();
    Reachability::setSimulatedReachable(false);
    Reachability::setSimulatedReachable(true);  // the network is back
    zdtest::BackendClient admin(origin, options.certsDir);
    auto stored = [&] { return admin.get("/admin/stats").json()["events"].get<int>(); };
    // Each step of the clock lets the queue go on until it waits again, or has sent everything.
    auto step = [&](double seconds = 300) {
        const std::size_t waits = capturedCount("before it sends again");
        zdtest::advanceClock(*clock, seconds);
        return zdtest::runMainUntil(
            [&] { return capturedCount("before it sends again") > waits || client->queuedRequests().empty(); });
    };
    // The request answered 429 stays, and nothing more is sent meanwhile.
    for (int i = 0; i < 10 && capturedCount("code: 429") == 0; ++i) ASSERT_TRUE(step()) << i;
    const double untilRefused = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(capturedCount("code: 429"), 1u);
    const int before = stored();
    // The quota is reached (the device's registration may have taken a write of it), not passed.
    const int refilled = static_cast<int>(untilRefused / (kQuotaSeconds / kQuota));
    EXPECT_GE(before, kQuota - 1);
    EXPECT_LE(before, kQuota + refilled) << "in " << untilRefused << " s";
    EXPECT_LT(before, kEvents);
    EXPECT_EQ(client->queuedRequests().size(), static_cast<std::size_t>(kEvents - before));

    ASSERT_EQ(server.stop(), 0);
    server.options().extraArguments = usual;
    server.options().extraArguments.push_back("--quiet");
    server.start();
    // The 429 asked for at most the time one write takes to fill up again.
    ASSERT_TRUE(step(kQuotaSeconds / kQuota));
    for (int i = 0; i < 10 && !client->queuedRequests().empty(); ++i) ASSERT_TRUE(step()) << i;
    EXPECT_TRUE(client->queuedRequests().empty());
    EXPECT_EQ(capturedCount("code: 429"), 1u);

    // Every event once.
    const nlohmann::json events = admin.get("/admin/events?type=offline_event&limit=9999").json()["events"];
    std::vector<int> numbers;
    for (const auto& event : events) numbers.push_back(event["fields"]["event_json_data"]["n"].get<int>());
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> all(kEvents);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(numbers, all);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
