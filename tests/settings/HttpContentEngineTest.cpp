// The web content screen with the web view's page engine: the script that narrows a page to a web view
// smaller than its window runs in the page itself; a page that stops loading, or an engine that lost its display,
// leaves the screen's error text rather than a spinner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestServers.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "settings/HttpContentController.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "transport/HTTPClient.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

struct FinishCounter : HttpContentControllerDelegate {
    int finished = 0;
    void httpContentControllerwDidFinishLoad(HttpContentController&) override { ++finished; }
};

class HttpContentEngineTest : public zdtest::XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string reason;
        ASSERT_TRUE(webkit::installWebViewEngine(&reason)) << reason;
    }
    void TearDown() override {
        webkit::stopWebViewEngine();
        XvfbTest::TearDown();
    }
};

TEST_F(HttpContentEngineTest, TheViewportScriptTellsThePageTheWebViewsWidth) {
    struct Case {
        const char* name;
        bool narrow;      // the web view narrower than its window
        bool viewportTag;  // the page has a viewport tag
        std::string content;  // the tag's content once shown, "" without a tag
    };
    const Case cases[] = {
        {"narrower than its window", true, true, "width=300, initial-scale=1.0, user-scalable=1"},
        {"as wide as its window", false, true, "width=device-width"},
        {"a page without the tag", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zdtest::RawHTTPServer server;
        const std::string page = std::string("<!DOCTYPE html><html><head>") +
                                 (c.viewportTag ? "<meta name='viewport' content='width=device-width'>" : "") +
                                 "</head><body><p>Feedback</p></body></html>";
        server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                        "\r\nConnection: close\r\n\r\n" + page);
        auto screen = std::make_shared<HttpContentController>();
        auto delegate = std::make_shared<FinishCounter>();
        screen->setDelegate(delegate);
        screen->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
        screen->loadViewIfNeeded();
        if (c.narrow) {
            screen->webView()->setFrame(CGRectMake(10, 0, 300.5, 400));
            screen->webView()->setAutoresizingMask(0);
        }
        auto window = zdtest::showController(screen);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
        auto web = screen->webView();
        ASSERT_TRUE(web->usesEngine());
        EXPECT_EQ(web->alpha(), 1);
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(
                      "(function(){var m=document.querySelector('meta[name=viewport]');return m?m.getAttribute('content'):'';})()"),
                  c.content);
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "Feedback");
    }
}

// A page whose server stops sending keeps the spinner no longer than the transport's time-out: then the screen
// shows its error text.
TEST_F(HttpContentEngineTest, APageThatStopsLoadingShowsTheErrorTextOnceTheTimeOutPasses) {
    zdtest::TestHTTPSServer server;
    server.route("GET", "/page", [](const zdtest::ReceivedRequest&) {
        zdtest::Reply reply(200, "text/html", "<p>Feedback</p>");
        reply.stallSeconds = 120;
        return reply;
    });
    server.route("GET", "/ready", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", "<p>Ready</p>"); });
    server.start();
    // The back end's own page, so that the screen trusts its server.
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
    // The engine's network process runs already and the server's certificate and the client's identity were
    // settled by an earlier page: starting those may take longer than this test's time-out on a busy machine. (The
    // page's own process may still be starting: the load is asked of it once it has started.)
    {
        auto first = std::make_shared<HttpContentController>();
        auto delegate = std::make_shared<FinishCounter>();
        first->setDelegate(delegate);
        first->setLink(NSURL::URLWithString(server.baseURL() + "/ready"));
        auto shown = zdtest::showController(first);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
    }
    NSURLRequest::setDefaultTimeoutInterval(5);
    auto screen = std::make_shared<HttpContentController>();
    screen->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
    auto window = zdtest::showController(screen);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return server.count("/page") > 0; }));
    zdtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_TRUE(screen->throbber()->isAnimating());
    EXPECT_EQ(screen->errorLabel()->alpha(), 0);

    EXPECT_TRUE(zdtest::runMainUntil([&] { return screen->errorLabel()->alpha() == 1; }));
    EXPECT_EQ(screen->errorLabel()->text(), HttpContentController::defaultErrorText);
    EXPECT_FALSE(screen->errorLabel()->isHidden());
    EXPECT_FALSE(screen->throbber()->isAnimating());
    EXPECT_TRUE(screen->throbber()->isHidden());
    EXPECT_EQ(screen->webView()->alpha(), 0);
    EXPECT_TRUE(screen->webView()->usesEngine());
}

bool shows(const std::shared_ptr<HttpContentController>& screen, const std::string& text) {
    const auto texts = zdtest::shownTexts(screen->view());
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The page engine's own connection to its X server lost, while the application goes on (its window, if any, on
// another display): the page shown, or the one loading, gives way to the screen's error text, and the screen
// opened again shows that text at once instead of a spinner that never ends.
struct EngineLoss {
    const char* name;
    bool whileLoading;  // else once the page is shown
    bool serverEnds;    // else the server cuts the engine's connection (as xkill does)
};

class HttpContentEngineLossTest : public HttpContentEngineTest, public ::testing::WithParamInterface<EngineLoss> {};

TEST_P(HttpContentEngineLossTest, TheScreenShowsItsErrorTextOnceTheEngineLostItsDisplay) {
    const EngineLoss& c = GetParam();
    zdtest::TestHTTPSServer server;
    server.route("GET", "/page", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", "<p>Feedback</p>"); });
    server.route("GET", "/slow", [](const zdtest::ReceivedRequest&) {
        zdtest::Reply reply(200, "text/html", "<p>Feedback</p>");
        reply.stallSeconds = 120;
        return reply;
    });
    server.start();
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));

    auto screen = std::make_shared<HttpContentController>();
    auto delegate = std::make_shared<FinishCounter>();
    screen->setDelegate(delegate);
    screen->setLink(NSURL::URLWithString(server.baseURL() + (c.whileLoading ? "/slow" : "/page")));
    auto window = zdtest::showController(screen);
    if (c.whileLoading) {
        ASSERT_TRUE(zdtest::runMainUntil([&] { return server.count("/slow") > 0; }));
        ASSERT_TRUE(screen->throbber()->isAnimating());
    } else {
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }));
        ASSERT_EQ(screen->webView()->alpha(), 1);
    }
    ASSERT_TRUE(screen->webView()->usesEngine());
    ASSERT_FALSE(shows(screen, HttpContentController::defaultErrorText));

    if (c.serverEnds) {
        xvfb.stop();
    } else {
        // GTK's windows on the display are this process's (the page processes have their own): the server drops the
        // client that made them.
        const std::string cut = "DISPLAY=" + xvfb.display() + " sh -c 'xdotool windowkill $(xdotool search --pid " +
                                std::to_string(::getpid()) + " 2>/dev/null | head -n 1)'";
        ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
    }
    EXPECT_TRUE(zdtest::runMainUntil([&] { return shows(screen, HttpContentController::defaultErrorText); }));
    EXPECT_FALSE(screen->throbber()->isAnimating());
    EXPECT_EQ(screen->webView()->alpha(), 0);
    EXPECT_FALSE(screen->webView()->isUserInteractionEnabled());

    // Closed and opened again: the text comes at once, with no request made.
    window->setHidden(true);
    window.reset();
    screen.reset();
    zdtest::drainMain();
    const std::size_t requests = server.received().size();
    auto again = std::make_shared<HttpContentController>();
    again->setLink(NSURL::URLWithString(server.baseURL() + "/page"));
    auto shownAgain = zdtest::showController(again);
    zdtest::drainMain();
    EXPECT_TRUE(shows(again, HttpContentController::defaultErrorText));
    EXPECT_FALSE(again->throbber()->isAnimating());
    EXPECT_EQ(again->webView()->alpha(), 0);
    EXPECT_EQ(server.received().size(), requests);
}

// The terms screen, the first page of the process, on an HTTPS server of the back end's address that asks for no
// client certificate, answers HTTP/1.0 one connection at a time and holds its first connection a moment: the page
// engine asks for the page once (its server's certificate settled before), the page shows and nothing reports a
// failure. The engine used to refuse the certificate first and ask again once it was accepted; the connection it
// had opened ahead of the first load sometimes took that load down with it as cancelled, which the screen took for
// the page's failure.
TEST_F(HttpContentEngineTest, TheFirstPageOfAServerThatAsksForNoClientCertificateIsAskedForOnceAndShows) {
    struct TermsDelegate : HttpContentControllerDelegate {
        int finished = 0, failed = 0;
        void httpContentControllerwDidFinishLoad(HttpContentController&) override { ++finished; }
        void httpContentControllerDidFailLoadWithError(HttpContentController&, const NSError*) override { ++failed; }
    };
    zdtest::RawHTTPServer::Options options;
    options.tls = true;
    options.holdFirstConnectionSeconds = 0.5;
    zdtest::RawHTTPServer server(options);
    const std::string page = "<!DOCTYPE html><html><body><p>Условия использования</p></body></html>";
    server.setReply("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
    const std::string address = server.baseURL() + "/oferta";
    Log::setLevel(LogLevel::Verbose);  // the engine's account of what it asked for

    auto navigation = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    auto window = zdtest::showController(navigation);
    auto screen = std::make_shared<HttpContentController>();
    auto delegate = std::make_shared<TermsDelegate>();
    screen->setTitle(std::string("Terms of use"));
    screen->setLink(NSURL::URLWithString(address));
    screen->setDelegate(delegate);
    navigation->pushViewController(screen, true);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished + delegate->failed > 0; }));
    // Whatever the engine still had to say of the page.
    zdtest::runMainUntil([] { return false; }, 1);

    EXPECT_EQ(delegate->failed, 0);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(navigation->topViewController(), screen);
    EXPECT_EQ(screen->webView()->alpha(), 1);
    EXPECT_EQ(screen->errorLabel()->alpha(), 0);
    EXPECT_EQ(screen->webView()->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "Условия использования");
    EXPECT_EQ(server.requests().size(), 1u);
    std::size_t asked = 0;
    for (const auto& entry : Log::captured()) asked += entry.message == "Web view: loading " + address;
    EXPECT_EQ(asked, 1u) << "the engine asked for the page " << asked << " times";
}

INSTANTIATE_TEST_SUITE_P(
    EngineDisplayLost, HttpContentEngineLossTest,
    ::testing::Values(EngineLoss{"ShownPageServerEnded", false, true}, EngineLoss{"ShownPageConnectionCut", false, false},
                      EngineLoss{"LoadingPageConnectionCut", true, false}),
    [](const ::testing::TestParamInfo<EngineLoss>& info) { return std::string(info.param.name); });

}  // namespace
