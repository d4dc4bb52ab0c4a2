// The web view stand-in: loads through the URL loading system off the main thread, reports to its delegate on
// the main thread, records its requests with their header fields, drops superseded loads and records scripts.
#include <gtest/gtest.h>

#include "TestServers.h"
#include "dispatch/NSThread.h"
#include "net/NSURLError.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"

namespace {

// Runs a UIWebView against a raw HTTP server local to each test and checks what the delegate
// hears, what the server receives and what the view keeps. The delegate turns its callbacks into
// short strings in the order they come, and its count of ended loads is what the tests wait on. A
// test sets the server's reply and the delegate's answer first, calls loadRequest, then runs the
// main loop until that count moves, since the outcome is delivered there. Only after that wait are
// the load records, page text and last callback meaningful.
class WebDelegate : public UIWebViewDelegate {
public:
    std::vector<std::string> calls;
    bool allow = true;
    // Once set it stays set, so one check at the end covers every callback noted before it.
    bool offMain = false;
    // Counts failures as well as finishes, so a wait on it ends whichever way the load went; the
    // last entry of calls then tells which it was.
    int finished = 0;

    void note(std::string call) {
        if (!NSThread::isMainThread()) offMain = true;
        calls.push_back(std::move(call));
    }
    // The question is noted before the answer is given, so a refused load leaves a "should" entry
    // too. Only the path is kept, which frees the expected strings from the server's base URL.
    bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest& r, UIWebViewNavigationType) override {
        note("should " + r.URL()->path());
        return allow;
    }
    void webViewDidStartLoad(UIWebView&) override { note("start"); }
    void webViewDidFinishLoad(UIWebView& w) override {
        ++finished;
        note("finish " + w.request()->URL()->path());
    }
    void webViewDidFailLoadWithError(UIWebView&, const NSError& e) override {
        ++finished;
        note("fail " + e.domain);
    }
};

NSURLRequest requestFor(const std::string& url) { return NSURLRequest(NSURL::URLWithString(url)); }

TEST(WebView, ALoadRunsThroughURLLoadingAndRecordsItsRequest) {
    zdtest::RawHTTPServer server;
    const std::string page = "<html><body><h1>Feedback</h1><script>x()</script></body></html>";
    server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                    "\r\nConnection: close\r\n\r\n" + page);
    auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    auto window = zdtest::showInWindow(web, true);
    auto delegate = std::make_shared<WebDelegate>();
    web->setDelegate(delegate);

    auto request = requestFor(server.baseURL() + "/apiZendarox/appFeedbacks");
    request.setValue(std::string("token-1"), "X-Authorization-Token");
    web->loadRequest(request);
    EXPECT_TRUE(web->isLoading());
    // Both callbacks come from within loadRequest itself, before the main loop has run, so the
    // whole list can be compared without waiting.
    EXPECT_EQ(delegate->calls, std::vector<std::string>({"should /apiZendarox/appFeedbacks", "start"}));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished > 0; }));
    EXPECT_EQ(delegate->calls.back(), "finish /apiZendarox/appFeedbacks");
    EXPECT_FALSE(delegate->offMain);
    EXPECT_FALSE(web->isLoading());

    // The request went out with its header field, and the web view kept what it loaded.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("X-Authorization-Token: token-1"), std::string::npos);
    ASSERT_EQ(web->loads().size(), 1u);
    EXPECT_EQ(web->loads()[0].request.valueForHTTPHeaderField("X-Authorization-Token"), "token-1");
    EXPECT_EQ(web->loads()[0].statusCode, 200);
    EXPECT_EQ(web->loads()[0].MIMEType, "text/html");
    // The page text is the markup as received, tags included.
    EXPECT_NE(web->pageText().find("<h1>Feedback</h1>"), std::string::npos);

    // Scripts are recorded and answered by the hook.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "");
    // The same script is run without and then with an evaluator: the first answer is empty, the
    // second comes from this function, and both runs are recorded.
    web->setJavaScriptEvaluator([](UIWebView&, const std::string& script) { return script == "document.title" ? "Отзыв" : ""; });
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Отзыв");
    EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>({"document.title", "document.title"}));
}

// Pages are asked for in the application's language; a request that names its own keeps it.
TEST(WebView, PagesAreAskedForInTheApplicationsLanguage) {
    zdtest::RawHTTPServer server;
    server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    auto window = zdtest::showInWindow(web, true);
    auto delegate = std::make_shared<WebDelegate>();
    web->setDelegate(delegate);
    struct Case {
        const char* language;
        std::optional<std::string> named;
        const char* sent;
    };
    // The line break closing each expected field makes the match cover the whole value: "uk"
    // followed by anything else would not pass.
    const Case cases[] = {{"ru", std::nullopt, "Accept-Language: ru\r\n"},
                          {"uk", std::nullopt, "Accept-Language: uk\r\n"},
                          {"uk", std::string("en"), "Accept-Language: en\r\n"}};
    for (const auto& c : cases) {
        UIKitLocalization::setLanguage(c.language);
        auto request = requestFor(server.baseURL() + "/apiZendarox/appFeedbacks");
        if (c.named) request.setValue(*c.named, "Accept-Language");
        // One delegate serves all the rounds and its count is never reset, so each round waits for
        // one more than it found: the second starts at 1 and waits for 2.
        const int before = delegate->finished;
        web->loadRequest(request);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished > before; }));
        ASSERT_FALSE(server.requests().empty());
        EXPECT_NE(server.requests().back().find(c.sent), std::string::npos) << c.language << "\n" << server.requests().back();
    }
}

TEST(WebView, RefusedLoadsDoNotStartAndServerErrorsArePages) {
    zdtest::RawHTTPServer server;
    server.setReply("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot found");
    auto web = std::make_shared<UIWebView>();
    auto delegate = std::make_shared<WebDelegate>();
    web->setDelegate(delegate);
    delegate->allow = false;
    web->loadRequest(requestFor(server.baseURL() + "/a"));
    EXPECT_FALSE(web->isLoading());
    EXPECT_TRUE(web->loads().empty());
    // A refused request is not kept either, so there is still none to return.
    EXPECT_FALSE(web->request());

    delegate->allow = true;
    web->loadRequest(requestFor(server.baseURL() + "/b"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished > 0; }));
    // An HTTP error status is a completed transfer: the 404 arrives as a finish, and its body
    // becomes the page.
    EXPECT_EQ(delegate->calls.back(), "finish /b");
    EXPECT_EQ(web->loads().back().statusCode, 404);
    EXPECT_EQ(web->pageText(), "Not found");
}

TEST(WebView, AFailedTransferFailsTheLoadAndASupersededLoadReportsNothing) {
    zdtest::RawHTTPServer server;
    auto web = std::make_shared<UIWebView>();
    auto delegate = std::make_shared<WebDelegate>();
    web->setDelegate(delegate);

    // A free port has no listener, so the connection itself fails and no HTTP status is involved.
    web->loadRequest(requestFor("http://127.0.0.1:" + std::to_string(zdtest::freeLoopbackPort()) + "/gone"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished > 0; }));
    EXPECT_EQ(delegate->calls.back(), std::string("fail ") + std::string(NSURLErrorDomain));
    ASSERT_TRUE(web->loads().back().error);

    // Two loads in a row: only the second one is reported.
    delegate->finished = 0;
    web->loadRequest(requestFor(server.baseURL() + "/first"));
    web->loadRequest(requestFor(server.baseURL() + "/second"));
    // Waiting for both requests to arrive proves that the first one was really sent, so its
    // silence comes from being superseded. The failed load above went to another port and is not
    // in this count.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return server.requests().size() == 2 && delegate->finished > 0; }));
    // The condition never holds, so this runs the main loop for the full 0.3, giving a late
    // callback the chance to show up.
    zdtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(delegate->calls.back(), "finish /second");

    // A stopped load reports nothing either.
    web->loadRequest(requestFor(server.baseURL() + "/third"));
    web->stopLoading();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return server.requests().size() == 3; }));
    zdtest::runMainUntil([] { return false; }, 0.3);
    // Still the 1 left by the second load.
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_FALSE(web->isLoading());
}

// A large page loaded again and again: the view keeps the body of the page it shows, not of every load, and the
// records of the latest loads only.
TEST(WebView, AReloadedPageDoesNotPileUpInMemory) {
    const std::size_t pageBytes = 1 << 20;
    const std::string page = "<html><body><p>Offers</p><!--" + std::string(pageBytes, 'x') + "--></body></html>";
    zdtest::RawHTTPServer server;
    server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                    "\r\nConnection: close\r\n\r\n" + page);
    auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    auto window = zdtest::showInWindow(web, true);
    auto delegate = std::make_shared<WebDelegate>();
    web->setDelegate(delegate);
    web->loadRequest(requestFor(server.baseURL() + "/offers"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
    // Measured after the first load, so one page body is already part of the baseline.
    const std::size_t before = zdtest::liveHeapBytes();
    // More reloads than the view keeps records, so the oldest records must have been dropped by
    // the end.
    constexpr int kReloads = static_cast<int>(UIWebView::kKeptLoads) + 6;
    // i is the count expected after the reload: the first load made it 1, so the first reload
    // waits for 2. Waiting each time matters, because a superseded load would never be counted.
    for (int i = 2; i <= kReloads + 1; ++i) {
        web->reload();
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == i; }));
    }
    EXPECT_EQ(delegate->calls.back(), "finish /offers");
    EXPECT_EQ(web->pageText(), page);
    EXPECT_EQ(web->loads().size(), UIWebView::kKeptLoads);
    const std::size_t after = zdtest::liveHeapBytes();
    // Keeping every body would add at least six pages, twice this bound, while three leave room
    // for buffers. The baseline is added on the right because an unsigned difference would wrap if
    // the heap had shrunk; the message casts to signed for the same reason.
    EXPECT_LT(after, before + 3 * pageBytes)
        << "grew by " << (static_cast<long long>(after) - static_cast<long long>(before)) / 1024 << " KiB over "
        << kReloads << " loads of a " << pageBytes / 1024 << " KiB page";
}

}  // namespace
