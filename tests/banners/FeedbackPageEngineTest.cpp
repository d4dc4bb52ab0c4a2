// The feedback page of the local back end in its screen, with the web view's page engine: the form is laid
// out inside the view, takes typed text, and Send posts it to the back end, which stores it as the signed-in
// user's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "SdlCalls.h"
#include "banners/BannersScenes.h"
#include "banners/ReviewViewController.h"
#include "dispatch/NSThread.h"
#include "display/DesktopWindow.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "foundation/UTF16.h"
#include "TestServers.h"
#include "net/NSURLError.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/TestBackend.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "transport/HTTPClient.h"
#include "graphics/CGImage.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

// The stored feedback, oldest first: its text and the phone number of the user it came from ("" for none).
std::vector<std::pair<std::string, std::string>> storedFeedback(const std::string& dataDir) {
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + "/backend.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT f.text, COALESCE(u.phone, '') FROM feedbacks f LEFT JOIN users u ON u.id = f.user_id "
                               "ORDER BY f.id",
                               -1, &q, nullptr) == SQLITE_OK)
            while (sqlite3_step(q) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                                  reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return rows;
}

// A user signed in by phone on a new device: the user's token.
std::string signedInUserToken(zdtest::TestBackend& backend, const std::string& phone) {
    auto client = backend.client();
    auto device = backend.registerDevice(client);
    client.setBearer(device.token);
    const zdtest::FormFields request = {
        {"phoneNumber", phone}, {"smsProvider", "zendarox-sms"}, {"deviceHash", device.deviceHash}};
    EXPECT_EQ(client.apiPost("/users/authentication", request).status, 200);
    auto confirmed = client.apiPost("/users/smsCodeConfirmation", {{"phoneNumber", phone},
                                                                    {"smsCode", backend.smsCode(phone)},
                                                                    {"smsProvider", "zendarox-sms"},
                                                                    {"deviceHash", device.deviceHash}});
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    return confirmed.status == 200 ? confirmed.json().value("token", "") : "";
}

// Pixels of the screen drawn at twice its size, at a point and in an area given in points.
bool blueAt(const CGImage& screen, CGFloat x, CGFloat y) {
    auto p = screen.pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2));
    return p.b > 200 && p.r < 60;
}
// Pixels of the page's red, that of the line saying why a message was given back.
int redIn(const CGImage& screen, CGRect area) {
    int red = 0;
    for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
        for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x) {
            auto p = screen.pixelAt(x, y);
            if (p.r > 150 && p.g < 90 && p.b < 90) ++red;
        }
    return red;
}
// Pixels of the page's grey, that of the count under the field.
int greyIn(const CGImage& screen, CGRect area) {
    int grey = 0;
    for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
        for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x) {
            auto p = screen.pixelAt(x, y);
            if (p.r > 110 && p.r < 190 && p.g > 110 && p.g < 190 && p.b > 110 && p.b < 190) ++grey;
        }
    return grey;
}
int darkIn(const CGImage& screen, CGRect area) {
    int dark = 0;
    for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
        for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x) {
            auto p = screen.pixelAt(x, y);
            if (p.r < 100 && p.g < 100 && p.b < 100) ++dark;
        }
    return dark;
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
    // The page's first element matching the selector, in the window (the page starts at its insets).
    CGRect windowRectOf(const std::string& selector) {
        auto box = "document.querySelector('" + selector + "').getBoundingClientRect()";
        auto number = [&](const char* what) {
            return static_cast<CGFloat>(std::atof(script("(function(){var r=" + box + ";return r." + what + ";})()").c_str()));
        };
        auto inset = page->webView()->scrollView()->contentInset();
        CGRect inPage = CGRectMake(number("left") + inset.left, number("top") + inset.top, number("width"), number("height"));
        return page->webView()->convertRectToView(inPage, nullptr);
    }
    CGPoint windowPointOf(const std::string& selector) {
        CGRect r = windowRectOf(selector);
        return CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r));
    }
    static std::shared_ptr<HttpContentController> feedbackScreen() {
        return std::dynamic_pointer_cast<ReviewViewController>(
            UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("Review.Content"));
    }
    // What the web view's engine saw of the navigations, for a load that never ended or failed.
    static std::string engineLog() {
        std::string text = "the engine's log:";
        for (const auto& entry : Log::captured())
            if (entry.message.find("Web view") != std::string::npos) text += "\n  " + entry.message;
        return text;
    }
    ::testing::AssertionResult loadsEnded(std::size_t count) {
        if (zdtest::runMainUntil([&] { return page->webView()->loads().size() >= count && !page->webView()->isLoading(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << page->webView()->loads().size() << " loads started; " << engineLog();
    }
    // The page of the screen just shown: loaded by the engine, without an error.
    ::testing::AssertionResult pageLoaded() {
        if (auto ended = loadsEnded(1); !ended) return ended;
        const auto& web = page->webView();
        if (!web->usesEngine()) return ::testing::AssertionFailure() << "the page is shown as text";
        if (const auto& error = web->loads().back().error) return ::testing::AssertionFailure() << error->description();
        return ::testing::AssertionSuccess();
    }
    // The form's post, sent: the last load ended without an error.
    ::testing::AssertionResult sent() {
        const auto& last = page->webView()->loads().back();
        if (!last.error) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the post failed: " << last.error->description() << "; " << engineLog();
    }

    zdtest::TestBackend backend;
    std::shared_ptr<HttpContentController> page;
    std::shared_ptr<UIWindow> window;
};

TEST_F(FeedbackPageEngineTest, TheFormTakesTextAndSendPostsItToTheBackEnd) {
    const std::string token = signedInUserToken(backend, "79161234567");
    ASSERT_FALSE(token.empty());
    UserDefaults::sharedDefaults()->setServiceToken(token);
    page = feedbackScreen();
    window = zdtest::showController(page);
    ASSERT_TRUE(pageLoaded());
    auto web = page->webView();
    EXPECT_EQ(web->loads().back().request.valueForHTTPHeaderField("X-Authorization-Token"), token);
    EXPECT_EQ(script("document.getElementById('author').textContent"), "Logged-in user");

    // Laid out: the field and the button have a size and lie inside the view.
    const auto width = static_cast<long>(web->bounds().size.width);
    for (const char* selector : {"textarea", "button"}) {
        SCOPED_TRACE(selector);
        auto box = std::string("document.querySelector('") + selector + "').getBoundingClientRect()";
        EXPECT_EQ(script("(function(){var r=" + box + ";return r.width>0&&r.height>0;})()"), "true");
        EXPECT_EQ(script("(function(){var r=" + box + ";return r.left>=0&&r.right<=" + std::to_string(width) + ";})()"),
                  "true");
    }
    ASSERT_TRUE(zdtest::runMainUntil([&] { return web->pagePicture() != nullptr; }));

    zdtest::tapPoint(window, windowPointOf("textarea"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return web->isFirstResponder(); }));
    ASSERT_TRUE(zdtest::typeText("Список тормозит"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return script("document.querySelector('textarea').value") == "Список тормозит"; }));
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-page-engine.png"));

    zdtest::tapPoint(window, windowPointOf("button"));
    ASSERT_TRUE(loadsEnded(2));
    ASSERT_TRUE(sent());
    EXPECT_EQ(web->loads().back().request.HTTPMethod(), "POST");
    EXPECT_EQ(web->loads().back().statusCode, 200);
    EXPECT_NE(script("document.body.textContent").find("Thank you for your feedback."), std::string::npos);
    // Stored as the signed-in user's: the page's own post carried the token too.
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(storedFeedback(backend.dataDir()), std::vector<Row>({{"Список тормозит", "79161234567"}}));
}

// The page as a Russian or Ukrainian user sees it: in the application's language, and laid out for the phone's
// screen, the field and a finger-high Send across the view, as the engine draws it.
TEST_F(FeedbackPageEngineTest, ThePageIsInTheUsersLanguageAndSpansThePhonesScreen) {
    struct Case {
        const char* language;
        std::string heading, send;
    };
    const Case cases[] = {{"ru", "Обратная связь", "Отправить"}, {"uk", "Зворотний зв’язок", "Надіслати"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(c.language));
        page = feedbackScreen();
        window = zdtest::showController(page);
        ASSERT_TRUE(pageLoaded());
        auto web = page->webView();
        EXPECT_EQ(script("document.querySelector('h1').textContent"), c.heading);
        EXPECT_EQ(script("document.querySelector('button').textContent"), c.send);

        const CGRect view = web->convertRectToView(web->bounds(), nullptr);
        const CGRect field = windowRectOf("textarea"), button = windowRectOf("button");
        for (const CGRect& r : {field, button}) {
            EXPECT_GE(r.origin.x, view.origin.x);
            EXPECT_LE(CGRectGetMaxX(r), CGRectGetMaxX(view));
            EXPECT_GE(r.size.width, view.size.width - 40);
        }
        EXPECT_GE(field.size.height, 100);
        EXPECT_GE(button.size.height, 44);
        // On the screen: the button's blue at both of its ends.
        std::shared_ptr<const CGImage> picture;
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] {
                picture = UIViewRenderer::imageOfScreen(2)->CGImage();
                const CGFloat y = CGRectGetMidY(button);
                return blueAt(*picture, button.origin.x + 6, y) && blueAt(*picture, CGRectGetMaxX(button) - 6, y);
            }));
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-page-" + c.language + ".png"));
        window.reset();
        zdtest::drainMain();
    }
}

TEST_F(FeedbackPageEngineTest, AServerCertificateOfAnotherAuthorityFailsThePageWithTheScreensText) {
    zdtest::TestHTTPSServer::Options options;
    options.certificate = "other-server";
    zdtest::TestHTTPSServer stranger(options);
    const std::string form = "<form method='post'><textarea name='text'></textarea><button>Send</button></form>";
    for (const char* path : {"/apiZendarox/appFeedbacks", "/page"})
        stranger.route("GET", path, [form](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", form); });
    stranger.start();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<HttpContentController>()> screen;
        std::string text;
    };
    const Case cases[] = {
        // The back end's pages are held to the shipped certificates.
        {"the feedback page of a back end with a stranger's certificate",
         [&] {
             NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(stranger.baseURL()));
             return feedbackScreen();
         },
         localized("Failed to load page")},
        // Any other site to the engine's own check.
        {"a page of another site",
         [&] {
             NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
             auto screen = std::make_shared<HttpContentController>();
             screen->setLink(NSURL::URLWithString(stranger.baseURL() + "/page"));
             return screen;
         },
         HttpContentController::defaultErrorText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page = c.screen();
        window = zdtest::showController(page);
        ASSERT_TRUE(loadsEnded(1));
        auto web = page->webView();
        ASSERT_TRUE(web->usesEngine());
        ASSERT_TRUE(web->loads().back().error);
        EXPECT_EQ(web->loads().back().error->code, NSURLErrorServerCertificateUntrusted);
        EXPECT_EQ(page->errorLabel()->text(), c.text);
        EXPECT_EQ(page->errorLabel()->alpha(), 1);
        EXPECT_EQ(web->alpha(), 0);
        EXPECT_FALSE(web->isUserInteractionEnabled());
    }
    // Not one request got through the handshake.
    EXPECT_TRUE(stranger.received().empty());
}

TEST_F(FeedbackPageEngineTest, TheAnswerToSendShowsBelowTheNavigationBar) {
    struct Case {
        std::string typed, answer;
        bool formAgain;  // the answer says why above the form, given back to write in again
    };
    const Case cases[] = {{"Список тормозит", "Thank you for your feedback.", false},
                          {"", "Please write your feedback", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // As the settings screen shows it: pushed on a navigation stack under its translucent bar.
        auto settings = std::make_shared<UIViewController>();
        settings->setTitle(std::string("Настройки"));
        auto nav = std::make_shared<UINavigationController>(settings);
        page = feedbackScreen();
        nav->pushViewController(page, false);
        window = zdtest::showController(nav);
        ASSERT_TRUE(pageLoaded());
        auto web = page->webView();
        ASSERT_TRUE(zdtest::runMainUntil([&] { return web->pagePicture() != nullptr; }));
        auto inWindow = [](const UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
        const CGFloat barBottom = CGRectGetMaxY(inWindow(*nav->navigationBar()));
        // The page's heading starts below the bar.
        EXPECT_GE(windowRectOf("h1").origin.y, barBottom);

        if (!c.typed.empty()) {
            zdtest::tapPoint(window, windowPointOf("textarea"));
            ASSERT_TRUE(zdtest::runMainUntil([&] { return web->isFirstResponder(); }));
            ASSERT_TRUE(zdtest::typeText(c.typed));
            ASSERT_TRUE(zdtest::runMainUntil([&] { return script("document.querySelector('textarea').value") == c.typed; }));
        }
        const CGRect button = windowRectOf("button");
        zdtest::tapPoint(window, windowPointOf("button"));
        ASSERT_TRUE(loadsEnded(2));
        ASSERT_TRUE(sent());
        ASSERT_NE(script("document.body.textContent").find(c.answer), std::string::npos);

        // The answer's line lies below the bar, and the screen shows its letters there once the engine has drawn
        // the answer: in place of the form (its Send button gone), or in red above the form given back.
        const CGRect answer = windowRectOf(c.formAgain ? "#message" : "p");
        EXPECT_GE(answer.origin.y, barBottom);
        std::shared_ptr<const CGImage> picture;
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] {
                picture = UIViewRenderer::imageOfScreen(2)->CGImage();
                if (c.formAgain) {
                    const CGRect sendAgain = windowRectOf("button");
                    return redIn(*picture, answer) > 100 && blueAt(*picture, sendAgain.origin.x + 6, CGRectGetMidY(sendAgain));
                }
                return !blueAt(*picture, button.origin.x + 6, CGRectGetMidY(button)) && darkIn(*picture, answer) > 100;
            }))
            << darkIn(*picture, answer) << " dark and " << redIn(*picture, answer) << " red pixels in the answer's line";
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-answer-" + std::to_string(&c - cases) + ".png"));
        window.reset();
        zdtest::drainMain();
    }
}

// A Russian message longer than the field takes (pasted, or written elsewhere) comes back in the form with
// why, to be shortened there and sent again: nothing of it is lost, and a message of more than 4,000 bytes
// but no more than 4,000 letters is taken.
TEST_F(FeedbackPageEngineTest, AMessageTooLongComesBackInTheFormToBeShortenedAndSent) {
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru"));
    page = feedbackScreen();
    window = zdtest::showController(page);
    ASSERT_TRUE(pageLoaded());
    auto web = page->webView();
    // Written elsewhere and put into the field.
    script("document.querySelector('textarea').value = 'ж'.repeat(4001)");
    zdtest::tapPoint(window, windowPointOf("button"));
    ASSERT_TRUE(loadsEnded(2));
    ASSERT_TRUE(sent());
    EXPECT_EQ(web->loads().back().statusCode, 422);
    EXPECT_NE(script("document.getElementById('message').textContent").find("Сообщение слишком длинное"),
              std::string::npos);
    EXPECT_EQ(script("document.querySelector('textarea').value === 'ж'.repeat(4001)"), "true");
    // Drawn: the line saying why, in red, above the form and its Send.
    const CGRect message = windowRectOf("#message");
    EXPECT_LT(CGRectGetMaxY(message), windowRectOf("textarea").origin.y);
    std::shared_ptr<const CGImage> picture;
    EXPECT_TRUE(zdtest::runMainUntil(
        [&] {
            picture = UIViewRenderer::imageOfScreen(2)->CGImage();
            return redIn(*picture, message) > 100;
        }))
        << redIn(*picture, message) << " red pixels in the message's line";
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-too-long-ru.png"));
    EXPECT_TRUE(storedFeedback(backend.dataDir()).empty());

    // One letter taken out: the text fits, and the red line saying it was too long goes before Send; one typed
    // again brings it back.
    zdtest::tapPoint(window, windowPointOf("textarea"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return web->isFirstResponder(); }));
    auto shownCount = [&] { return script("document.getElementById('count').textContent"); };
    ASSERT_TRUE(zdtest::deleteBackward());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shownCount() == "4000 из 4000 символов"; })) << shownCount();
    EXPECT_TRUE(zdtest::runMainUntil(
        [&] {
            picture = UIViewRenderer::imageOfScreen(2)->CGImage();
            return redIn(*picture, message) == 0;
        }))
        << redIn(*picture, message) << " red pixels where the line was";
    EXPECT_EQ(script("document.getElementById('message').hidden"), "true");
    ASSERT_TRUE(zdtest::typeText("ж"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shownCount() == "4001 из 4000 символов"; })) << shownCount();
    EXPECT_EQ(script("document.getElementById('message').hidden"), "false");

    // Shortened there to 2,500 letters (5,000 bytes), and sent again.
    script("var t = document.querySelector('textarea'); t.value = t.value.slice(0, 2500)");
    zdtest::tapPoint(window, windowPointOf("button"));
    ASSERT_TRUE(loadsEnded(3));
    ASSERT_TRUE(sent());
    EXPECT_EQ(web->loads().back().statusCode, 200);
    EXPECT_NE(script("document.body.textContent").find("Спасибо, что написали нам."), std::string::npos);
    std::string letters;
    for (int i = 0; i < 2500; ++i) letters += "ж";
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(storedFeedback(backend.dataDir()), std::vector<Row>({{letters, ""}}));
}

// A message pasted into the field is kept whole, however its characters are made (a Cyrillic letter is one
// UTF-16 unit, a thumb with its skin tone four): under the field the page says how many characters it holds of
// the 4,000 the back end takes, counted as the back end counts them, in red past them; Send then stores it, or
// gives it back whole with why.
TEST_F(FeedbackPageEngineTest, APastedMessageIsKeptWholeAndTheFieldSaysWhatItHoldsOfTheLimit) {
    std::string letters, thumbs;
    for (int i = 0; i < 4001; ++i) letters += "ж";
    for (int i = 0; i < 1001; ++i) thumbs += "\U0001F44D\U0001F3FF";
    struct Case {
        const char* what;
        std::string text;
        int units;  // UTF-16
        std::string count;
        bool over;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"4,001 letters", letters, 4001, "4001 of 4000 characters", true, 422, "Your feedback is too long"},
        {"1,001 thumbs with a dark skin tone", thumbs, 4004, "1001 of 4000 characters", false, 200,
         "Thank you for your feedback."},
    };
    auto shownCount = [&] { return script("document.getElementById('count').textContent"); };
    auto fieldHoldsAll = [&](const Case& c) {
        return script("document.querySelector('textarea').value.length") == std::to_string(c.units) &&
               script("document.querySelector('textarea').value") == c.text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page = feedbackScreen();
        window = zdtest::showController(page);
        ASSERT_TRUE(pageLoaded());
        auto web = page->webView();
        ASSERT_TRUE(zdtest::runMainUntil([&] { return web->pagePicture() != nullptr; }));
        EXPECT_EQ(shownCount(), "0 of 4000 characters");

        zdtest::tapPoint(window, windowPointOf("textarea"));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return web->isFirstResponder(); }));
        ASSERT_TRUE(zdtest::pasteText(c.text));
        EXPECT_TRUE(zdtest::runMainUntil([&] { return shownCount() == c.count; })) << shownCount();
        EXPECT_TRUE(fieldHoldsAll(c)) << script("document.querySelector('textarea').value.length") << " UTF-16 units";

        // Laid out under the field, inside the view; drawn in red past the limit.
        const CGRect view = web->convertRectToView(web->bounds(), nullptr);
        const CGRect field = windowRectOf("textarea"), count = windowRectOf("#count");
        EXPECT_GE(count.origin.y, CGRectGetMaxY(field));
        EXPECT_GT(count.size.height, 0);
        EXPECT_GE(count.origin.x, view.origin.x);
        EXPECT_LE(CGRectGetMaxX(count), CGRectGetMaxX(view));
        // Once the screen shows the pasted text in the field.
        std::shared_ptr<const CGImage> picture;
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] {
                picture = UIViewRenderer::imageOfScreen(2)->CGImage();
                return darkIn(*picture, field) > 1000 && (!c.over || redIn(*picture, count) > 100);
            }))
            << darkIn(*picture, field) << " dark pixels in the field, " << redIn(*picture, count)
            << " red ones in the count's line";
        if (!c.over) {
            EXPECT_EQ(redIn(*picture, count), 0);
            EXPECT_GT(greyIn(*picture, count), 100);
        }
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-count-" +
                                          std::to_string(&c - cases) + ".png"));

        zdtest::tapPoint(window, windowPointOf("button"));
        ASSERT_TRUE(loadsEnded(2));
        ASSERT_TRUE(sent());
        EXPECT_EQ(web->loads().back().statusCode, c.status);
        EXPECT_NE(script("document.body.textContent").find(c.answer), std::string::npos);
        if (c.status != 200) {
            EXPECT_TRUE(fieldHoldsAll(c));
            EXPECT_EQ(shownCount(), c.count);
        }
        window.reset();
        zdtest::drainMain();
    }
    // Only the message within the limit is stored, whole.
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(storedFeedback(backend.dataDir()), std::vector<Row>({{thumbs, ""}}));
}

// The feedback page in the desktop window (on SDL's offscreen video): keys, typed text and the wheel come as SDL
// events, as a desktop sends them, and the frames are those the window presents.
class FeedbackPageInWindowTest : public FeedbackPageEngineTest {
protected:
    void SetUp() override {
        FeedbackPageEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DesktopWindow::Options options;
        options.title = "Feedback";
        options.scale = 2;
        options.videoDriver = "offscreen";
        std::string why;
        desktop = DesktopWindow::open(options, &why);
        ASSERT_TRUE(desktop) << why;
        page = feedbackScreen();
        window = zdtest::showController(page);
        ASSERT_TRUE(pageLoaded());
        ASSERT_TRUE(zdtest::runMainUntil([&] { return page->webView()->pagePicture() != nullptr; }));
    }
    void TearDown() override {
        window.reset();
        page.reset();
        desktop.reset();
        FeedbackPageEngineTest::TearDown();
    }

    // Handled at once: the page's answers keep the main queue busy, and the loop looks at the window's events
    // only when that queue is empty.
    void push(SDL_Event e) {
        ASSERT_EQ(sdl().PushEvent(&e), 1) << sdl().GetError();
        desktop->processEvents();
    }
    // A key pressed and let go.
    void key(SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE) {
        SDL_Event e = keyDown(desktop->windowID(), scancode, modifiers);
        push(e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        push(e);
    }
    void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = desktop->windowID();
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        push(e);
    }
    // Notches of the wheel with the pointer at a point of the screen; a negative turn comes towards the person.
    void wheel(CGPoint p, float notches) {
        const CGSize points = UIScreen::mainScreen()->bounds().size, size = desktop->windowSize();
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = desktop->windowID();
        e.wheel.y = static_cast<Sint32>(notches);
        e.wheel.preciseY = notches;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = static_cast<Sint32>(std::lround(p.x * size.width / points.width));
        e.wheel.mouseY = static_cast<Sint32>(std::lround(p.y * size.height / points.height));
        push(e);
    }
    // The page's field takes the keyboard, as after a click in it.
    ::testing::AssertionResult fieldFocused() {
        zdtest::tapPoint(window, windowPointOf("textarea"));
        if (zdtest::runMainUntil([&] { return page->webView()->isFirstResponder(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the field did not take the keyboard";
    }
    // The field's text and where its caret stands, once they are as wanted.
    ::testing::AssertionResult fieldHolds(const std::string& value, int caret) {
        const std::string shown = "(function(){var t=document.querySelector('textarea');"
                                  "return t.value+'|'+t.selectionStart+','+t.selectionEnd;})()";
        const std::string wanted = value + "|" + std::to_string(caret) + "," + std::to_string(caret);
        if (zdtest::runMainUntil([&] { return script(shown) == wanted; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << script(shown) << ", wanted " << wanted;
    }

    std::unique_ptr<DesktopWindow> desktop;
};

// The columns of the frame (its pixels) holding dark pixels within the area (in points, the frame at twice that).
std::set<int> darkColumns(const CGImage& frame, CGRect area) {
    std::set<int> columns;
    for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x)
        for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y) {
            auto p = frame.pixelAt(x, y);
            if (p.r < 100 && p.g < 100 && p.b < 100) {
                columns.insert(x);
                break;
            }
        }
    return columns;
}

// Pixels of a bluish tint (the focus ring's) within the area.
int bluishIn(const CGImage& frame, CGRect area) {
    int bluish = 0;
    for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
        for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x) {
            auto p = frame.pixelAt(x, y);
            if (p.b > p.r + 60 && p.b > p.g + 20) ++bluish;
        }
    return bluish;
}

// The field that has the keyboard shows where typing goes: a caret blinking at it (between "a" and "b" after
// "ab" and Left, in the frames the window presents) and the field's focus mark, which it has not before.
TEST_F(FeedbackPageInWindowTest, TheFieldWithTheKeyboardShowsItsCaretBlinkingAndItsFocusMark) {
    const CGRect field = windowRectOf("textarea");
    // The field's border and the ring just outside it.
    const CGRect top = CGRectMake(field.origin.x + 12, field.origin.y - 3, field.size.width - 24, 6);
    std::shared_ptr<const CGImage> frame;
    ASSERT_TRUE(zdtest::runMainUntil([&] { return (frame = desktop->readPixels()) != nullptr; }));
    EXPECT_EQ(bluishIn(*frame, top), 0);

    ASSERT_TRUE(fieldFocused());
    text("ab");
    key(SDL_SCANCODE_LEFT);
    ASSERT_TRUE(fieldHolds("ab", 1));

    // The first line of the field, inside its padding: the letters, and the caret when it shows.
    const CGRect line = CGRectMake(field.origin.x + 8, field.origin.y + 8, 60, 24);
    // Frames as the window presents them, until the caret has shown, gone and shown again. The letters are the
    // columns dark in every frame; the caret, those dark in some.
    std::vector<std::set<int>> frames;
    std::set<int> letters, caret;
    int changes = 0;
    std::uint64_t seen = 0;
    const bool blinked = zdtest::runMainUntil(
        [&] {
            if (desktop->framesPresented() == seen) return false;
            seen = desktop->framesPresented();
            frame = desktop->readPixels();
            if (!frame) return false;
            auto columns = darkColumns(*frame, line);
            // From the first frame that shows the letters typed.
            if (frames.empty() && columns.empty()) return false;
            frames.push_back(std::move(columns));
            letters = frames.front();
            for (const auto& f : frames) {
                std::set<int> common;
                std::set_intersection(letters.begin(), letters.end(), f.begin(), f.end(), std::inserter(common, common.end()));
                letters = common;
            }
            // Each change between a frame with the caret and one without.
            changes = 0;
            for (std::size_t i = 1; i < frames.size(); ++i)
                if ((frames[i].size() > letters.size()) != (frames[i - 1].size() > letters.size())) ++changes;
            return changes >= 3;
        });
    EXPECT_TRUE(blinked) << frames.size() << " frames, " << changes << " changes between a caret and none";
    for (const auto& f : frames)
        std::set_difference(f.begin(), f.end(), letters.begin(), letters.end(), std::inserter(caret, caret.end()));
    ASSERT_FALSE(caret.empty()) << "no caret in " << frames.size() << " frames";
    ASSERT_FALSE(letters.empty());
    // A thin upright line, with letters on either side: between "a" and "b".
    EXPECT_LE(*caret.rbegin() - *caret.begin(), 4);
    EXPECT_LT(*letters.begin(), *caret.begin());
    EXPECT_GT(*letters.rbegin(), *caret.rbegin());

    // The field's focus mark.
    frame = desktop->readPixels();
    ASSERT_TRUE(frame);
    EXPECT_GT(bluishIn(*frame, top), 100);
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-caret.png"));
}

// Ctrl+Home and Ctrl+End go to the start and the end of the field's whole text, not of the caret's line.
TEST_F(FeedbackPageInWindowTest, CtrlHomeAndCtrlEndGoToTheStartAndTheEndOfTheText) {
    const std::string written = "Список тормозит\\nпри прокрутке\\nкарт";
    const std::string value = "Список тормозит\nпри прокрутке\nкарт";
    script("document.querySelector('textarea').value = '" + written + "'");
    ASSERT_TRUE(fieldFocused());
    // On the middle line.
    script("document.querySelector('textarea').setSelectionRange(20, 20)");
    key(SDL_SCANCODE_HOME, KMOD_LCTRL);
    text("<");
    key(SDL_SCANCODE_END, KMOD_LCTRL);
    text(">");
    EXPECT_TRUE(fieldHolds("<" + value + ">", 36));
}

// A wheel turned over a long text in the field scrolls the text.
TEST_F(FeedbackPageInWindowTest, AWheelTurnOverALongTextScrollsIt) {
    script("document.querySelector('textarea').value = 'Строка\\n'.repeat(40)");
    const std::string scrolled = "document.querySelector('textarea').scrollTop";
    ASSERT_EQ(script(scrolled), "0");
    // Towards the person: further down shows.
    wheel(windowPointOf("textarea"), -3);
    EXPECT_TRUE(zdtest::runMainUntil([&] { return std::atof(script(scrolled).c_str()) > 0; })) << script(scrolled);
    // The page itself stays.
    EXPECT_EQ(script("window.scrollY"), "0");
    // Back the other way as far: the text's start shows again.
    wheel(windowPointOf("textarea"), 3);
    EXPECT_TRUE(zdtest::runMainUntil([&] { return script(scrolled) == "0"; })) << script(scrolled);
}

// The caret as the window shows it: the box (points) of the pixels within the area that change from one frame
// to the next when nothing else there does, and they are as thin as a caret and as high as the page's 17-point
// font (a blink of a whole caret). None when the caret does not show within the area, or shows cut.
std::optional<CGRect> blinkingCaret(DesktopWindow& desktop, CGRect area) {
    std::shared_ptr<const CGImage> last;
    std::uint64_t seen = desktop.framesPresented();
    std::optional<CGRect> caret;
    zdtest::runMainUntil(
        [&] {
            desktop.processEvents();
            if (desktop.framesPresented() == seen) return false;
            seen = desktop.framesPresented();
            auto frame = desktop.readPixels();
            if (!frame) return false;
            int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
            if (last)
                for (int y = static_cast<int>(area.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(area) * 2); ++y)
                    for (int x = static_cast<int>(area.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(area) * 2); ++x)
                        if (frame->pixelAt(x, y) != last->pixelAt(x, y))
                            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
                            bottom = std::max(bottom, y);
            last = frame;
            if (right < 0 || right - left + 1 > 6 || bottom - top + 1 < 34) return false;
            caret = CGRectMake(left / 2.0f, top / 2.0f, (right - left + 1) / 2.0f, (bottom - top + 1) / 2.0f);
            return true;
        },
        30);
    return caret;
}

// Text pasted or typed past the field's height, the caret away from the text's end or at it: the field follows
// the caret, and the window shows it blinking inside the field's border, whole.
TEST_F(FeedbackPageInWindowTest, TextPastedOrTypedPastTheFieldsHeightLeavesTheCaretInSight) {
    std::string thirty, paragraph;
    for (int i = 1; i <= 30; ++i) thirty += "Строка " + std::to_string(i) + "\n";
    // 364 characters, typed a word at a time (SDL sends typed text in pieces of at most 31 bytes).
    const std::string word = "Слово, ";
    for (int i = 0; i < 52; ++i) paragraph += word;
    struct Case {
        const char* what;
        std::function<void()> input;
        std::string value;
        int caret;  // UTF-16
    };
    const Case cases[] = {
        {"30 lines pasted at the start of the text, then a letter",
         [&] {
             ASSERT_EQ(sdl().SetClipboardText(thirty.c_str()), 0);
             key(SDL_SCANCODE_V, KMOD_LCTRL);
             text("x");
         },
         thirty + "xконец", static_cast<int>(UTF16::length(thirty)) + 1},
        {"a paragraph typed without Return",
         [&] {
             for (int i = 0; i < 52; ++i) text(word.c_str());
         },
         paragraph, 364},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(std::string("document.querySelector('textarea').value = '") + (c.caret == 364 ? "" : "конец") + "'");
        ASSERT_TRUE(fieldFocused());
        script("document.querySelector('textarea').setSelectionRange(0, 0)");
        c.input();
        ASSERT_TRUE(fieldHolds(c.value, c.caret));
        // Within the field's border.
        EXPECT_TRUE(blinkingCaret(*desktop, CGRectInset(windowRectOf("textarea"), 1, 1))) << "no whole caret blinks in the field";
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-long-" +
                                          std::to_string(&c - cases) + ".png"));
    }
}

}  // namespace
