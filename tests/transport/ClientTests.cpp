/*
 * Drives the HTTP client against a local test server to check the hooks around a request, the
 * shared client and its reachability answer. A request passes through the delegate's send hook,
 * then goes to the server, and the reply passes through the receive hook before sendRequest
 * returns it. The simulated reachability state is static rather than held by a client, so the
 * tests set it before they create the client that reads it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TransportTestSupport.h"

using namespace zdtest;
using Status = HTTPClient::Response::Status;

namespace {

class SigningDelegate : public HTTPClientDelegate {
public:
    void httpClientWillSendRequest(HTTPClient&, const std::shared_ptr<HTTPClient::Request>& request) override {
        request->headers()["X-Signed"] = "yes";
        ++sent;
    }
    int sent = 0;
};

class ReplacingDelegate : public HTTPClientDelegate {
public:
    // Left empty, it makes the hook below return null, which lets the client's own response stand;
    // a test fills it to substitute another.
    std::function<std::shared_ptr<HTTPClient::Response>(HTTPClient&, const std::shared_ptr<HTTPClient::Response>&)> replace;
    std::shared_ptr<HTTPClient::Response> httpClientWillReceiveResponse(
        HTTPClient& client, const std::shared_ptr<HTTPClient::Response>& response) override {
        return replace ? replace(client, response) : nullptr;
    }
};

}  // namespace

TEST(Client, DelegateHooks) {
    Backend backend;
    backend.server.route("POST", servicePath("/echo"), [](const ReceivedRequest& r) {
        return Reply(200, "application/json", "{\"signed\":\"" + r.header("X-Signed").value_or("no") + "\"}");
    });

    // Sent before a delegate is set, so the server finds no X-Signed header and echoes "no"; this
    // is the baseline for the signed case.
    auto plain = backend.client->sendRequest(backend.client->anonymousRequest("/echo"));
    EXPECT_EQ(plain->content()->at("signed"), Value("no"));

    auto signing = std::make_shared<SigningDelegate>();
    backend.client->setDelegate(signing);
    auto request = backend.client->anonymousRequest("/echo");
    auto signedResponse = backend.client->sendRequest(request);
    EXPECT_EQ(signedResponse->content()->at("signed"), Value("yes"));
    // The response carries the very request object that was sent, which the resending hook in the
    // next test relies on.
    EXPECT_EQ(signedResponse->request(), request);
    EXPECT_EQ(signing->sent, 1);

    auto replacing = std::make_shared<ReplacingDelegate>();
    backend.client->setDelegate(replacing);
    auto kept = backend.client->sendRequest(backend.client->anonymousRequest("/echo"));
    EXPECT_EQ(kept->status(), Status::Success);
    auto other = std::make_shared<HTTPClient::Response>();
    other->setStatus(Status::Undefined);
    // The hook hands back a prepared object, and the check compares pointers, so an equal copy of
    // the response would not pass.
    replacing->replace = [other](HTTPClient&, const std::shared_ptr<HTTPClient::Response>&) { return other; };
    EXPECT_EQ(backend.client->sendRequest(backend.client->anonymousRequest("/echo")), other);
}

// The first send gets 401, the hook sets the header and sends again, and the nested send gets 200.
// The hook sees that reply too and returns null, so the 200 travels out through both calls and the
// server counts two.
TEST(Client, DelegateMayResendFromItsResponseHook) {
    Backend backend;
    int calls = 0;
    backend.server.route("POST", servicePath("/guarded"), [&calls](const ReceivedRequest& r) {
        ++calls;
        if (r.header("Authorization") == "Bearer fresh") return Reply(200, "application/json", "{\"ok\":true}");
        return Reply(401, "application/json", "{}");
    });
    auto delegate = std::make_shared<ReplacingDelegate>();
    delegate->replace = [](HTTPClient& client, const std::shared_ptr<HTTPClient::Response>& response)
        -> std::shared_ptr<HTTPClient::Response> {
        // A response may have no HTTP part, so that is tested before the status code. Returning
        // null for anything but 401 also ends the recursion, since the hook itself keeps no retry
        // limit.
        if (!response->httpResponse() || response->httpResponse()->statusCode() != 401) return nullptr;
        response->request()->headers()["Authorization"] = "Bearer fresh";
        return client.sendRequest(response->request());  // nested: this very hook sees the second response
    };
    backend.client->setDelegate(delegate);
    auto response = backend.client->sendRequest(backend.client->authorizedRequest("/guarded"));
    EXPECT_EQ(response->status(), Status::Success);
    EXPECT_EQ(calls, 2);
}

TEST(Client, SharedInstanceIsCreatedOnce) {
    std::shared_ptr<HTTPClient> a, b;
    std::thread t1([&] { a = HTTPClient::instance(); });
    std::thread t2([&] { b = HTTPClient::instance(); });
    t1.join();
    t2.join();
    // Two null pointers would compare equal, so the instance must be shown to exist before the
    // comparisons mean anything.
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, HTTPClient::instance());
}

TEST(Client, ReachabilityFollowsTheMonitor) {
    Reachability::setSimulatedReachable(false);
    auto client = HTTPClient::create();
    EXPECT_FALSE(client->internetConnectionReachable());
    // Changed after the client was created, so a value read once at creation would fail the next
    // check.
    Reachability::setSimulatedReachable(true);
    EXPECT_TRUE(client->internetConnectionReachable());
    EXPECT_EQ(capturedCount("Unable to add reachability"), 0u);
}

TEST(Client, WithoutAMonitorTheClientStillSends) {
    Reachability::setSimulatedReachable(true);
    for (auto failure : {Reachability::Failure::Creation, Reachability::Failure::Start}) {
        // Cleared on each pass, since the second failure would otherwise count the first one's
        // message as well. The failure is also set before Backend is built, because its client
        // logs while being created.
        Log::clearCaptured();
        Reachability::setSimulatedFailure(failure);
        Backend backend;
        EXPECT_EQ(capturedCount("Unable to add reachability"), 1u);
        // The simulated network is reachable, yet without a monitor the client answers false; the
        // send below succeeds regardless.
        EXPECT_FALSE(backend.client->internetConnectionReachable());
        backend.reply("/ping", Reply(200, "application/json", "{}"));
        EXPECT_EQ(backend.client->sendRequest(backend.client->anonymousRequest("/ping"))->status(), Status::Success);
    }
}
