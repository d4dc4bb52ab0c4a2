// The web content screen with the web view's page engine: the script that narrows a page to a web view
// smaller than its window runs in the page itself.
#include <gtest/gtest.h>

#include "TestServers.h"
#include "settings/HttpContentController.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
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
        ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->finished == 1; }, 60));
        auto web = screen->webView();
        ASSERT_TRUE(web->usesEngine());
        EXPECT_EQ(web->alpha(), 1);
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(
                      "(function(){var m=document.querySelector('meta[name=viewport]');return m?m.getAttribute('content'):'';})()"),
                  c.content);
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "Feedback");
    }
}

}  // namespace
