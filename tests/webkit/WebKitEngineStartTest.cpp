// The engine chosen at start by a program without a display: nothing of it runs until the first page, which
// loads the module and starts it on a private X server; without the module or an X server the views keep the
// text layout, with one log line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "TestServers.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "testing/ProcessProbe.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"
#include "xserver/XvfbServer.h"

namespace {

// Names the engine's thread and GLib's own threads go by.
bool runsGtk() {
    const auto names = zdtest::threadNames(::getpid());
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n == "gtk-main" || n == "gmain" || n == "gdbus"; });
}

bool hasXServerChild() {
    const auto children = zdtest::childProcesses(::getpid());
    return std::any_of(children.begin(), children.end(), [](pid_t c) { return zdtest::processName(c) == "Xvfb"; });
}

std::size_t logLinesContaining(std::string_view text) {
    const auto entries = Log::captured();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const Log::Entry& e) {
        return e.message.find(text) != std::string::npos;
    }));
}

class WebKitEngineStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("ZENDAROX_WEBVIEW");
    }
    void TearDown() override {
        if (webkit::webViewEngineRunning()) webkit::stopWebViewEngine();
    }
    // Loads a small page in a new view; the view once the load ended.
    std::shared_ptr<UIWebView> loadPage() {
        server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                        "<p id='p'>Hi</p>\n");
        auto web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
        windows.push_back(zdtest::showInWindow(web, true));
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/")));
        EXPECT_TRUE(zdtest::runMainUntil([&] { return !web->loads().empty() && !web->isLoading(); }));
        return web;
    }
    // Two pages in a row come as text, and one log line says why.
    void expectTwoTextPagesAndOneLogLine() {
        for (int page = 0; page < 2; ++page) {
            auto web = loadPage();
            EXPECT_FALSE(web->usesEngine());
            ASSERT_FALSE(web->loads().back().error);
            EXPECT_NE(web->pageText().find("Hi"), std::string::npos);
        }
        EXPECT_EQ(logLinesContaining("pages are shown as text"), 1u);
    }
    static bool xvfbInstalled(std::string* why) {
        xserver::XvfbServer probe;
        if (probe.start()) return true;
        *why = probe.error();
        return false;
    }

    zdtest::RawHTTPServer server;
    std::vector<std::shared_ptr<UIWindow>> windows;
};

TEST_F(WebKitEngineStartTest, NothingOfTheEngineRunsUntilTheFirstPageStartsItOnAPrivateXServer) {
    std::string why;
    if (!xvfbInstalled(&why)) GTEST_SKIP() << "no X server can start here: " << why;
    webkit::installWebViewEngineIfAvailable();
    ASSERT_TRUE(UIWebView::hasEngineFactory());
    // A view that loads nothing starts nothing.
    auto idle = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    windows.push_back(zdtest::showInWindow(idle, true));
    zdtest::drainMain();
    EXPECT_FALSE(webkit::webViewEngineRunning());
    EXPECT_FALSE(runsGtk());
    EXPECT_FALSE(hasXServerChild());
    EXPECT_TRUE(zdtest::mappedFiles(::getpid(), "libwebkit2gtk").empty());
    EXPECT_TRUE(zdtest::mappedFiles(::getpid(), "libgtk-3").empty());
    const char* display = std::getenv("DISPLAY");
    EXPECT_TRUE(!display || !*display) << (display ? display : "");

    auto web = loadPage();
    ASSERT_TRUE(web->usesEngine());
    ASSERT_FALSE(web->loads().back().error);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.getElementById('p').textContent"), "Hi");
    EXPECT_TRUE(webkit::webViewEngineRunning());
    EXPECT_TRUE(runsGtk());
    EXPECT_TRUE(hasXServerChild());
    display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display == ':');
    // The second page uses the engine already running.
    EXPECT_TRUE(loadPage()->usesEngine());
}

// The process keeps the "C" locale the rest of the program formats and parses numbers in, and under which its
// window's title stays plain text, whatever locale the user's environment names.
TEST_F(WebKitEngineStartTest, TheEngineLeavesTheProcessLocaleAlone) {
    std::string why;
    if (!xvfbInstalled(&why)) GTEST_SKIP() << "no X server can start here: " << why;
    ::setenv("LC_ALL", "C.UTF-8", 1);
    webkit::installWebViewEngineIfAvailable();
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
    expectTwoTextPagesAndOneLogLine();
    const char* display = std::getenv("DISPLAY");
    EXPECT_TRUE(!display || !*display) << (display ? display : "");
    EXPECT_FALSE(webkit::webViewEngineRunning());
    EXPECT_FALSE(runsGtk());
}

TEST_F(WebKitEngineStartTest, WhenTheModuleCannotLoadPagesAreText) {
    // A bundle without the engine's library folder.
    namespace fs = std::filesystem;
    const std::string bundle = zdtest::makeTempFolder("bundle");
    for (const auto& entry : fs::directory_iterator(zdtest::bundlePath()))
        if (entry.path().filename() != "lib") fs::copy(entry.path(), fs::path(bundle) / entry.path().filename(), fs::copy_options::recursive);
    NSBundle::setMainBundlePath(bundle);
    webkit::installWebViewEngineIfAvailable();
    expectTwoTextPagesAndOneLogLine();
    EXPECT_EQ(logLinesContaining("zendarox-webkit.so"), 1u);
    EXPECT_FALSE(webkit::webViewEngineRunning());
    EXPECT_FALSE(runsGtk());
    EXPECT_FALSE(hasXServerChild());
    EXPECT_TRUE(zdtest::mappedFiles(::getpid(), "libwebkit2gtk").empty());
}

}  // namespace
