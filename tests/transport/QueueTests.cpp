#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "TransportTestSupport.h"
#include "dispatch/DispatchSemaphore.h"
#include "testing/TestSupport.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSUserDefaults.h"

using namespace zdtest;

namespace {

bool eventually(const std::function<bool()>& condition, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Holds the client's exchanges that the test picks, on the client's sending thread, until the test lets them go.
class HoldingDelegate : public HTTPClientDelegate {
public:
    std::atomic<bool> holdNextSend{false}, holdNextFailure{false};
    DispatchSemaphore held, letGo;
    std::atomic<int> sends{0}, failures{0};

    void httpClientWillSendRequest(HTTPClient&, const std::shared_ptr<HTTPClient::Request>&) override {
        ++sends;
        if (holdNextSend.exchange(false)) hold();
    }
    std::shared_ptr<HTTPClient::Response> httpClientWillReceiveResponse(
        HTTPClient&, const std::shared_ptr<HTTPClient::Response>& response) override {
        if (response->status() != HTTPClient::Response::Status::NetworkFailure) return nullptr;
        ++failures;
        if (holdNextFailure.exchange(false)) hold();
        return nullptr;
    }

private:
    void hold() {
        held.signal();
        letGo.wait(60);
    }
};

}  // namespace

TEST(ResendQueue, SameObjectTwiceIsQueuedAndSentOnce) {
    Backend backend;
    backend.reply("/events/creation", Reply(200, "application/json", "{}"));
    auto event = backend.client->anonymousRequest("/events/creation");
    backend.client->enqueueRequest(event);
    backend.client->enqueueRequest(event);
    ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), 1));
    EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().empty(); }));
    backend.client->restoreQueuedRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend.count("/events/creation"), 1u);
}

TEST(ResendQueue, RefusedRequestsAreDroppedNetworkFailuresKept) {
    int port = freeLoopbackPort();
    TestHTTPSServer::Options options;
    options.port = port;
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(port)));
    auto client = HTTPClient::create();

    // Nobody listens yet: the request meets a network failure and stays.
    auto kept = client->anonymousRequest("/events/creation");
    kept->parameters()["event"] = "app_open";
    client->enqueueRequest(kept);
    ASSERT_TRUE(eventually([] { return Log::capturedContains("Failed response: status: Network Failure"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client->queuedRequests(), std::vector<std::shared_ptr<HTTPClient::Request>>{kept});

    TestHTTPSServer server(options);
    server.route("POST", servicePath("/events/creation"), [](const ReceivedRequest& r) {
        return r.params.count("bad") ? Reply(422, "application/json", "{}") : Reply(200, "application/json", "{}");
    });
    server.start();
    // The network comes back: everything queued is tried again.
    Reachability::setSimulatedReachable(true);
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 1));
    EXPECT_TRUE(eventually([&] { return client->queuedRequests().empty(); }));
    EXPECT_EQ(server.received().at(0).params.find("event")->second, "app_open");

    auto refused = client->anonymousRequest("/events/creation");
    refused->parameters()["bad"] = 1;
    client->enqueueRequest(refused);
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 2));
    EXPECT_TRUE(eventually([&] { return client->queuedRequests().empty(); }));
    client->restoreQueuedRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.count(servicePath("/events/creation")), 2u);
}

TEST(ResendQueue, OneOperationPerIdentifier) {
    Backend backend;
    // The first send is held at the server until the test lets it go, so that the restore below surely comes
    // while it is on its way.
    std::atomic<int> arrived{0};
    DispatchSemaphore letGo;
    backend.server.route("POST", servicePath("/events/creation"), [&](const ReceivedRequest&) {
        if (++arrived == 1) letGo.wait(60);
        return Reply(200, "application/json", "{}");
    });
    auto first = backend.client->anonymousRequest("/events/creation");
    auto twin = backend.client->anonymousRequest("/events/creation");
    twin->setIdentifier(first->identifier());
    backend.client->enqueueRequest(first);
    backend.client->enqueueRequest(twin);  // another object: queued too, but no second operation
    ASSERT_TRUE(eventually([&] { return arrived.load() == 1; }));
    backend.client->restoreQueuedRequests();  // while the first is on its way
    // The client changes its queue one change after another: once a request enqueued after the restore is in
    // the queue, the restore has been done, and the first may end.
    backend.reply("/marker", Reply(200, "application/json", "{}"));
    auto marker = backend.client->anonymousRequest("/marker");
    backend.client->enqueueRequest(marker);
    ASSERT_TRUE(eventually([&] {
        const auto queued = backend.client->queuedRequests();
        return std::find(queued.begin(), queued.end(), marker) != queued.end();
    }));
    letGo.signal();
    ASSERT_TRUE(eventually([&] { return backend.client->queuedRequests().size() == 1; }));
    EXPECT_EQ(backend.client->queuedRequests().front(), twin);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend.count("/events/creation"), 1u);

    backend.client->restoreQueuedRequests();  // a later restore sends the twin
    ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), 2));
    EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().empty(); }));
}

TEST(ResendQueue, PersistedQueueSurvivesARestartWithItsValueTypes) {
    int port = freeLoopbackPort();
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(port)));
    auto client = HTTPClient::create();
    auto request = client->authorizedRequest("/events/creation");
    request->headers()["Authorization"] = "Bearer SECRET";
    request->userInfo()["attempt"] = 2;
    NSDate when = NSDate::dateWithTimeIntervalSince1970(1700000000.5);
    request->parameters() = {{"flag", true},      {"count", 3},       {"ratio", 2.5},    {"name", "Пятёрочка"},
                             {"blob", NSData{0, 1, 2}}, {"when", when}, {"list", ValueArray{1, "a", false}}};
    auto photo = std::make_shared<HTTPClient::Attachment>();
    photo->setName("cardImage");
    photo->setFileName("p.jpg");
    photo->setMimeType("image");
    photo->setData(NSData{0xFF, 0xD8});
    request->attachments().push_back(photo);
    client->enqueueRequest(request);
    ASSERT_TRUE(eventually([] { return Log::capturedContains("Failed response: status: Network Failure"); }));
    ASSERT_TRUE(eventually([&] { return client->queuedRequests().size() == 1; }));
    client->persistRequestsQueue();

    // What is on disk: no pass phrase, no bearer, the types kept apart.
    auto& defaults = NSUserDefaults::standardUserDefaults();
    auto file = NSFileManager::defaultManager().contentsAtPath(defaults.path());
    ASSERT_TRUE(file);
    auto onDisk = NSKeyedUnarchiver::unarchiveObjectWithData(*file);
    ASSERT_TRUE(onDisk);
    const Value& stored = (*onDisk)["requestsQueue"][0];
    EXPECT_TRUE(stored["clientPublicKeyPassphrase"].isNull());
    EXPECT_TRUE(stored["headers"]["Authorization"].isNull());
    EXPECT_TRUE(stored["userInfo"].isNull());
    EXPECT_EQ(stored["headers"]["Accept"], Value(HTTPClient::kAcceptMediaType));
    EXPECT_TRUE(stored["parameters"]["flag"].isBool());
    EXPECT_TRUE(stored["parameters"]["count"].isInteger());
    EXPECT_TRUE(stored["parameters"]["ratio"].isDouble());
    EXPECT_TRUE(stored["parameters"]["when"].isDate());
    std::string fileText(file->begin(), file->end());
    EXPECT_EQ(fileText.find(HTTPClient::clientKeyPassphrase()), std::string::npos);
    EXPECT_EQ(fileText.find("SECRET"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(defaults.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A restart: the new client restores the queue and sends it.
    client.reset();
    TestHTTPSServer::Options options;
    options.port = port;
    TestHTTPSServer server(options);
    server.route("POST", servicePath("/events/creation"), [](const ReceivedRequest&) { return Reply(200); });
    server.start();
    Reachability::setSimulatedReachable(true);
    auto restarted = HTTPClient::create();
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 1));
    EXPECT_TRUE(eventually([&] { return restarted->queuedRequests().empty(); }));
    auto received = server.received().at(0);
    ASSERT_EQ(received.parts.size(), 8u);  // seven fields and the photo, as a multipart body
    EXPECT_FALSE(received.header("Authorization"));
}

TEST(ResendQueue, RestoredRequestsKeepTheirFields) {
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(freeLoopbackPort())));
    auto& defaults = NSUserDefaults::standardUserDefaults();
    NSDate when(12345.25);
    ValueDictionary attachment{{"name", "cardImage"}, {"fileName", "p.jpg"}, {"mimeType", "image"}, {"data", NSData{9}}};
    ValueDictionary good{{"identifier", "ID-1"},
                         {"url", "https://127.0.0.1:1/apiZendarox/events/creation"},
                         {"method", "POST"},
                         {"headers", ValueDictionary{{"Accept", "a"}}},
                         {"parameters", ValueDictionary{{"b", true}, {"i", 1}, {"d", 1.0}, {"t", when}}},
                         {"serverCertificateFiles", ValueArray{"authority.crt", "server.crt"}},
                         {"clientPublicKeyFile", "client.p12"},
                         {"attachments", ValueArray{attachment}}};
    ValueDictionary noHeaders = good;
    noHeaders.erase("headers");
    ValueDictionary oddFiles = good;
    oddFiles["identifier"] = "ID-2";
    oddFiles["serverCertificateFiles"] = "authority.crt";
    oddFiles["clientPublicKeyFile"] = 7;
    defaults.setObject(Value(ValueArray{good, noHeaders, oddFiles}), HTTPClient::kRequestsQueueKey);

    auto client = HTTPClient::create();
    auto queue = client->queuedRequests();
    ASSERT_EQ(queue.size(), 2u);  // the one without headers is dropped
    EXPECT_EQ(capturedCount("cannot be restored"), 1u);
    auto& r = *queue[0];
    EXPECT_EQ(r.identifier(), "ID-1");
    EXPECT_EQ(r.method(), "POST");
    EXPECT_EQ(r.headers().at("Accept"), "a");
    EXPECT_EQ(Value(r.parameters()), Value(ValueDictionary{{"b", true}, {"i", 1}, {"d", 1.0}, {"t", when}}));
    EXPECT_TRUE(r.parameters().at("b").isBool());
    EXPECT_TRUE(r.parameters().at("d").isDouble());
    EXPECT_EQ(r.serverCertificateFiles(), (std::vector<std::string>{"authority.crt", "server.crt"}));
    EXPECT_EQ(r.clientPublicKeyFile(), "client.p12");
    EXPECT_EQ(r.clientPublicKeyPassphrase(), HTTPClient::clientKeyPassphrase());  // the setting, filled in
    EXPECT_TRUE(r.userInfo().empty());
    ASSERT_EQ(r.attachments().size(), 1u);
    EXPECT_EQ(r.attachments()[0]->fileName(), "p.jpg");
    EXPECT_EQ(r.attachments()[0]->data(), NSData{9});
    EXPECT_FALSE(queue[1]->serverCertificateFiles());
    EXPECT_FALSE(queue[1]->clientPublicKeyFile());
    EXPECT_FALSE(queue[1]->clientPublicKeyPassphrase());
    // Both are tried at once (nobody listens) and stay.
    EXPECT_TRUE(eventually([] { return capturedCount("Failed response: status: Network Failure") == 2; }));
    EXPECT_EQ(client->queuedRequests().size(), 2u);
}

TEST(ResendQueue, WrongShapesRestoreAsAnEmptyQueueAndEmptyQueuesPersistEmpty) {
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(freeLoopbackPort())));
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (Value wrong : {Value("text"), Value(ValueArray{ValueDictionary{}, Value(1)}), Value(ValueDictionary{})}) {
        defaults.setObject(wrong, HTTPClient::kRequestsQueueKey);
        EXPECT_TRUE(HTTPClient::create()->queuedRequests().empty()) << wrong.description();
    }
    auto client = HTTPClient::create();
    client->persistRequestsQueue();
    EXPECT_EQ(defaults.objectForKey(HTTPClient::kRequestsQueueKey), Value(ValueArray{}));

    auto holding = std::make_shared<HoldingDelegate>();
    holding->holdNextSend = true;
    client->setDelegate(holding);
    client->enqueueRequest(client->anonymousRequest("/events/creation"));
    ASSERT_TRUE(holding->held.wait(30));  // its send is under way
    client->deleteQueuedRequests();
    EXPECT_TRUE(client->queuedRequests().empty());
    client->persistRequestsQueue();
    EXPECT_EQ(defaults.objectForKey(HTTPClient::kRequestsQueueKey), Value(ValueArray{}));
    holding->letGo.signal();
    // The send already under way still ends; it finds nothing to remove.
    EXPECT_TRUE(eventually([] { return capturedCount("Failed response") == 1; }));
    EXPECT_TRUE(client->queuedRequests().empty());
}

namespace {

// Stands in a stored request for a value that is slow to decode, and notes the thread that decoded it.
class SlowDecodingMark : public NSObject, public NSCoding {
public:
    std::string archiveClassName() const override { return "SlowDecodingMark"; }
    ValueDictionary encodeWithCoder() const override { return {}; }
};

struct DecodingThreads {
    std::mutex mutex;
    std::vector<std::thread::id> seen;
};

DecodingThreads& decodingThreads() {
    static DecodingThreads threads;
    return threads;
}

// Writes a queue of `count` requests to the defaults file, as an earlier run left it: each request is a POST of
// {"n": i} to /events/creation and carries a mark that takes 50 ms to decode.
void storeQueueOnDisk(int count) {
    NSKeyedArchiver::registerClass("SlowDecodingMark", [](const ValueDictionary&) -> std::shared_ptr<NSObject> {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(decodingThreads().mutex);
        decodingThreads().seen.push_back(std::this_thread::get_id());
        return std::make_shared<SlowDecodingMark>();
    });
    auto model = std::make_shared<HTTPClient>()->anonymousRequest("/events/creation");  // a client never started
    ValueDictionary headers;
    for (auto& [name, value] : model->headers()) headers[name] = value;
    ValueArray files;
    for (auto& f : *model->serverCertificateFiles()) files.emplace_back(f);
    ValueArray queue;
    for (int i = 0; i < count; ++i)
        queue.emplace_back(ValueDictionary{{"identifier", "STORED-" + std::to_string(i)},
                                           {"url", model->url()},
                                           {"method", model->method()},
                                           {"headers", headers},
                                           {"parameters", ValueDictionary{{"n", i}}},
                                           {"serverCertificateFiles", files},
                                           {"clientPublicKeyFile", *model->clientPublicKeyFile()},
                                           {"attachments", ValueArray{}},
                                           {"mark", Value(std::make_shared<SlowDecodingMark>())}});
    auto archive = NSKeyedArchiver::archivedDataWithRootObject(
        Value(ValueDictionary{{std::string(HTTPClient::kRequestsQueueKey), Value(std::move(queue))}}));
    ASSERT_TRUE(archive);
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(NSUserDefaults::standardUserDefaults().path(), *archive));
}

std::vector<std::string> storedIdentifiers() {
    auto file = NSFileManager::defaultManager().contentsAtPath(NSUserDefaults::standardUserDefaults().path());
    if (!file) return {};
    auto onDisk = NSKeyedUnarchiver::unarchiveObjectWithData(*file);
    std::vector<std::string> ids;
    if (onDisk)
        if (auto* list = (*onDisk)[std::string(HTTPClient::kRequestsQueueKey)].arrayPtr())
            for (auto& item : *list) ids.push_back(item["identifier"].asString().value_or("?"));
    return ids;
}

}  // namespace

TEST(ResendQueue, AStoredQueueIsDecodedOffTheStartingThreadAndSentInItsOrder) {
    TestHTTPSServer server;
    server.route("POST", servicePath("/events/creation"), [](const ReceivedRequest&) { return Reply(200); });
    server.start();
    pointBundleAt(server);
    Reachability::setSimulatedReachable(true);
    storeQueueOnDisk(5);

    auto client = HTTPClient::create();
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 5));
    EXPECT_TRUE(eventually([&] { return client->queuedRequests().empty(); }));
    std::vector<std::string> order;
    for (auto& r : server.received()) order.push_back(r.params.find("n")->second);
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    std::lock_guard lock(decodingThreads().mutex);
    ASSERT_EQ(decodingThreads().seen.size(), 5u);
    for (auto id : decodingThreads().seen) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ResendQueue, AQuitRightAfterTheStartKeepsTheStoredQueue) {
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(freeLoopbackPort())));
    storeQueueOnDisk(3);
    // Still decoding the stored queue when the application quits: what it writes back is the whole queue.
    auto client = HTTPClient::create();
    client->persistRequestsQueue();
    EXPECT_EQ(storedIdentifiers(), (std::vector<std::string>{"STORED-0", "STORED-1", "STORED-2"}));
    client->deleteQueuedRequests();
    client->persistRequestsQueue();
    EXPECT_TRUE(storedIdentifiers().empty());
}

namespace {

// The values of "n" the server received, in order.
std::vector<std::string> sentOrder(const TestHTTPSServer& server) {
    std::vector<std::string> order;
    for (auto& r : server.received()) {
        auto n = r.params.find("n");
        order.push_back(n == r.params.end() ? "?" : n->second);
    }
    return order;
}

std::shared_ptr<HTTPClient::Request> numberedEvent(HTTPClient& client, int n) {
    auto request = client.anonymousRequest("/events/creation");
    request->parameters()["n"] = n;
    return request;
}

}  // namespace

// The back end takes a request later (429, or 503 while its disk is nearly full): the request stays queued and
// the queue sends nothing, the requests after it included, until the time its Retry-After names (a minute
// without one) has passed on the clock; then it goes out again, and the rest after it.
TEST(ResendQueue, ARequestTheBackEndTakesLaterStaysQueuedAndGoesAgainAfterItsRetryAfter) {
    auto clock = zdtest::installManualClock();
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        double seconds;  // what the queue waits
    } cases[] = {
        {429, {{"Retry-After", "30"}}, 30},
        {503, {{"Retry-After", "600"}}, 600},
        {429, {}, 60},
        {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Log::clearCaptured();
        Backend backend;
        std::atomic<int> calls{0};
        backend.server.route("POST", servicePath("/events/creation"), [&](const ReceivedRequest&) {
            return ++calls == 1 ? Reply(c.status, "application/json", "{}", c.headers) : Reply(200);
        });
        backend.client->enqueueRequest(numberedEvent(*backend.client, 0));
        backend.client->enqueueRequest(numberedEvent(*backend.client, 1));
        const std::string later = "it is sent again in " + std::to_string(static_cast<int>(c.seconds)) + " s";
        ASSERT_TRUE(eventually([&] { return capturedCount(later) == 1; })) << later;
        EXPECT_EQ(backend.client->queuedRequests().size(), 2u);

        zdtest::advanceClock(*clock, c.seconds);
        ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), 3));
        EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().empty(); }));
        EXPECT_EQ(sentOrder(backend.server), (std::vector<std::string>{"0", "0", "1"}));
    }
}

// A reply past its size limit cannot change by trying again: the request is dropped, and logged as refused,
// rather than downloaded up to the limit at every start.
TEST(ResendQueue, ARequestWhoseReplyPassesItsLimitIsDroppedAsRefused) {
    Backend backend;
    // It announces more than an API reply may hold, and sends none of it.
    Reply huge(200, "application/json", std::string((32 << 20) + 1, ' '));
    huge.cutOffAfter = 0;
    backend.reply("/events/creation", huge);
    backend.client->enqueueRequest(numberedEvent(*backend.client, 0));
    ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), 1));
    EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().empty(); }));
    EXPECT_TRUE(eventually([] { return capturedCount("its reply passes the size limit") == 1; }));

    // Nothing is left to send again.
    backend.client->restoreQueuedRequests();
    backend.client->enqueueRequest(numberedEvent(*backend.client, 1));
    ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), 2));
    EXPECT_EQ(sentOrder(backend.server), (std::vector<std::string>{"0", "1"}));
}

// A long queue (after a spell offline) goes out a hundred requests every five minutes, in its order: well inside
// what the back end takes from one sender without an account.
TEST(ResendQueue, ALongQueueGoesOutAtItsPaceInItsOrder) {
    auto clock = zdtest::installManualClock();
    Backend backend;
    backend.reply("/events/creation", Reply(200));
    for (int i = 0; i < 250; ++i) backend.client->enqueueRequest(numberedEvent(*backend.client, i));
    std::vector<std::string> all;
    for (int i = 0; i < 250; ++i) all.push_back(std::to_string(i));
    for (std::size_t sent : {100u, 200u, 250u}) {
        SCOPED_TRACE(sent);
        ASSERT_TRUE(backend.server.waitForCount(servicePath("/events/creation"), sent));
        if (sent < 250) {
            // The rest wait for the next five minutes.
            ASSERT_TRUE(eventually([&] { return capturedCount("waits 300 s before it sends again") == sent / 100; }));
            EXPECT_EQ(backend.count("/events/creation"), sent);
            EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().size() == 250 - sent; }));
            zdtest::advanceClock(*clock, 300);
        }
    }
    EXPECT_TRUE(eventually([&] { return backend.client->queuedRequests().empty(); }));
    EXPECT_EQ(sentOrder(backend.server), all);
}

// The back end could not be reached and answers again on an unchanged network (reachability says nothing). While
// it is out, requests queued later wait behind the older ones; the first exchange of the client that gets an
// answer, an ordinary call or a newer queued request, is the network's return: the handler hears of it once, and
// the whole queue goes in the order it was made.
TEST(ResendQueue, ACallThatGetsThroughAgainSendsWhatWaitedInItsOrder) {
    for (const bool byNewerRequest : {false, true}) {
        SCOPED_TRACE(byNewerRequest ? "a newer queued request" : "an ordinary call");
        Log::clearCaptured();
        TestHTTPSServer::Options options;
        options.port = freeLoopbackPort();
        TestHTTPSServer server(options);
        server.route("POST", servicePath("/events/creation"), [](const ReceivedRequest&) { return Reply(200); });
        server.route("POST", servicePath("/cities/actualList"), [](const ReceivedRequest&) { return Reply(200); });
        Reachability::setSimulatedReachable(true);
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                       Value("https://127.0.0.1:" + std::to_string(options.port)));
        auto client = HTTPClient::create();
        std::atomic<int> returns{0};
        client->setNetworkReturnHandler([&] { ++returns; });

        // Each request queued while nothing listens is tried once, the oldest in its stead.
        for (int n = 0; n < 3; ++n) {
            client->enqueueRequest(numberedEvent(*client, n));
            ASSERT_TRUE(eventually([&] { return capturedCount("Failed response: status: Network Failure") == std::size_t(n) + 1; }));
        }
        EXPECT_EQ(client->queuedRequests().size(), 3u);

        server.start();
        if (byNewerRequest) {
            client->enqueueRequest(numberedEvent(*client, 3));
        } else {
            auto call = client->anonymousRequest("/cities/actualList");
            EXPECT_EQ(client->sendRequest(call)->status(), HTTPClient::Response::Status::Success);
        }
        const std::size_t events = byNewerRequest ? 4 : 3;
        ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), events));
        EXPECT_TRUE(eventually([&] { return client->queuedRequests().empty(); }));
        std::vector<std::string> order;
        for (auto& sent : sentOrder(server))
            if (sent != "?") order.push_back(sent);
        EXPECT_EQ(order, byNewerRequest ? (std::vector<std::string>{"0", "1", "2", "3"})
                                        : (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(returns.load(), 1);
        server.stop();
    }
}


// While the back end cannot be reached, each request queued has the oldest tried in its stead, even when the
// oldest's last try is still ending: that try does not take the new one's place. And a try that got through is
// not made again by one scheduled while it was on its way.
TEST(ResendQueue, ARequestQueuedWhileTheOldestsTryIsEndingHasItTriedAgainAndNothingSentTwice) {
    TestHTTPSServer::Options options;
    options.port = freeLoopbackPort();
    TestHTTPSServer server(options);
    server.route("POST", servicePath("/events/creation"), [](const ReceivedRequest&) { return Reply(200); });
    Reachability::setSimulatedReachable(true);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey,
                                                   Value("https://127.0.0.1:" + std::to_string(options.port)));
    auto client = HTTPClient::create();
    auto holding = std::make_shared<HoldingDelegate>();
    client->setDelegate(holding);
    auto queued = [&](const std::shared_ptr<HTTPClient::Request>& request) {
        return eventually([&] {
            const auto all = client->queuedRequests();
            return std::find(all.begin(), all.end(), request) != all.end();
        });
    };

    // The oldest's first try has failed and is ending when the second request comes.
    holding->holdNextFailure = true;
    client->enqueueRequest(numberedEvent(*client, 0));
    ASSERT_TRUE(holding->held.wait(30));
    auto second = numberedEvent(*client, 1);
    client->enqueueRequest(second);
    ASSERT_TRUE(queued(second));
    holding->letGo.signal();
    ASSERT_TRUE(eventually([&] { return holding->failures.load() == 2; })) << holding->failures.load();
    EXPECT_EQ(holding->sends.load(), 2);

    // The oldest's next try is on its way, and will get through, when the third request comes.
    holding->holdNextSend = true;
    auto third = numberedEvent(*client, 2);
    client->enqueueRequest(third);
    ASSERT_TRUE(holding->held.wait(30));
    server.start();
    auto fourth = numberedEvent(*client, 3);
    client->enqueueRequest(fourth);
    ASSERT_TRUE(queued(fourth));
    holding->letGo.signal();
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 4));
    EXPECT_TRUE(eventually([&] { return client->queuedRequests().empty(); }));
    // Whatever was still scheduled has had its turn by the time a request queued now is sent.
    client->enqueueRequest(numberedEvent(*client, 4));
    ASSERT_TRUE(server.waitForCount(servicePath("/events/creation"), 5));
    EXPECT_EQ(sentOrder(server), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    server.stop();
}
