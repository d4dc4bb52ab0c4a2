// The engine chosen at start by a program without a display: it runs on a private X server started for it,
// and without one the views keep the text layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include "TestServers.h"
#include "foundation/NSFileManager.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"
#include "xserver/XvfbServer.h"

namespace {

class WebKitEngineStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("ZENDAROX_WEBVIEW");
    }
    void TearDown() override {
        if (UIWebView::hasEngineFactory()) webkit::stopWebViewEngine();
    }
    // Loads a small page in a new view; the view once the load ended.
    std::shared_ptr<UIWebView> loadPage() {
        server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                        "<p id='p'>Hi</p>\n");
        auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
        window = zdtest::showInWindow(web, true);
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/")));
        EXPECT_TRUE(zdtest::runMainUntil([&] { return !web->loads().empty() && !web->isLoading(); }, 60));
        return web;
    }

    zdtest::RawHTTPServer server;
    std::shared_ptr<UIWindow> window;
};

TEST_F(WebKitEngineStartTest, WithoutADisplayTheEngineRunsOnAPrivateXServer) {
    {
        xserver::XvfbServer probe;
        if (!probe.start()) GTEST_SKIP() << "no X server can start here: " << probe.error();
    }
    webkit::installWebViewEngineIfAvailable();
    ASSERT_TRUE(UIWebView::hasEngineFactory());
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display == ':');
    auto web = loadPage();
    ASSERT_TRUE(web->usesEngine());
    ASSERT_FALSE(web->loads().back().error);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.getElementById('p').textContent"), "Hi");
}

// The process keeps the "C" locale the rest of the program formats and parses numbers in, and under which its
// window's title stays plain text, whatever locale the user's environment names.
TEST_F(WebKitEngineStartTest, TheEngineLeavesTheProcessLocaleAlone) {
    {
        xserver::XvfbServer probe;
        if (!probe.start()) GTEST_SKIP() << "no X server can start here: " << probe.error();
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    webkit::installWebViewEngineIfAvailable();
    ASSERT_TRUE(UIWebView::hasEngineFactory());
    auto web = loadPage();
    ASSERT_TRUE(web->usesEngine());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST_F(WebKitEngineStartTest, WhenNoXServerCanStartPagesAreText) {
    // No Xvfb to be found.
    const std::string empty = NSFileManager::defaultManager().temporaryDirectory() + "/no-programs";
    ::mkdir(empty.c_str(), 0700);
    ::setenv("PATH", empty.c_str(), 1);
    webkit::installWebViewEngineIfAvailable();
    EXPECT_FALSE(UIWebView::hasEngineFactory());
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    auto web = loadPage();
    EXPECT_FALSE(web->usesEngine());
    ASSERT_FALSE(web->loads().back().error);
    EXPECT_NE(web->pageText().find("Hi"), std::string::npos);
}

}  // namespace
