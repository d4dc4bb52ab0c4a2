// The feedback page of the local back end in its screen, with the web view's page engine: the form is laid
// out inside the view, takes typed text, and Send posts it to the back end, which stores it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "banners/BannersScenes.h"
#include "banners/ReviewViewController.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/TestBackend.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "transport/HTTPClient.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

// The stored feedback texts, oldest first.
std::vector<std::string> storedFeedback(const std::string& dataDir) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + "/backend.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM feedbacks ORDER BY id", -1, &q, nullptr) == SQLITE_OK)
            while (sqlite3_step(q) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return rows;
}

class FeedbackPageEngineTest : public zdtest::XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string reason;
        ASSERT_TRUE(webkit::installWebViewEngine(&reason)) << reason;
        registerValueTransformers();
        Reachability::setSimulatedReachable(true);
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
        managedObjectContext(NSThread::mainThread());
        registerBannersScenes();
    }
    void TearDown() override {
        webkit::stopWebViewEngine();
        XvfbTest::TearDown();
    }
    std::string script(const std::string& text) { return page->webView()->stringByEvaluatingJavaScriptFromString(text); }
    // The middle of the page's first element matching the selector, in the window.
    CGPoint windowPointOf(const std::string& selector) {
        auto box = "document.querySelector('" + selector + "').getBoundingClientRect()";
        auto x = std::atof(script("(function(){var r=" + box + ";return r.left+r.width/2;})()").c_str());
        auto y = std::atof(script("(function(){var r=" + box + ";return r.top+r.height/2;})()").c_str());
        return page->webView()->convertPointToView(CGPointMake(x, y), nullptr);
    }
    bool loadsEnded(std::size_t count) {
        return zdtest::runMainUntil(
            [&] { return page->webView()->loads().size() >= count && !page->webView()->isLoading(); }, 60);
    }

    zdtest::TestBackend backend;
    std::shared_ptr<ReviewViewController> page;
    std::shared_ptr<UIWindow> window;
};

TEST_F(FeedbackPageEngineTest, TheFormTakesTextAndSendPostsItToTheBackEnd) {
    auto client = backend.client();
    auto device = backend.registerDevice(client);
    UserDefaults::sharedDefaults()->setServiceToken(device.token);
    page = std::dynamic_pointer_cast<ReviewViewController>(
        UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("Review.Content"));
    window = zdtest::showController(page);
    ASSERT_TRUE(loadsEnded(1));
    auto web = page->webView();
    ASSERT_TRUE(web->usesEngine());
    ASSERT_FALSE(web->loads().back().error);
    EXPECT_EQ(web->loads().back().request.valueForHTTPHeaderField("X-Authorization-Token"), device.token);
    EXPECT_EQ(script("document.getElementById('author').textContent"), "Device user");

    // Laid out: the field and the button have a size and lie inside the view.
    const auto width = static_cast<long>(web->bounds().size.width);
    for (const char* selector : {"textarea", "button"}) {
        SCOPED_TRACE(selector);
        auto box = std::string("document.querySelector('") + selector + "').getBoundingClientRect()";
        EXPECT_EQ(script("(function(){var r=" + box + ";return r.width>0&&r.height>0;})()"), "true");
        EXPECT_EQ(script("(function(){var r=" + box + ";return r.left>=0&&r.right<=" + std::to_string(width) + ";})()"),
                  "true");
    }
    ASSERT_TRUE(zdtest::runMainUntil([&] { return web->pagePicture() != nullptr; }, 30));

    zdtest::tapPoint(window, windowPointOf("textarea"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return web->isFirstResponder(); }, 30));
    ASSERT_TRUE(zdtest::typeText("Список тормозит"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return script("document.querySelector('textarea').value") == "Список тормозит"; }, 30));
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-page-engine.png"));

    zdtest::tapPoint(window, windowPointOf("button"));
    ASSERT_TRUE(loadsEnded(2));
    EXPECT_EQ(web->loads().back().request.HTTPMethod(), "POST");
    EXPECT_EQ(web->loads().back().statusCode, 200);
    EXPECT_NE(script("document.body.textContent").find("Thank you for your feedback."), std::string::npos);
    auto rows = storedFeedback(backend.dataDir());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Список тормозит");
}

}  // namespace
