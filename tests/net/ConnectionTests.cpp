/*
 * Runs NSURLConnection loads against local test servers and checks what the delegate hears: TLS
 * challenges, redirects, decoded bodies, error codes, cancellation and the bytes sent. A typical
 * test starts a server, hands a RecordingDelegate to load(), and reads the delegate's fields once
 * load() has returned, because callbacks run on another queue until then. The server's request
 * counts complete the picture by showing whether a refused load ever got as far as a route. Some
 * tests change process-wide state, such as the default time-out, the log capture or the opened
 * libcurl, so the order of steps inside them matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "NetTestSupport.h"
#include "dispatch/WorkerThreads.h"
#include "testing/TestSupport.h"
#include "foundation/Log.h"
#include "net/CurlLibrary.h"

using namespace zdtest;

namespace {

// An HTTPS server whose /hello reply names the subject of the client certificate it was shown, so
// a test can tell from the body that the identity really arrived. The route is in place before
// start(); tests add further routes to the running server. A fresh Served per test keeps the
// request counts separate.
struct Served {
    TestHTTPSServer server;
    Served() {
        server.route("GET", "/hello", [](const ReceivedRequest& r) {
            return Reply{200, "application/json", "{\"client\":\"" + r.clientCertificateSubject + "\"}",
                         {{"X-RateLimit-Remaining", "7"}}};
        });
        server.start();
    }
    std::string url(const std::string& path) const { return server.baseURL() + path; }
};

}  // namespace

// The vector comparison fixes the order as well as the set of challenges: the server is judged
// first, and the client identity is asked for after that. The reply's header is looked up in lower
// case although the server sends it in mixed case, so the lookup must ignore case.
TEST(Connection, HTTPSLoadAnswersBothChallengesAndPresentsTheClientIdentity) {
    Served s;
    auto d = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/hello")), d));
    // The streamed text is evaluated only when the assertion fails, which is when error holds a
    // value, so the dereference is not reached on success.
    ASSERT_FALSE(d->error) << d->error->description();
    EXPECT_TRUE(d->finished);
    EXPECT_EQ(d->status(), 200);
    EXPECT_EQ(d->body(), "{\"client\":\"Zendarox Development Client\"}");
    EXPECT_EQ(d->challengeMethods, (std::vector<std::string>{std::string(NSURLAuthenticationMethodServerTrust),
                                                             std::string(NSURLAuthenticationMethodClientCertificate)}));
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(d->response);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->valueForHTTPHeaderField("x-ratelimit-remaining"), "7");
    EXPECT_EQ(http->URL()->absoluteString(), s.url("/hello"));
}

// Where each callback of a load ran: the thread and the operation queue.
struct WhereDelegate : RecordingDelegate {
    std::vector<std::pair<std::thread::id, std::shared_ptr<NSOperationQueue>>> places;
    // Called first in each override, on the callback's own thread. The base version of the
    // finishing callback signals done, after which a waiting thread may read places, so the entry
    // must already be there.
    void note() { places.emplace_back(std::this_thread::get_id(), NSOperationQueue::currentQueue()); }
    void connectionDidReceiveResponse(NSURLConnection& c, const std::shared_ptr<NSURLResponse>& r) override {
        note();
        RecordingDelegate::connectionDidReceiveResponse(c, r);
    }
    void connectionDidFinishLoading(NSURLConnection& c) override {
        note();
        RecordingDelegate::connectionDidFinishLoading(c);
    }
    void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection& c, NSURLAuthenticationChallenge& ch) override {
        note();
        RecordingDelegate::connectionWillSendRequestForAuthenticationChallenge(c, ch);
    }
};

// Two rounds with the same steps: on an idle queue the load runs on the calling thread, on a busy
// one it takes its turn behind the running operation. In both, currentQueue() inside the callbacks
// must be the delegate queue.
TEST(Connection, StartingAndWaitingRunsTheLoadAsTheDelegateQueuesOperation) {
    Served s;
    const auto caller = std::this_thread::get_id();
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "delegate queue busy" : "delegate queue idle");
        auto queue = NSOperationQueue::create("test.delegate");
        // One operation at a time, so the load cannot start beside the blocking operation and has
        // to wait for it.
        queue->setMaxConcurrentOperationCount(1);
        DispatchSemaphore release;
        std::atomic<bool> released{false};
        // The wait is bounded at 60 seconds, so a missing signal cannot block the queue for good.
        // The flag is set as the operation's last step, which lets the test see that the load did
        // not return before it.
        if (busy) queue->addOperationWithBlock([&] {
            release.wait(60);
            released = true;
        });
        // The busy queue lets go once the load waits behind it: the queue was busy when the load came.
        std::thread releaser([&] {
            // A count of 2 means the blocking operation plus the waiting load. The loop gives up
            // after 6000 naps of 10 ms, about 60 seconds; with an idle queue it ends at once and
            // the signal goes unused.
            for (int i = 0; busy && i < 6000 && queue->operationCount() < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            release.signal();
        });
        auto d = std::make_shared<WhereDelegate>();
        auto connection = NSURLConnection::connectionWithRequest(requestFor(s.url("/hello")), d, false);
        ASSERT_TRUE(connection);
        // The connection was made unstarted (the false above) so that the queue is set before any
        // callback can run.
        connection->setDelegateQueue(queue);
        connection->startAndWaitUntilFinished();
        // Returned after the end, every callback on the delegate queue; on this thread unless the queue was busy.
        EXPECT_TRUE(d->finished);
        EXPECT_EQ(d->body(), "{\"client\":\"Zendarox Development Client\"}");
        ASSERT_GE(d->places.size(), 3u);  // server trust (and client certificate on a new connection), response, end
        for (auto& [thread, current] : d->places) {
            EXPECT_EQ(current, queue);
            // Idle round: the thread equals the caller and !busy is true. Busy round: the
            // callbacks must be on some other thread, and both sides are false.
            EXPECT_EQ(thread == caller, !busy);
        }
        // True in the busy round, since the blocking operation ended before the load could run;
        // false in the idle round, where no such operation was added.
        EXPECT_EQ(released.load(), busy);
        releaser.join();
    }
}

// Trust belongs to a load, not to the connection: reusing a connection that an earlier delegate
// accepted must not spare the next delegate the question.
TEST(Connection, KeptAliveConnectionIsReusedButItsServerIsPutToTheDelegateAgain) {
    Served s;
    auto first = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/hello")), first));
    ASSERT_TRUE(first->finished);

    auto second = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/hello")), second));
    ASSERT_TRUE(second->finished);
    // The same connection: no new handshake, so no client-certificate challenge, but the server trust again.
    EXPECT_EQ(second->challengeMethods, std::vector<std::string>{std::string(NSURLAuthenticationMethodServerTrust)});

    auto refused = std::make_shared<RecordingDelegate>();
    // With no anchors the pinned answer cannot accept the server and cancels. The count of 2 below
    // shows that the third request never reached the route, even though an open connection was at
    // hand.
    refused->anchors = {};
    ASSERT_TRUE(load(requestFor(s.url("/hello")), refused));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, NSURLErrorUserCancelledAuthentication);
    EXPECT_EQ(s.server.count("/hello"), 2u);
}

// The same rule as for a kept-alive connection, now for a new connection that resumes an earlier
// TLS session.
TEST(Connection, ResumedTLSSessionStillPutsTheServerToTheDelegate) {
    TestHTTPSServer::Options options;
    options.keepAliveMaxCount = 1;  // a new connection for every request
    TestHTTPSServer server(options);
    server.route("GET", "/hello", [](const ReceivedRequest& r) { return Reply{200, "text/plain", r.clientCertificateSubject}; });
    server.start();
    auto first = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(server.baseURL() + "/hello"), first));
    ASSERT_TRUE(first->finished);

    // The next connection resumes the TLS session: no certificates are exchanged, no client certificate is asked
    // for, yet the server's chain goes to the delegate.
    auto resumed = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(server.baseURL() + "/hello"), resumed));
    ASSERT_TRUE(resumed->finished) << resumed->error->description();
    EXPECT_EQ(resumed->challengeMethods, std::vector<std::string>{std::string(NSURLAuthenticationMethodServerTrust)});
    // The server still knows the client's subject although no client-certificate challenge came:
    // it belongs to the resumed session.
    EXPECT_EQ(resumed->body(), "Zendarox Development Client");

    auto refused = std::make_shared<RecordingDelegate>();
    // Another anchor than the one that accepted the server before. The earlier acceptance must not
    // travel with the session, so the load ends cancelled and the count stays at 2.
    refused->anchors = {"other-ca.crt"};
    ASSERT_TRUE(load(requestFor(server.baseURL() + "/hello"), refused));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, NSURLErrorUserCancelledAuthentication);
    EXPECT_EQ(server.count("/hello"), 2u);
}

// Default handling judges the server without the development CA as an anchor, so its certificate
// is untrusted. The code differs from that of a cancelled challenge, which lets callers tell a bad
// certificate from a delegate's refusal.
TEST(Connection, DefaultHandlingTrustsOnlyTheSystemRoots) {
    Served s;
    auto d = std::make_shared<RecordingDelegate>();
    d->onChallenge = [](NSURLAuthenticationChallenge& c) {
        c.sender().performDefaultHandlingForAuthenticationChallenge(c);
    };
    ASSERT_TRUE(load(requestFor(s.url("/hello")), d));
    ASSERT_TRUE(d->error);
    EXPECT_EQ(d->error->domain, NSURLErrorDomain);
    EXPECT_EQ(d->error->code, NSURLErrorServerCertificateUntrusted);
    EXPECT_EQ(s.server.count("/hello"), 0u);
}

TEST(Connection, UnansweredOrCancelledChallengesFailTheLoad) {
    Served s;
    for (bool cancel : {true, false}) {
        auto d = std::make_shared<RecordingDelegate>();
        // Captured by value, one handler per round. In the second round the handler returns
        // without calling the sender at all; the load must then end like a cancelled one and not
        // hang until load() gives up, which the ASSERT_TRUE below would report.
        d->onChallenge = [cancel](NSURLAuthenticationChallenge& c) {
            if (cancel) c.sender().cancelAuthenticationChallenge(c);
        };
        ASSERT_TRUE(load(requestFor(s.url("/hello")), d));
        ASSERT_TRUE(d->error);
        EXPECT_EQ(d->error->code, NSURLErrorUserCancelledAuthentication);
        EXPECT_FALSE(d->response);
    }
}

TEST(Connection, WithoutAClientCertificateTheServerRefuses) {
    Served s;
    auto d = std::make_shared<RecordingDelegate>();
    d->onChallenge = [](NSURLAuthenticationChallenge& c) {
        // Declines the client certificate but goes on with the load, unlike cancelling, so that
        // the refusal comes from the server and not from the client.
        if (c.protectionSpace().authenticationMethod() == NSURLAuthenticationMethodClientCertificate)
            return c.sender().continueWithoutCredentialForAuthenticationChallenge(c);
        // The server has to be accepted here, or the load would end at this first challenge and
        // never come to the question of the client certificate.
        auto trust = c.protectionSpace().serverTrust();
        trust->setAnchorCertificates({certificateFile("ca.crt")});
        c.sender().useCredential(NSURLCredential::credentialForTrust(trust), c);
    };
    ASSERT_TRUE(load(requestFor(s.url("/hello")), d));
    ASSERT_TRUE(d->error);
    // TLS 1.3 refuses after the handshake: the client either reads the server's alert or finds the connection
    // closed while it sends.
    EXPECT_TRUE(d->error->code == NSURLErrorClientCertificateRequired ||
                d->error->code == NSURLErrorNetworkConnectionLost)
        << d->error->description();
    // Whichever of the two errors the client saw, the request was not served.
    EXPECT_EQ(s.server.count("/hello"), 0u);
}

TEST(Connection, RedirectDeliversOnlyTheFinalReply) {
    Served s;
    s.server.route("POST", "/moved", [](const ReceivedRequest&) {
        return Reply{302, "text/plain", "moved body", {{"Location", "/final"}}};
    });
    // Registered under GET while the first request is a POST: the load must follow the 302 with a
    // GET, as browsers do, to find this reply.
    s.server.route("GET", "/final", [](const ReceivedRequest&) { return Reply{200, "application/json", "{\"at\":\"final\"}"}; });
    auto d = std::make_shared<RecordingDelegate>();
    auto request = requestFor(s.url("/moved"), "POST");
    request.setHTTPBody(NSData{'a', '=', '1'});
    ASSERT_TRUE(load(request, d));
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->status(), 200);
    EXPECT_EQ(d->body(), "{\"at\":\"final\"}");
    // The response carries the address that finally answered, not the one that was asked for.
    EXPECT_EQ(d->response->URL()->absoluteString(), s.url("/final"));
}

TEST(Connection, GzipBodyIsDecoded) {
    Served s;
    // 2011 bytes, nearly all the same digit, so the compressed form is far shorter and equality
    // with the original proves that the body was decoded.
    std::string json = "{\"list\":[" + std::string(2000, '1') + "]}";
    s.server.route("GET", "/zipped", [json](const ReceivedRequest&) {
        Reply r{200, "application/vnd.apiZendarox.v2.5+json", json};
        r.gzip = true;
        return r;
    });
    auto d = std::make_shared<RecordingDelegate>();
    auto request = requestFor(s.url("/zipped"));
    // The caller's own value must go out unchanged, as checked at the end, and yet the gzip reply
    // must still be decoded.
    request.setValue("compress, gzip", "Accept-Encoding");
    ASSERT_TRUE(load(request, d));
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->body(), json);
    EXPECT_EQ(s.server.received().at(0).header("Accept-Encoding"), "compress, gzip");
}

TEST(Connection, TransportFailuresMapToURLErrorCodes) {
    Served s;
    s.server.route("GET", "/cut", [](const ReceivedRequest&) {
        Reply r{200, "application/json", "{\"a\":\"" + std::string(5000, 'x') + "\"}"};
        // The whole body would be 5008 bytes (6 + 5000 + 2); the server stops after 100, so the
        // client sees the connection end in the middle of a reply.
        r.cutOffAfter = 100;
        return r;
    });
    s.server.route("GET", "/stall", [](const ReceivedRequest&) {
        // Long past the load's time-out: a load that does not give up gets the reply, not an error.
        Reply r{200, "application/json", "{}"};
        r.stallSeconds = 20;
        return r;
    });

    auto cut = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/cut")), cut));
    ASSERT_TRUE(cut->error);
    EXPECT_EQ(cut->error->code, NSURLErrorNetworkConnectionLost);
    EXPECT_EQ(cut->data.size(), 100u);  // the part that arrived was delivered

    // Set before requestFor builds the request. One second against the server's 20 leaves a wide
    // margin, so a slow machine does not blur a time-out with a late reply.
    NSURLRequest::setDefaultTimeoutInterval(1);
    auto stalled = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/stall")), stalled));
    ASSERT_TRUE(stalled->error) << "the load waited for the stalled reply";
    EXPECT_EQ(stalled->error->code, NSURLErrorTimedOut) << Value(stalled->error->userInfo).description();

    auto refused = std::make_shared<RecordingDelegate>();
    // A port with no listener on the loopback address makes the connection attempt fail quickly.
    // The failing address must then be found in the error's userInfo, exactly as it was requested.
    std::string closed = "https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x";
    ASSERT_TRUE(load(requestFor(closed), refused));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, NSURLErrorCannotConnectToHost);
    EXPECT_EQ(refused->error->userInfo.at(std::string(NSURLErrorFailingURLStringErrorKey)), Value(closed));
}

TEST(Connection, CancelSilencesTheDelegate) {
    Served s;
    s.server.route("GET", "/slow", [](const ReceivedRequest&) {
        Reply r{200, "application/json", "{}"};
        r.stallSeconds = 3;
        return r;
    });
    auto d = std::make_shared<RecordingDelegate>();
    auto connection = NSURLConnection::connectionWithRequest(requestFor(s.url("/slow")), d, false);
    connection->setDelegateQueue(NSOperationQueue::create());
    connection->start();
    // The load is cancelled once the server has its request, so it is truly in flight and not
    // still waiting to start.
    ASSERT_TRUE(s.server.waitForCount("/slow", 1));
    connection->cancel();
    // Both ends, finishing and failing, signal done, so a wait that runs out covers them together.
    // Cancelling by the caller is silent: it must not be reported as an error either.
    EXPECT_FALSE(d->done.wait(1.5));
    EXPECT_FALSE(d->error);
    EXPECT_FALSE(d->finished);
}

// A load still running when the process ends its work (at the end of the program, or of a test case) stops and
// fails, so that its delegate is told and the thread that runs it ends before the process does; one started
// after that fails at once. The server holds its reply until the test is over.
TEST(Connection, ALoadRunningWhenTheProcessEndsItsWorkStopsAndFails) {
    std::atomic<int> arrived{0};
    Served s;
    // Declared after the server and so destroyed before it. If an assertion leaves the test early,
    // destroying the unfulfilled promise makes the shared future ready, and the held handler can
    // return before the server is torn down.
    std::promise<void> release;
    // share() turns the future into a shared_future, which can be copied; a std::function needs a
    // copyable callable, and a plain future is not one.
    s.server.route("GET", "/held", [&arrived, held = release.get_future().share()](const ReceivedRequest&) {
        ++arrived;
        held.wait();
        return Reply{200, "application/json", "{}"};
    });
    auto d = std::make_shared<RecordingDelegate>();
    auto connection = NSURLConnection::connectionWithRequest(requestFor(s.url("/held")), d, false);
    connection->setDelegateQueue(NSOperationQueue::create());
    connection->start();
    // Waits until the handler holds the request, so that the work is ended under a load that is
    // running.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return arrived == 1; }));

    // The server is still holding its reply here, so 0 means the load was stopped rather than
    // completed. The delegate is read next without waiting on done: by the time endWork() returns
    // it must have been told.
    EXPECT_EQ(WorkerThreads::endWork(), 0) << "a worker was left running";
    ASSERT_TRUE(d->error);
    EXPECT_EQ(d->error->code, NSURLErrorCancelled) << d->error->description();
    EXPECT_FALSE(d->finished);

    NSError late;
    EXPECT_FALSE(NSURLConnection::sendSynchronousRequest(requestFor(s.url("/held")), nullptr, &late));
    EXPECT_EQ(late.code, NSURLErrorCancelled) << late.description();
    // Still 1: the late load failed without reaching the server.
    EXPECT_EQ(arrived, 1);
    // Lets the handler return.
    release.set_value();
}

// A 401 comes to the delegate as one more challenge after the TLS ones. The pinned answers cancel
// it, which fails the load; going on without a credential delivers the 401 as an ordinary reply,
// body included.
TEST(Connection, HTTPAuthenticationChallengeOnA401) {
    Served s;
    s.server.route("GET", "/basic", [](const ReceivedRequest&) {
        return Reply{401, "application/json", "{\"e\":1}", {{"WWW-Authenticate", "Basic realm=\"zone\""}}};
    });
    auto cancelled = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/basic")), cancelled));
    ASSERT_TRUE(cancelled->error);
    EXPECT_EQ(cancelled->error->code, NSURLErrorUserCancelledAuthentication);
    EXPECT_EQ(cancelled->challengeMethods.back(), NSURLAuthenticationMethodHTTPBasic);

    auto plain = std::make_shared<RecordingDelegate>();
    // A raw pointer, because the handler is stored in the delegate itself: capturing the
    // shared_ptr would make the delegate own itself and never be freed.
    auto* answers = plain.get();
    plain->onChallenge = [answers](NSURLAuthenticationChallenge& c) {
        if (c.protectionSpace().authenticationMethod() != NSURLAuthenticationMethodHTTPBasic)
            return answers->answerAsPinned(c);
        EXPECT_EQ(c.protectionSpace().realm(), "zone");
        c.sender().continueWithoutCredentialForAuthenticationChallenge(c);
    };
    ASSERT_TRUE(load(requestFor(s.url("/basic")), plain));
    ASSERT_TRUE(plain->finished) << (plain->error ? Value(plain->error->userInfo).description() : "");
    EXPECT_EQ(plain->status(), 401);
    EXPECT_EQ(plain->body(), "{\"e\":1}");
}

TEST(Connection, RequestBytesOnTheWire) {
    RawHTTPServer raw;
    auto request = requestFor(raw.baseURL() + "/wire", "POST");
    request.setValue("application/vnd.apiZendarox.v2.5+json", "Accept");
    // An empty value must still be sent, as the bare name and colon. libcurl reads "Name:" with
    // nothing after it as an order to drop the header, so this case needs its own form.
    request.setValue("", "Authorization");
    request.setValue("12", "Content-Length");  // framing is the loader's own
    // The line break inside the value must not begin a header line of its own.
    request.setValue("x\r\nInjected: 1", "X-Note");
    std::string body(5000, 'b');
    request.setHTTPBody(NSData(body.begin(), body.end()));
    auto d = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(request, d));
    ASSERT_TRUE(d->finished) << d->error->description();
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string bytes = raw.requests()[0];
    // rfind with position 0 looks at the start alone, so this asks whether the bytes begin with
    // the request line.
    EXPECT_EQ(bytes.rfind("POST /wire HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(bytes.find("\r\nAccept: application/vnd.apiZendarox.v2.5+json\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\nAuthorization:\r\n"), std::string::npos);
    // The body's real length, not the 12 set above.
    EXPECT_NE(bytes.find("\r\nContent-Length: 5000\r\n"), std::string::npos);
    // libcurl can add an Expect header to larger posts by itself; none may be sent.
    EXPECT_EQ(bytes.find("Expect:"), std::string::npos);
    EXPECT_EQ(bytes.find("\r\nInjected"), std::string::npos);
    // The last 5000 bytes are the body, so nothing follows it on the wire.
    EXPECT_EQ(bytes.substr(bytes.size() - body.size()), body);
}

TEST(Connection, FileURLGivesAResponseThatIsNotHTTP) {
    std::string path = NSFileManager::defaultManager().temporaryDirectory() + "/plain.txt";
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(path, std::string_view("[1,2]")));
    std::shared_ptr<NSURLResponse> response;
    NSError error;
    auto data = NSURLConnection::sendSynchronousRequest(NSURLRequest(NSURL::fileURLWithPath(path)), &response, &error);
    ASSERT_TRUE(data) << error.description();
    EXPECT_EQ(std::string(data->begin(), data->end()), "[1,2]");
    ASSERT_TRUE(response);
    // A file has no status or header fields, so code that casts to the HTTP type must be ready for
    // null.
    EXPECT_FALSE(std::dynamic_pointer_cast<NSHTTPURLResponse>(response));
    // A request without a URL gives no connection at all, so callers have to check the result.
    EXPECT_FALSE(NSURLConnection::connectionWithRequest(NSURLRequest(), nullptr));
}

TEST(Connection, StatusCodeTexts) {
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(201), "created");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(500), "internal server error");
    // 499 gets the general text of the 4xx class.
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(499), "client error");
}

// libcurl is opened at the first load; when it cannot be, loads fail as the network would, and the program says
// why once. Opening it again afterwards (the usual name) gives working loads.
TEST(Connection, WithoutTheNetworkLibraryEveryLoadFailsAsANetworkFailureLoggedOnce) {
    Served s;
    Log::setCaptureEnabled(true);
    Log::clearCaptured();
    // The list holds a single name that cannot be opened, so there is no other library to fall
    // back on.
    net::reopenCurlLibraryForTesting({"libzd-no-such-curl.so.4"});
    auto first = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/hello")), first));
    NSError syncError;
    auto syncData = NSURLConnection::sendSynchronousRequest(requestFor(s.url("/hello")), nullptr, &syncError);
    // Taken before the library is restored and capture ends. Both are put back ahead of the checks
    // below, so a failure there does not leave later tests without the network.
    auto lines = Log::captured();
    net::reopenCurlLibraryForTesting();
    Log::setCaptureEnabled(false);

    ASSERT_TRUE(first->error);
    EXPECT_EQ(first->error->code, NSURLErrorNotConnectedToInternet);
    EXPECT_EQ(first->error->userInfo.at(std::string(NSURLErrorFailingURLStringErrorKey)), Value(s.url("/hello")));
    EXPECT_FALSE(first->finished);
    EXPECT_FALSE(syncData);
    EXPECT_EQ(syncError.code, NSURLErrorNotConnectedToInternet);
    auto said = std::count_if(lines.begin(), lines.end(), [](const Log::Entry& e) {
        return e.level == LogLevel::Error && e.message.find("libcurl cannot be opened") != std::string::npos &&
               e.message.find("libzd-no-such-curl.so.4") != std::string::npos;
    });
    // Two loads failed, one asynchronous and one synchronous, but the reason was logged once.
    EXPECT_EQ(said, 1);

    auto again = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(s.url("/hello")), again));
    ASSERT_FALSE(again->error) << again->error->description();
    EXPECT_EQ(again->status(), 200);
}
