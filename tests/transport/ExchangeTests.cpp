/*
 * Runs single exchanges between the client and a test server and checks what comes back. A test
 * gives the Backend a reply for a path and builds a request; sendRequest then holds the calling
 * thread until there is a response with status, error, raw data and parsed content. Replies must
 * be registered before the send, as a path without one answers 404. Failures also write a request
 * line and a response line to the captured log, which is shared, so tests that look at several
 * sends clear it in between.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TransportTestSupport.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "net/NSURLError.h"
#include "net/NSURLRequest.h"
#include "net/NSURLResponse.h"
#include "testing/MemoryPeak.h"
#include "util/DownloadLimits.h"

using namespace zdtest;
using Status = HTTPClient::Response::Status;

// A 200 is a success whatever its body holds. Content is filled in for a JSON object and left
// unset for an array, a bare number, an empty body or HTML sent under a JSON type. The raw bytes
// stay in data, which is present even when empty.
TEST(Exchange, SuccessfulRepliesAndTheirBodies) {
    Backend backend;
    struct Case {
        const char* path;
        const char* body;
        bool hasContent;
    } cases[] = {
        {"/object", "{\"token\":\"abc\",\"n\":1}", true},
        {"/array", "[1,2]", false},
        {"/number", "42", false},
        {"/empty", "", false},
        {"/html", "<html>oops</html>", false},
    };
    for (auto& c : cases) backend.reply(c.path, Reply(200, "application/json", c.body));
    for (auto& c : cases) {
        auto response = backend.client->sendRequest(backend.client->anonymousRequest(c.path));
        EXPECT_EQ(response->status(), Status::Success) << c.path;
        EXPECT_FALSE(response->error()) << c.path;
        ASSERT_TRUE(response->data()) << c.path;
        EXPECT_EQ(bodyText(response), c.body);
        EXPECT_EQ(response->content().has_value(), c.hasContent) << c.path;
        ASSERT_TRUE(response->httpResponse());
        EXPECT_EQ(response->httpResponse()->statusCode(), 200);
        EXPECT_TRUE(response->request());
    }
    auto object = backend.client->sendRequest(backend.client->anonymousRequest("/object"));
    EXPECT_EQ(object->content()->at("n"), Value(1));
    EXPECT_EQ(capturedCount("Failed request"), 0u);
}

TEST(Exchange, CallbacksRunOnTheSendersOwnQueueWithoutLeavingTheWaitingThread) {
    // Where the connection's callbacks run: the sender's queue, on the thread that waits for the exchange.
    class WatchedSender : public HTTPClient::Sender {
    public:
        std::vector<std::pair<std::thread::id, std::string>> places;
        void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection& c,
                                                                 NSURLAuthenticationChallenge& challenge) override {
            note();
            Sender::connectionWillSendRequestForAuthenticationChallenge(c, challenge);
        }
        void connectionDidReceiveResponse(NSURLConnection& c, const std::shared_ptr<NSURLResponse>& r) override {
            note();
            Sender::connectionDidReceiveResponse(c, r);
        }
        void connectionDidFinishLoading(NSURLConnection& c) override {
            note();
            Sender::connectionDidFinishLoading(c);
        }

    private:
        // Outside a queue currentQueue is null and the name is recorded as empty, which fails the
        // comparison below instead of crashing. The overrides call this before handing on to
        // Sender, whose own handling still has to run for the exchange to finish.
        void note() {
            auto queue = NSOperationQueue::currentQueue();
            places.emplace_back(std::this_thread::get_id(), queue ? queue->name() : "");
        }
    };
    Backend backend;
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    // From the main thread as tests call it, and from a worker as the application does.
    for (bool onWorker : {false, true}) {
        auto sender = std::make_shared<WatchedSender>();
        std::shared_ptr<HTTPClient::Response> response;
        std::thread::id caller;
        auto send = [&] {
            caller = std::this_thread::get_id();
            response = sender->sendRequest(backend.client->anonymousRequest("/ping"));
        };
        // Joining before the checks makes what the worker wrote to caller, response and places
        // visible here, so none of them needs a lock.
        if (onWorker) std::thread(send).join();
        else send();
        ASSERT_EQ(response->status(), Status::Success);
        ASSERT_GE(sender->places.size(), 3u);  // the server trust (and the client certificate), response, end
        for (auto& [thread, queue] : sender->places) {
            EXPECT_EQ(queue, "com.zendarox.httpclient.sender") << onWorker;
            // The queue's name would also fit a queue with threads of its own; the matching id
            // shows that the waiting thread ran the callback itself.
            EXPECT_EQ(thread, caller) << onWorker;
        }
    }
}

// Codes other than 200 count as failures even within the 2xx range: 201 with a valid object still
// fails. The parsed body stays available, so a caller can read the message in a 401.
TEST(Exchange, EveryOtherStatusIsAServiceFailure) {
    Backend backend;
    backend.reply("/created", Reply(201, "application/json", "{}"));
    backend.reply("/nocontent", Reply(204, "application/json", ""));
    backend.reply("/unauthorized", Reply(401, "application/json", "{\"message\":\"token expired\"}"));
    backend.reply("/broken", Reply(500, "text/plain", "boom"));
    struct Case {
        const char* path;
        long code;
        const char* description;
        bool hasContent;
    } cases[] = {{"/created", 201, "created (201)", true},
                 {"/nocontent", 204, "no content (204)", false},
                 {"/unauthorized", 401, "unauthorized (401)", true},
                 {"/broken", 500, "internal server error (500)", false},
                 {"/missing", 404, "not found (404)", true}};
    // /missing has no reply registered; its 404 and the JSON object in it come from the test
    // server itself.
    for (auto& c : cases) {
        Log::clearCaptured();
        auto request = backend.client->anonymousRequest(c.path);
        auto response = backend.client->sendRequest(request);
        EXPECT_EQ(response->status(), Status::ServiceFailure) << c.path;
        ASSERT_TRUE(response->error());
        EXPECT_EQ(response->error()->domain, NSURLErrorDomain);
        // -1011 is NSURLErrorBadServerResponse. The HTTP code goes into the description and the
        // log, not into the error's code.
        EXPECT_EQ(response->error()->code, -1011);
        EXPECT_EQ(response->error()->localizedDescription(), c.description);
        EXPECT_EQ(response->error()->userInfo.at(std::string(NSURLErrorFailingURLErrorKey)), Value(request->url()));
        EXPECT_EQ(response->content().has_value(), c.hasContent) << c.path;
        EXPECT_EQ(response->httpResponse()->statusCode(), c.code);
        EXPECT_EQ(capturedCount("Failed request: url: " + request->url() + ", method: POST"), 1u) << c.path;
        EXPECT_EQ(capturedCount("Failed response: status: Service Failure, code: " + std::to_string(c.code)), 1u);
    }
}

TEST(Exchange, RedirectGzipAndTransportFailures) {
    Backend backend;
    backend.reply("/moved", Reply(302, "text/plain", "first body", {{"Location", servicePath("/final")}}));
    // Registered for GET although the first request is a POST, so following the 302 has to turn
    // the method into GET for this body to be found.
    backend.reply("/final", Reply(200, "application/json", "{\"final\":true}"), "GET");
    Reply zipped(200, "application/vnd.apiZendarox.v2.5+json", "{\"zipped\":\"" + std::string(3000, 'z') + "\"}");
    zipped.gzip = true;
    backend.reply("/zipped", zipped);
    Reply cut(200, "application/json", "{\"a\":\"" + std::string(4000, 'x') + "\"}");
    // Ten bytes get through: the six that open the object and its string, then four x's.
    cut.cutOffAfter = 10;
    backend.reply("/cut", cut);

    auto redirected = backend.client->sendRequest(backend.client->anonymousRequest("/moved"));
    EXPECT_EQ(redirected->status(), Status::Success);
    EXPECT_EQ(bodyText(redirected), "{\"final\":true}");

    auto gz = backend.client->sendRequest(backend.client->anonymousRequest("/zipped"));
    EXPECT_EQ(gz->status(), Status::Success);
    ASSERT_TRUE(gz->content());
    EXPECT_EQ(gz->content()->at("zipped").asString()->size(), 3000u);

    auto broken = backend.client->sendRequest(backend.client->anonymousRequest("/cut"));
    EXPECT_EQ(broken->status(), Status::NetworkFailure);
    EXPECT_EQ(broken->error()->code, NSURLErrorNetworkConnectionLost);
    EXPECT_EQ(bodyText(broken), "{\"a\":\"xxxx");  // the part that arrived
    EXPECT_FALSE(broken->content());
    // The log has code 200 because the response head arrived before the connection was lost; the
    // status still follows the transport error.
    EXPECT_EQ(capturedCount("Failed response: status: Network Failure, code: 200"), 1u);
}

// A reply that decodes past the limit of an API reply (a mebibyte of gzip inflating to a gibibyte) is a network
// failure with its own error, which the callers treat as any failed call; the transfer stops at the limit.
TEST(Exchange, AReplyPastTheAPILimitIsANetworkFailure) {
    Backend backend;
    // One shifted by 30 is 1,073,741,824 bytes once decoded.
    Reply huge(200, "application/json", gzipOfZeros(std::uint64_t(1) << 30));
    huge.encodedAs = "gzip";
    backend.reply("/huge", huge);
    auto response = backend.client->sendRequest(backend.client->anonymousRequest("/huge"));
    EXPECT_EQ(response->status(), Status::NetworkFailure);
    ASSERT_TRUE(response->error());
    EXPECT_EQ(response->error()->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(response->content());
    ASSERT_TRUE(response->data());
    // What was decoded before the stop stays in data, so its size is bounded by the limit and not
    // by what the server sends.
    EXPECT_LE(response->data()->size(), download_limits::kAPIReplyBytes);
    EXPECT_EQ(capturedCount("Failed response: status: Network Failure, code: 200"), 1u);
}

// A reply as large as an API reply may be, made of the smallest values (a few kilobytes of gzip on the wire):
// it arrives whole, its values are refused once they pass the reader's budget, and the process holds no more
// than the body twice over and that budget, also where a failure's body is logged. Each reply is a case of its
// own: reading its values to the budget is most of its work.
struct TinyValuesReply {
    const char* name;
    int status;
    const char* head;
    const char* piece;
    const char* tail;
    // Upper bound for the decoded body; the built one falls a little short, since whole pieces are
    // used and the last comma goes.
    std::size_t size;
    bool read;  // its values fit the budget: a dictionary becomes the reply's content
};

// Objects and Numbers have an array at the top, which leaves content unset in any case. Listed
// wraps its array in a dictionary, so there the missing content does come from the budget.
const TinyValuesReply kTinyValuesReplies[] = {
    {"Objects", 200, "[", "{},", "]", download_limits::kAPIReplyBytes, false},
    {"Numbers", 200, "[", "0,", "]", download_limits::kAPIReplyBytes, false},
    {"Listed", 200, "{\"actualList\":[", "{},", "]}", download_limits::kAPIReplyBytes, false},
    // Failures, whose bodies the log shows with their secrets masked: one past the budget, one within it.
    {"Failed", 500, "{\"error\":[", "{},", "]}", download_limits::kAPIReplyBytes, false},
    {"FailedWithinBudget", 500, "{\"error\":[", "{},", "]}", 1'500'000, true},
};

class ExchangeOfTinyValues : public ::testing::TestWithParam<TinyValuesReply> {};

TEST_P(ExchangeOfTinyValues, AReplyAtTheAPILimitCostsItsBodyAndTheValuesBudgetAtMost) {
    const auto& c = GetParam();
    // The head, as many pieces as fit before the tail (doubled, not appended one by one), the last comma dropped.
    const std::string head = c.head, piece = c.piece, tail = c.tail;
    // For FailedWithinBudget the head is 10 bytes, the tail 2 and the piece 3: (1,500,000 - 12) /
    // 3 gives 499,996 pieces, and the finished body has 1,499,999 bytes once the last comma is
    // gone.
    const std::size_t count = (c.size - head.size() - tail.size()) / piece.size();
    // In the same row, doubling from 3 bytes stops at 786,432, because twice that would pass the
    // 1,499,988 needed. The remaining 713,556 are fewer than what is already there, so one append
    // from the start of the string completes it. The size must leave room for at least one piece,
    // or the subtraction would wrap around.
    std::string pieces = piece;
    while (pieces.size() * 2 <= count * piece.size()) pieces += pieces;
    pieces.append(pieces, 0, count * piece.size() - pieces.size());
    pieces.pop_back();
    const std::string body = head + pieces + tail;
    Backend backend;
    Reply reply(c.status, "application/json", gzipped(body));
    reply.encodedAs = "gzip";
    backend.reply("/tiny", reply);

    std::size_t grown = 0;
    std::shared_ptr<HTTPClient::Response> response;
    {
        // Started after the body and its compressed copy were made, so that they do not count as
        // growth. The growth is read before the scope closes, while the peak object still exists.
        MemoryPeak peak;
        response = backend.client->sendRequest(backend.client->anonymousRequest("/tiny"));
        grown = peak.growth();
    }
    // Refused values do not change the status: a 200 past the budget is still a success, with its
    // data whole and its content unset.
    EXPECT_EQ(response->status(), c.status == 200 ? Status::Success : Status::ServiceFailure);
    ASSERT_TRUE(response->data());
    EXPECT_EQ(response->data()->size(), body.size());
    EXPECT_EQ(response->content().has_value(), c.read);
    EXPECT_LE(grown, 2 * download_limits::kAPIReplyBytes + NSJSONSerialization::kMostValueBytes)
        << "a reply of " << body.size() << " bytes held " << grown << " bytes at once";
    if (c.status != 200) {
        // Too long to mask for the log's 256 characters: told by its length.
        EXPECT_EQ(capturedCount("code: 500, data: <" + std::to_string(body.size()) + " bytes of JSON>"), 1u);
    }
}

// Names each case after its row, for instance Objects or Listed. GoogleTest needs such names to be
// unique and made of letters, digits or underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Exchange, ExchangeOfTinyValues, ::testing::ValuesIn(kTinyValuesReplies),
                         [](const ::testing::TestParamInfo<TinyValuesReply>& info) { return info.param.name; });

TEST(Exchange, StalledServerHitsTheTimeOut) {
    Backend backend;
    Reply stalled(200, "application/json", "{}");
    stalled.stallSeconds = 10;
    backend.reply("/stall", stalled);
    // Set before the request is made, as the request is given no interval of its own. One second
    // against a stall of ten leaves the timeout to end the exchange.
    NSURLRequest::setDefaultTimeoutInterval(1);
    auto response = backend.client->sendRequest(backend.client->anonymousRequest("/stall"));
    EXPECT_EQ(response->status(), Status::NetworkFailure);
    ASSERT_TRUE(response->error());
    EXPECT_EQ(response->error()->code, NSURLErrorTimedOut);
}

// These requests are made by hand and go through exchange, since the client's factory would put
// its own base address in front of the path.
TEST(Exchange, NoServerNoURLAndNoHTTP) {
    auto closed = std::make_shared<HTTPClient::Request>();
    // Nothing listens on this port, so the connection is refused before there is a response head;
    // the log then gives code 0 and no data.
    closed->setUrl("https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/apiZendarox/x");
    auto refused = exchange(closed);
    EXPECT_EQ(refused->status(), Status::NetworkFailure);
    EXPECT_EQ(refused->error()->code, NSURLErrorCannotConnectToHost);
    EXPECT_FALSE(refused->httpResponse());
    EXPECT_EQ(capturedCount("Failed response: status: Network Failure, code: 0, data: none"), 1u);

    auto nowhere = std::make_shared<HTTPClient::Request>();
    nowhere->setUrl("not a url");
    // An address that cannot be parsed still yields a response, holding the very request object
    // that was sent.
    auto bad = exchange(nowhere);
    EXPECT_EQ(bad->status(), Status::NetworkFailure);
    EXPECT_EQ(bad->error()->code, NSURLErrorBadURL);
    EXPECT_EQ(bad->request(), nowhere);

    std::string path = NSFileManager::defaultManager().temporaryDirectory() + "/reply.json";
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(path, std::string_view("{\"local\":1}")));
    auto file = std::make_shared<HTTPClient::Request>();
    // A file URL brings no status code and still succeeds, so a missing HTTP response is not a
    // failure in itself.
    file->setUrl("file://" + path);
    file->setMethod("GET");
    auto local = exchange(file);
    EXPECT_EQ(local->status(), Status::Success);
    EXPECT_FALSE(local->httpResponse());
    ASSERT_TRUE(local->content());
}

// One failed call carries secrets in a header, in plain parameters, in JSON inside a parameter and
// in the reply. The log has to hide those values and yet keep field names and harmless values
// readable.
TEST(Exchange, FailureLogCutsBodiesAndMasksSecrets) {
    Backend backend;
    backend.reply("/users/smsCodeConfirmation",
                  Reply(500, "application/json", "{\"token\":\"SERVERSECRET\",\"message\":\"no\"}"));
    auto request = backend.client->authorizedRequest("/users/smsCodeConfirmation");
    request->headers()["Authorization"] = "Bearer CLIENTSECRET";
    request->parameters() = {{"a", "x"},
                             {"smsCode", "4321"},
                             {"phoneNumber", "79990001122"},
                             {"uuid", "PUSHTOKEN0123"},
                             {"cards", "[{\"barcodeNumber\":\"4600000000001\",\"name\":\"Shop\"}]"}};
    backend.client->sendRequest(request);
    std::string line = capturedLine("Failed request: ");
    ASSERT_FALSE(line.empty());
    for (auto secret : {"CLIENTSECRET", "4321", "79990001122", "PUSHTOKEN0123", "4600000000001"})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    EXPECT_NE(line.find("\"Authorization\": \"<masked>\""), std::string::npos);
    EXPECT_NE(line.find("\"Accept\": \"application/vnd.apiZendarox.v2.5+json\""), std::string::npos);
    // The logged body is form-encoded, so the mask's angle brackets appear as %3C and %3E; in the
    // headers, printed as JSON, they stay as they are.
    EXPECT_NE(line.find("smsCode=%3Cmasked%3E"), std::string::npos);
    EXPECT_NE(line.find("a=x&"), std::string::npos);
    std::string response = capturedLine("Failed response: ");
    EXPECT_EQ(response.find("SERVERSECRET"), std::string::npos);
    EXPECT_NE(response.find("no"), std::string::npos);

    Log::clearCaptured();
    request->parameters() = {{"a", std::string(1000, 'a')}};
    backend.client->sendRequest(request);
    // The body is cut to its first 256 characters: "a=" and 254 of the 1000 a's.
    line = capturedLine("Failed request: ");
    // Adding 8 steps over the marker itself, from its comma to its last space, so the comparison
    // starts at the body's first character.
    EXPECT_EQ(line.substr(line.find(", data: ") + 8), "a=" + std::string(254, 'a'));

    Log::clearCaptured();
    // No reply is registered here, so a 404 brings out the failure line; a GET without parameters
    // has no body to show.
    auto get = backend.client->anonymousRequest("/nothing");
    get->setMethod("GET");
    backend.client->sendRequest(get);
    EXPECT_NE(capturedLine("Failed request: ").find(", data: none"), std::string::npos);
}

// JSON cut short cannot be masked field by field: neither a request's parameter nor a reply's body shows it.
TEST(Exchange, JSONThatCannotBeReadIsLoggedByItsLength) {
    Backend backend;
    const std::string cutReply = "{\"cards\":[{\"barcodeNumber\":\"4600000000001\",\"name\":";
    const std::string cutParameter = "[{\"printedNumber\":\"777111\",\"name\":\"Sh";
    backend.reply("/cards/creation", Reply(500, "application/json", cutReply));
    auto request = backend.client->authorizedRequest("/cards/creation");
    request->parameters() = {{"cards", cutParameter}};
    backend.client->sendRequest(request);
    const std::string sent = capturedLine("Failed request: "), received = capturedLine("Failed response: ");
    EXPECT_EQ(sent.find("777111"), std::string::npos) << sent;
    // The note replacing the parameter goes through form encoding, hence %20 for its spaces; here
    // it starts with 37, the length of the cut text. The reply's note below is written without
    // encoding.
    EXPECT_NE(sent.find(std::to_string(cutParameter.size()) + "%20bytes%20of%20unreadable%20JSON"), std::string::npos)
        << sent;
    EXPECT_EQ(received.find("4600000000001"), std::string::npos) << received;
    EXPECT_NE(received.find("data: <" + std::to_string(cutReply.size()) + " bytes of unreadable JSON>"),
              std::string::npos)
        << received;
}

TEST(Exchange, MaskingReachesIntoJSONTexts) {
    Backend backend;
    backend.reply("/cards/creation", Reply(422, "application/json", "{}"));
    auto request = backend.client->authorizedRequest("/cards/creation");
    request->parameters() = {{"cards", "[{\"printedNumber\":\"777111\",\"name\":\"Shop\"}]"}};
    backend.client->sendRequest(request);
    std::string line = capturedLine("Failed request: ");
    // Masking works on single fields within the JSON text: the value of printedNumber disappears
    // while the name beside it stays.
    EXPECT_EQ(line.find("777111"), std::string::npos);
    EXPECT_NE(line.find("Shop"), std::string::npos);
    EXPECT_NE(line.find("%3Cmasked%3E"), std::string::npos);
    // What went to the server is untouched.
    EXPECT_EQ(backend.server.received().at(0).params.find("cards")->second,
              "[{\"printedNumber\":\"777111\",\"name\":\"Shop\"}]");
}
