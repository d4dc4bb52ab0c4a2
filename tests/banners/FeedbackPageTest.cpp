// The feedback page against the local back end: the link, the token header that says whose feedback it is,
// the failure text, and the back end's page itself.
#include <gtest/gtest.h>

#include "banners/BannersScenes.h"
#include "banners/ReviewViewController.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/TestBackend.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "transport/HTTPClient.h"
#include "uikit/UILabel.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

namespace {

// Drives ReviewViewController against a test back end that each test owns, and also questions that
// back end directly. SetUp points the application at the back end's origin before a test makes a
// page, because the page's link and the rule for sending the token both depend on it. openPage
// shows the storyboard scene in a window, and finishedLoad runs the main loop until the web view
// settles, so a test can then read the request, status and text of the last load. The service
// token in UserDefaults is the shared state: a test stores one or leaves it out before opening the
// page.
class FeedbackPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(true);
        // The origin comes from the running backend member, so it has to be set before a page is
        // made. The test of an unreachable back end overwrites the same key later, before it opens
        // its own page.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
        managedObjectContext(NSThread::mainThread());
        registerBannersScenes();
    }

    // The window is kept in the fixture so that the screen stays shown after this call returns.
    std::shared_ptr<ReviewViewController> openPage() {
        auto page = std::dynamic_pointer_cast<ReviewViewController>(
            UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("Review.Content"));
        window = zdtest::showController(page);
        return page;
    }
    // Waits for the page's load to end; the load that ended.
    static UIWebView::Load finishedLoad(const std::shared_ptr<ReviewViewController>& page) {
        // Both halves are needed: before the first load starts the view is not loading either, so
        // an empty list would pass for a finished one. The check is an EXPECT because ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] { return !page->webView()->loads().empty() && !page->webView()->isLoading(); }));
        // After a timeout the list may still be empty, and back() on an empty vector is undefined,
        // so a default Load is returned and the caller's own checks fail instead.
        return page->webView()->loads().empty() ? UIWebView::Load{} : page->webView()->loads().back();
    }

    // Declared before the window, and so destroyed after it: the back end is still there while the
    // window is torn down.
    zdtest::TestBackend backend;
    std::shared_ptr<UIWindow> window;
};

TEST_F(FeedbackPageTest, StoredTokenTellsTheBackEndWhoWrites) {
    auto client = backend.client();
    auto device = backend.registerDevice(client);
    // Stored before the page opens, so the page finds a token and has none to obtain.
    UserDefaults::sharedDefaults()->setServiceToken(device.token);

    auto page = openPage();
    EXPECT_EQ(page->title(), localized("Feedback"));
    EXPECT_EQ(page->link()->absoluteString(), backend.origin() + "/apiZendarox/appFeedbacks");
    auto load = finishedLoad(page);
    EXPECT_EQ(load.statusCode, 200);
    EXPECT_EQ(load.request.valueForHTTPHeaderField("X-Authorization-Token"), device.token);
    // The back end writes who the visitor is into the page, so this shows that the header was
    // understood and not only sent.
    EXPECT_NE(page->webView()->pageText().find("Device user"), std::string::npos);
    EXPECT_EQ(page->webView()->alpha(), 1);
    EXPECT_EQ(page->errorLabel()->alpha(), 0);
    // The token itself never reaches the log.
    EXPECT_FALSE(Log::capturedContains(device.token));
}

TEST_F(FeedbackPageTest, AnonymousTokenIsObtainedFirst) {
    // A token left over from elsewhere would let the test pass without one being obtained, hence
    // the ASSERT.
    ASSERT_FALSE(UserDefaults::sharedDefaults()->serviceToken());
    auto page = openPage();
    auto load = finishedLoad(page);
    // Read only after the load has ended, since the page stores the token on its way to that load.
    auto token = UserDefaults::sharedDefaults()->serviceToken();
    ASSERT_TRUE(token);
    // Two empty optionals would compare equal too; the ASSERT above rules that out.
    EXPECT_EQ(load.request.valueForHTTPHeaderField("X-Authorization-Token"), token);
    EXPECT_NE(page->webView()->pageText().find("Device user"), std::string::npos);
}

TEST_F(FeedbackPageTest, WithoutTheBackEndThePageFailsWithItsText) {
    // Nothing listens on this port: no token can be had, and the page does not load.
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
    auto page = openPage();
    auto load = finishedLoad(page);
    // The load is still tried without a token: finishedLoad would report a failure if no load had
    // been started. It goes out with no token header and ends with an error.
    EXPECT_FALSE(load.request.valueForHTTPHeaderField("X-Authorization-Token"));
    EXPECT_TRUE(load.error);
    EXPECT_FALSE(page->errorLabel()->isHidden());
    EXPECT_EQ(page->errorLabel()->text(), localized("Failed to load page"));
}

TEST_F(FeedbackPageTest, TokenGoesOnlyToTheBackEnd) {
    UserDefaults::sharedDefaults()->setServiceToken(std::string("secret-token"));
    // Made without a storyboard or a window, because the test calls the request hook itself and
    // reads the request it hands back.
    auto page = std::make_shared<ReviewViewController>();
    struct Case {
        std::string url;
        bool carriesToken;
    };
    // The path is the same in all four, so only the origin decides. The first is the back end's
    // own; the others differ from it by the http scheme, by the media port and by the host, and
    // each of these differences alone must keep the token back.
    const Case cases[] = {
        {backend.origin() + "/apiZendarox/appFeedbacks", true},
        {"http://127.0.0.1:" + std::to_string(backend.port()) + "/apiZendarox/appFeedbacks", false},
        {"https://127.0.0.1:" + std::to_string(backend.mediaPort()) + "/apiZendarox/appFeedbacks", false},
        {"https://example.com/apiZendarox/appFeedbacks", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        NSURLRequest request(NSURL::URLWithString(c.url));
        // A header set beforehand shows that the hook adds to the request and does not replace
        // what it already carries.
        request.setValue(std::string("text/html"), "Accept");
        // Empty until the hook calls back, which may happen after it returns, so the loop below
        // waits for a value.
        std::optional<NSURLRequest> changed;
        page->httpContentControllerShouldChangeRequest(*page, request, [&](const NSURLRequest& r) { changed = r; });
        ASSERT_TRUE(zdtest::runMainUntil([&] { return changed.has_value(); }));
        EXPECT_EQ(changed->valueForHTTPHeaderField("Accept"), "text/html");
        EXPECT_EQ(changed->valueForHTTPHeaderField("X-Authorization-Token").has_value(), c.carriesToken);
    }
}

TEST_F(FeedbackPageTest, BackEndPageKnowsItsVisitorAndTakesTheFeedback) {
    auto client = backend.client();
    auto reply = client.apiGet("/appFeedbacks");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.header("content-type").find("text/html"), std::string::npos);
    EXPECT_NE(reply.body.find("Anonymous visitor"), std::string::npos);

    auto device = backend.registerDevice(client);
    auto known = client.send("GET", "/apiZendarox/appFeedbacks", "", "", {"X-Authorization-Token: " + device.token});
    EXPECT_NE(known.body.find("Device user"), std::string::npos);
    // A token the back end does not know is no error: the page opens as it does for a visitor
    // without one.
    auto unknown = client.send("GET", "/apiZendarox/appFeedbacks", "", "", {"X-Authorization-Token: nobody"});
    EXPECT_NE(unknown.body.find("Anonymous visitor"), std::string::npos);

    EXPECT_EQ(client.apiPost("/appFeedbacks", {{"text", "The list is slow"}}).status, 200);
    // Two spaces instead of an empty string: a text of blanks only is refused as well. The 5000
    // letters on the next line meet the same status, so a text can also be too long.
    EXPECT_EQ(client.apiPost("/appFeedbacks", {{"text", "  "}}).status, 422);
    EXPECT_EQ(client.apiPost("/appFeedbacks", {{"text", std::string(5000, 'a')}}).status, 422);
    // A body the page cannot read says so in the words the application uses for a failure.
    auto unreadable = client.send("POST", "/apiZendarox/appFeedbacks", "--b\r\n\r\nHi\r\n--b--\r\n",
                                  "multipart/form-data; boundary=b");
    // 415 separates a body that could not be read from the 422 above, given for a text that was
    // read and refused.
    EXPECT_EQ(unreadable.status, 415);
    EXPECT_NE(unreadable.body.find("Failed to read your feedback."), std::string::npos) << unreadable.body;
}

// The page, and its answers to a post, in the language the request prefers of those the page is written in;
// English when it names none of them.
TEST_F(FeedbackPageTest, BackEndPageAnswersInTheLanguageAskedFor) {
    struct Language {
        const char* code;
        std::string heading, thanks;
    };
    const Language en{"en", "<h1>Feedback</h1>", "Thank you for your feedback."};
    const Language ru{"ru", "<h1>Обратная связь</h1>", "Спасибо, что написали нам."};
    const Language uk{"uk", "<h1>Зворотний зв’язок</h1>", "Дякуємо, що написали нам."};
    struct Case {
        const char* acceptLanguage;  // null: none sent
        // A reference, so the table can name en, ru or uk without copying their strings; the three
        // objects have to outlive the table.
        const Language& language;
    };
    // The weights decide, not the order: with "de-DE, ru;q=0.7, en;q=0.5" German has no page and
    // ru beats en. Equal weights go to the one named first, so "uk;q=0.5, ru;q=0.5" gives uk. A
    // weight of 0 rules a language out, and 2 is out of range, so uk wins with 0.5. When
    // "ru;q=abc" is the only entry, nothing is left and English is used; the same holds for "*"
    // and for bare punctuation.
    const Case cases[] = {
        {nullptr, en},
        {"ru", ru},
        {"uk-UA,uk;q=0.9,en;q=0.8", uk},
        {"en-US,en;q=0.9,ru;q=0.8", en},
        {"de-DE, ru;q=0.7, en;q=0.5", ru},
        {"ru;q=0.3, uk;q=0.8", uk},
        {"RU-ru", ru},
        {"uk;q=0.5, ru;q=0.5", uk},
        {"ru;q=0, uk;q=0.1", uk},
        {"ru;q=2, uk;q=0.5", uk},
        {"ru;q=abc", en},
        {"fr, *;q=0.5", en},
        {",;=, ;q", en},
    };
    auto client = backend.client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acceptLanguage ? c.acceptLanguage : "none");
        std::vector<std::string> headers;
        // The null case sends no Accept-Language header at all, which is not the same as sending
        // an empty one.
        if (c.acceptLanguage) headers.push_back(std::string("Accept-Language: ") + c.acceptLanguage);
        auto form = client.send("GET", "/apiZendarox/appFeedbacks", "", "", headers);
        EXPECT_EQ(form.status, 200);
        EXPECT_EQ(form.header("content-language"), c.language.code);
        EXPECT_NE(form.body.find(std::string("<html lang=\"") + c.language.code + "\">"), std::string::npos) << form.body;
        EXPECT_NE(form.body.find(c.language.heading), std::string::npos) << form.body;
        // Laid out for a phone's screen.
        EXPECT_NE(form.body.find("<meta name=\"viewport\" content=\"width=device-width"), std::string::npos);

        // The post carries the same headers as the form, so the thanks must come in the language
        // the form was shown in.
        auto sent = client.send("POST", "/apiZendarox/appFeedbacks", zdtest::BackendClient::formEncode({{"text", "Hi"}}),
                                "application/x-www-form-urlencoded", headers);
        EXPECT_EQ(sent.status, 200);
        EXPECT_NE(sent.body.find(c.language.thanks), std::string::npos) << sent.body;
    }
}

}  // namespace
