/*
 * Runs the web content screen against loopback servers. A link set on the screen becomes a
 * request, the delegate may change or withhold it, and the web view keeps a list of its loads and
 * scripts. The tests then compare the page, the activity indicator, the error label, the
 * delegate's counters and the log. Loading is asynchronous, so a test runs the main loop until a
 * counter or the web view shows that the load has ended, and where there is a delegate, it is set
 * before the request can go out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "TestServers.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "net/NSURLError.h"
#include "settings/HttpContentController.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

namespace {

// Content-Length is the size in bytes, so it also holds for non-ASCII pages. The empty line after
// the headers separates them from the page.
std::string pageReply(const std::string& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

// Counts the outcomes and answers the request hook in one of three ways: None leaves it to the
// default implementation, Background answers from another thread with an added header, and Never
// drops the handler unanswered.
struct RecordingDelegate : HttpContentControllerDelegate {
    enum class Rewrite { None, Background, Never };
    Rewrite rewrite = Rewrite::None;
    std::optional<std::string> description;
    int finished = 0;
    int failed = 0;
    std::vector<std::thread> threads;

    // Destroying a std::thread that is still joinable terminates the process, so every rewriting
    // thread is joined first.
    ~RecordingDelegate() override {
        for (auto& t : threads) t.join();
    }
    void httpContentControllerShouldChangeRequest(HttpContentController& c, const NSURLRequest& request,
                                                  const std::function<void(const NSURLRequest&)>& handler) override {
        switch (rewrite) {
            case Rewrite::None:
                HttpContentControllerDelegate::httpContentControllerShouldChangeRequest(c, request, handler);
                break;
            case Rewrite::Background:
                // Both parameters are references that may be gone by the time the thread runs, so
                // the request and the handler are captured by value. The request is then copied
                // once more because captures are const in a lambda that is not mutable.
                threads.emplace_back([request, handler] {
                    NSURLRequest changed = request;
                    changed.setValue(std::string("token-7"), "X-Authorization-Token");
                    handler(changed);
                });
                break;
            case Rewrite::Never:
                break;
        }
    }
    // With no description set this returns nothing, and the screen falls back to its own text,
    // "Failed to load page".
    std::optional<std::string> httpContentControllerDescriptionForError(HttpContentController&, const NSError*) override {
        return description;
    }
    void httpContentControllerDidFailLoadWithError(HttpContentController&, const NSError*) override { ++failed; }
    void httpContentControllerwDidFinishLoad(HttpContentController&) override { ++finished; }
};

}  // namespace

TEST(HttpContent, ALinkLoadsOnceTheViewHasLoadedOnALaterTurnAndShowsThePage) {
    zdtest::RawHTTPServer server;
    server.setReply(pageReply("<html><body>Feedback</body></html>"));
    auto screen = std::make_shared<HttpContentController>();
    auto delegate = std::make_shared<RecordingDelegate>();
    screen->setDelegate(delegate);
    // Setting the link must not load the view by itself; the link is kept until the view has
    // loaded.
    screen->setLink(NSURL::URLWithString(server.baseURL() + "/apiZendarox/appFeedbacks"));
    EXPECT_FALSE(screen->isViewLoaded());

    // The web view sits inside a narrower frame than the window, so the page is told its width.
    screen->loadViewIfNeeded();
    screen->webView()->setFrame(CGRectMake(10, 0, 300.5, 400));
    // Without autoresizing the web view keeps its 300.5 width when the window lays the screen out.
    // Stretched to the window's width, it would no longer be the narrow case this test needs.
    screen->webView()->setAutoresizingMask(0);
    auto window = zdtest::showController(screen);
    EXPECT_TRUE(screen->webView()->loads().empty());  // not within the turn that loaded the view
    // The page stays transparent until its load has finished, when the same value is checked to be
    // 1.
    EXPECT_EQ(screen->webView()->alpha(), 0);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
    EXPECT_EQ(screen->webView()->loads().size(), 1u);
    EXPECT_EQ(screen->webView()->alpha(), 1);
    EXPECT_FALSE(screen->throbber()->isAnimating());
    EXPECT_TRUE(screen->throbber()->isHidden());
    EXPECT_EQ(screen->errorLabel()->alpha(), 0);
    ASSERT_EQ(screen->webView()->evaluatedScripts().size(), 1u);
    // The width reaches the page as a whole number: 300.5 becomes 300.
    EXPECT_NE(screen->webView()->evaluatedScripts()[0].find("'width=300, initial-scale=1.0, user-scalable=1'"),
              std::string::npos);

    // The same link again loads again; no link changes nothing.
    screen->setLink(screen->link());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 2; }));
    screen->setLink(std::nullopt);
    // Runs whatever is queued on the main thread, so a load wrongly started by the empty link
    // would show up in the count below, which has to stay at 2.
    zdtest::drainMain();
    EXPECT_EQ(screen->webView()->loads().size(), 2u);
    EXPECT_EQ(screen->webView()->alpha(), 1);
    // As wide as its window: no script.
    EXPECT_EQ(screen->webView()->evaluatedScripts().size(), 2u);
}

TEST(HttpContent, TheDelegateMayRewriteTheRequestOnAnyThreadOrHoldItBack) {
    zdtest::RawHTTPServer server;
    server.setReply(pageReply("<p>ok</p>"));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->rewrite = RecordingDelegate::Rewrite::Background;
    auto screen = std::make_shared<HttpContentController>();
    screen->setDelegate(delegate);
    auto window = zdtest::showController(screen);
    screen->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
    // One request in all: the changed request replaces the original and is not sent in addition to
    // it.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("X-Authorization-Token: token-7"), std::string::npos);

    // A delegate that never answers: nothing loads, the indicator never starts, the page stays hidden.
    auto silent = std::make_shared<RecordingDelegate>();
    silent->rewrite = RecordingDelegate::Rewrite::Never;
    auto held = std::make_shared<HttpContentController>();
    held->setDelegate(silent);
    held->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
    auto second = zdtest::showController(held);
    // The condition is never true, so this simply runs the main loop for the full 0.2. A load that
    // does not happen gives no signal to wait for, so the test has to allow time in which a wrong
    // one could start.
    zdtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_TRUE(held->webView()->loads().empty());
    EXPECT_FALSE(held->throbber()->isAnimating());
    EXPECT_EQ(held->webView()->alpha(), 0);
}

TEST(HttpContent, FailuresShowATextHideThePageTellTheDelegateAndLog) {
    // The port is picked as a free one and no server is started on it, so the connection fails
    // without leaving the machine.
    const std::string refused = "http://127.0.0.1:" + std::to_string(zdtest::freeLoopbackPort()) + "/page";
    struct Case {
        const char* name;
        bool withDelegate;
        std::optional<std::string> description;
        bool displayErrors;
        std::string expectedText;
    };
    // The delegate's text wins over the default one, and the default is used both without a
    // delegate and with one that offers no text. In the last case a text is available, yet the
    // label has to stay hidden because displaying errors is off.
    const std::vector<Case> cases = {
        {"no delegate", false, std::nullopt, true, "Failed to load page"},
        {"delegate without a text", true, std::nullopt, true, "Failed to load page"},
        {"delegate text", true, std::string("Нет сети"), true, "Нет сети"},
        {"errors not displayed", true, std::string("Нет сети"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log::clearCaptured();
        auto screen = std::make_shared<HttpContentController>();
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->description = c.description;
        // The delegate object exists in every case but is attached only in some, which is why its
        // failure counter is checked under the same condition.
        if (c.withDelegate) screen->setDelegate(delegate);
        screen->setDisplayErrors(c.displayErrors);
        auto window = zdtest::showController(screen);
        screen->webView()->setAlpha(0.5);  // what a failure without displayed errors must leave alone
        screen->setLink(NSURL::URLWithString(refused));
        // Watches the web view and not the delegate, because the first case has none. The check
        // for a recorded load is needed as well: before the load starts `isLoading` is false too,
        // and the wait would end at once.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !screen->webView()->loads().empty() && !screen->webView()->isLoading(); }));
        zdtest::drainMain();
        EXPECT_FALSE(screen->throbber()->isAnimating());
        // Only the part up to the error is compared; the wording of the error itself is left open.
        EXPECT_TRUE(Log::capturedContains("Web content loading link: '" + refused + "' error: "));
        if (c.withDelegate) {
            EXPECT_EQ(delegate->failed, 1);
        }
        if (c.displayErrors) {
            EXPECT_EQ(screen->errorLabel()->text(), c.expectedText);
            EXPECT_EQ(screen->errorLabel()->alpha(), 1);
            EXPECT_EQ(screen->webView()->alpha(), 0);
            // The failed page is not only transparent but also stops taking touches, whereas with
            // errors not displayed it stays interactive.
            EXPECT_FALSE(screen->webView()->isUserInteractionEnabled());
        } else {
            EXPECT_EQ(screen->errorLabel()->alpha(), 0);
            EXPECT_TRUE(screen->webView()->isUserInteractionEnabled());
        }
    }
}

// A document address that answers with an HTTP error status has not loaded, whatever its body: the screen shows its
// failure text and not the body, and its delegate hears of a failure, not of a page.
TEST(HttpContent, AnHTTPErrorStatusIsAFailedLoad) {
    // `bodyWords` is the readable part of the body, the words that would appear on screen if the
    // body were shown despite the status.
    struct Case {
        std::string status, type, body, bodyWords;
    };
    const Case cases[] = {
        {"404 Not Found", "application/json", R"({"error":"document not found","code":404})", "document not found"},
        {"500 Internal Server Error", "text/html", "<html><body><h1>Server broke</h1></body></html>", "Server broke"},
        {"403 Forbidden", "text/plain", "Forbidden here", "Forbidden here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Log::clearCaptured();
        zdtest::RawHTTPServer server;
        server.setReply(zdtest::rawReply(c.body, {{"Content-Type", c.type}}, c.status));
        auto screen = std::make_shared<HttpContentController>();
        auto delegate = std::make_shared<RecordingDelegate>();
        screen->setDelegate(delegate);
        auto window = zdtest::showController(screen);
        const std::string link = server.baseURL() + "/terms";
        screen->setLink(NSURL::URLWithString(link));
        // Waits for either outcome, so a page wrongly reported as finished fails the checks below
        // at once and does not merely run out the wait.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->failed + delegate->finished > 0; }));
        // Lets callbacks that are already queued arrive before the counters are compared, so a
        // second report for the same load would be noticed.
        zdtest::drainMain();
        EXPECT_EQ(delegate->failed, 1);
        EXPECT_EQ(delegate->finished, 0);
        EXPECT_FALSE(screen->throbber()->isAnimating());
        // Collects all the texts shown under the screen's view, so the body's words are caught
        // wherever they appear, not just in the error label.
        const auto texts = zdtest::shownTexts(screen->view());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Failed to load page"), texts.end()) << ::testing::PrintToString(texts);
        for (const auto& text : texts) EXPECT_EQ(text.find(c.bodyWords), std::string::npos) << text;
        EXPECT_EQ(screen->webView()->alpha(), 0);
        EXPECT_TRUE(Log::capturedContains("Web content loading link: '" + link + "' error: "));
    }
    // A page answered with success is shown.
    zdtest::RawHTTPServer server;
    // The counterpart to the cases above: with a success status the same way of collecting texts
    // does find the body, which shows that its absence there means something.
    server.setReply(zdtest::rawReply("<p>Terms of use</p>", {{"Content-Type", "text/html"}}));
    auto screen = std::make_shared<HttpContentController>();
    auto delegate = std::make_shared<RecordingDelegate>();
    screen->setDelegate(delegate);
    auto window = zdtest::showController(screen);
    screen->setLink(NSURL::URLWithString(server.baseURL() + "/terms"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->failed + delegate->finished > 0; }));
    EXPECT_EQ(delegate->finished, 1);
    const auto texts = zdtest::shownTexts(screen->view());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Terms of use"), texts.end()) << ::testing::PrintToString(texts);
}

// A page that decodes past the page limit (a mebibyte of gzip inflating to a gibibyte) fails as any failed page
// does: the screen shows its failure text, and no body is kept.
TEST(HttpContent, APagePastItsLimitShowsTheFailureText) {
    zdtest::RawHTTPServer server;
    // The shift gives 1073741824 zero bytes once decoded. The Content-Encoding header is what
    // makes the client inflate the reply, so the limit has to apply to the decoded size and not to
    // the bytes received.
    server.setReply(zdtest::rawReply(zdtest::gzipOfZeros(std::uint64_t(1) << 30),
                                     {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}));
    auto screen = std::make_shared<HttpContentController>();
    auto window = zdtest::showController(screen);
    screen->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !screen->webView()->loads().empty() && !screen->webView()->isLoading(); }));
    zdtest::drainMain();
    const auto& load = screen->webView()->loads().back();
    ASSERT_TRUE(load.error);
    // The label reads the same for any failure, so the error code is what proves that the size
    // limit stopped this load.
    EXPECT_EQ(load.error->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_TRUE(load.body.empty());
    EXPECT_EQ(screen->errorLabel()->text(), "Failed to load page");
    EXPECT_EQ(screen->errorLabel()->alpha(), 1);
    EXPECT_EQ(screen->webView()->alpha(), 0);
}

TEST(HttpContent, AScreenGoneBeforeItsQueuedLoadLoadsNothing) {
    auto screen = std::make_shared<HttpContentController>();
    auto web = std::make_shared<UIWebView>();
    // The test keeps its own reference to the web view, so the list of loads can still be read
    // after the screen has been released.
    screen->setWebView(web);
    screen->loadViewIfNeeded();
    screen->setLink(NSURL::URLWithString("http://127.0.0.1:1/page"));
    // The link has only queued its load at this point. Releasing the screen before the main loop
    // runs means the queued work finds it gone and must do nothing.
    screen.reset();
    zdtest::drainMain();
    EXPECT_TRUE(web->loads().empty());
    EXPECT_EQ(HttpContentController().supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
}
