// The web view with its page engine: pages are laid out, drawn, scripted, scrolled and filled in as in a
// browser, forms post, the delegate keeps its calls and thread, and TLS answers come from the view's handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "NetTestSupport.h"
#include "TestServers.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/CGImage.h"
#include "net/NSURLError.h"
#include "testing/ProcessProbe.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

class WebDelegate : public UIWebViewDelegate {
public:
    std::vector<std::string> calls;
    std::vector<UIWebViewNavigationType> types;
    bool allowPageNavigations = true;
    bool refuseAll = false;
    bool offMain = false;
    int ended = 0;

    void note(std::string call) {
        if (!NSThread::isMainThread()) offMain = true;
        calls.push_back(std::move(call));
    }
    bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest& r, UIWebViewNavigationType type) override {
        note("should " + r.HTTPMethod() + " " + r.URL()->path());
        types.push_back(type);
        return !refuseAll && (type == UIWebViewNavigationType::Other || allowPageNavigations);
    }
    std::function<void()> started;  // called as each load starts
    void webViewDidStartLoad(UIWebView&) override {
        note("start");
        if (started) started();
    }
    void webViewDidFinishLoad(UIWebView& w) override {
        ++ended;
        note("finish " + w.request()->URL()->path());
    }
    void webViewDidFailLoadWithError(UIWebView&, const NSError& e) override {
        ++ended;
        note("fail " + std::to_string(e.code));
    }
};

const char* kFormPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><meta name='viewport' content='width=device-width'>"
    "<style>body{margin:0;font:16px sans-serif}#tall{height:3000px;background:#fc0}</style></head><body>"
    "<h1 id='title'>Feedback</h1><form method='post' action='/sent'><textarea id='text' name='text' "
    "style='box-sizing:border-box;width:280px;height:80px'></textarea><button id='send' type='submit'>Send</button></form>"
    "<a id='away' href='/elsewhere'>Elsewhere</a><a id='file' href='file:///etc/hostname'>File</a>"
    "<div id='tall'></div><script>document.addEventListener('mousemove',function(){var t=Date.now(),d=window.busyFor||0;"
    "window.busyFor=0;while(Date.now()-t<d);},true)</script></body></html>";

class WebKitEngineTest : public zdtest::XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string reason;
        ASSERT_TRUE(webkit::installWebViewEngine(&reason)) << reason;
        server.route("GET", "/form", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", kFormPage); });
        server.route("POST", "/sent", [](const zdtest::ReceivedRequest& r) {
            auto text = r.params.find("text");
            return zdtest::Reply(200, "text/html; charset=utf-8",
                                 "<p id='thanks'>Thanks: " + (text == r.params.end() ? std::string() : text->second) + "</p>");
        });
        server.start();
        web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
        window = zdtest::showInWindow(web, true);
        web->setDelegate(delegate);
        web->setAuthenticationChallengeHandler([pinned = pinned](NSURLAuthenticationChallenge& c) { pinned->answerAsPinned(c); });
    }

    void TearDown() override {
        webkit::stopWebViewEngine();
        XvfbTest::TearDown();
    }

    // Loads the URL and waits until the load ended; whether it finished.
    bool open(const std::string& url) {
        int before = delegate->ended;
        web->loadRequest(NSURLRequest(NSURL::URLWithString(url)));
        EXPECT_TRUE(zdtest::runMainUntil([&] { return delegate->ended > before; })) << url;
        return !web->loads().empty() && !web->loads().back().error;
    }
    std::string script(const std::string& text) { return web->stringByEvaluatingJavaScriptFromString(text); }
    // The middle of the page's element in the window.
    CGPoint windowPointOf(const std::string& id) {
        auto x = script("(function(){var r=document.getElementById('" + id + "').getBoundingClientRect();return r.left+r.width/2;})()");
        auto y = script("(function(){var r=document.getElementById('" + id + "').getBoundingClientRect();return r.top+r.height/2;})()");
        return web->convertPointToView(CGPointMake(std::atof(x.c_str()), std::atof(y.c_str())), nullptr);
    }
    bool waitFor(const std::function<bool()>& condition) { return zdtest::runMainUntil(condition); }

    zdtest::TestHTTPSServer server;
    std::shared_ptr<zdtest::RecordingDelegate> pinned = std::make_shared<zdtest::RecordingDelegate>();
    std::shared_ptr<WebDelegate> delegate = std::make_shared<WebDelegate>();
    std::shared_ptr<UIWebView> web;
    std::shared_ptr<UIWindow> window;
};

TEST_F(WebKitEngineTest, APageIsLaidOutDrawnAndScripted) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    EXPECT_TRUE(web->usesEngine());
    EXPECT_EQ(delegate->calls, std::vector<std::string>({"should GET /form", "start", "finish /form"}));
    EXPECT_FALSE(delegate->offMain);
    EXPECT_EQ(web->loads().back().statusCode, 200);
    EXPECT_EQ(web->loads().back().MIMEType, "text/html");
    EXPECT_NE(web->pageText().find("<h1 id='title'>Feedback</h1>"), std::string::npos);
    // The server asked for the client identity and got the one the handler gave.
    EXPECT_EQ(server.received().front().clientCertificateSubject, "Zendarox Development Client");

    // Laid out at the view's width: the field has its size and lies inside the view.
    EXPECT_EQ(script("window.innerWidth"), "320");
    EXPECT_EQ(script("document.getElementById('text').getBoundingClientRect().width"), "280");
    EXPECT_EQ(script("document.getElementById('text').getBoundingClientRect().right <= 320"), "true");
    EXPECT_EQ(script("document.title = 'Отзыв'; document.title"), "Отзыв");
    EXPECT_EQ(script("undefined"), "");

    // The view shows the engine's picture of the page: the view's size, with the page's yellow block.
    auto showsPage = [&] {
        auto picture = web->pagePicture();
        if (!picture) return false;
        auto p = picture->pixelAt(picture->width() / 2, picture->height() - 10);
        return p.r > 240 && p.g > 190 && p.g < 215 && p.b < 20;
    };
    ASSERT_TRUE(waitFor(showsPage));
    EXPECT_EQ(web->pagePicture()->width() * 480, web->pagePicture()->height() * 320);
    EXPECT_TRUE(zdtest::savePNG(*web, std::string(ZD_TEST_OUTPUT_DIR) + "/webkit-page.png"));
}

// A page is laid out at its view's size, also where the view is smaller than the engine's first page, and its
// picture has that size: a page laid out larger than a small view came out squeezed into it.
TEST_F(WebKitEngineTest, APageIsLaidOutAtItsViewsSizeHoweverSmall) {
    for (const CGSize size : {CGSizeMake(200, 150), CGSizeMake(375, 600)}) {
        const std::string wanted = std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
        SCOPED_TRACE(wanted);
        web->setFrame(CGRectMake(0, 0, size.width, size.height));
        web->layoutIfNeeded();
        ASSERT_TRUE(open(server.baseURL() + "/form"));
        EXPECT_TRUE(waitFor([&] { return script("innerWidth+'x'+innerHeight") == wanted; })) << script("innerWidth+'x'+innerHeight");
        EXPECT_TRUE(waitFor([&] {
            auto picture = web->pagePicture();
            return picture && picture->width() == size.width && picture->height() == size.height;
        }));
    }
}

TEST_F(WebKitEngineTest, TextTypedIntoAFieldIsPostedByTheForm) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    zdtest::tapPoint(window, windowPointOf("text"));
    ASSERT_TRUE(waitFor([&] { return web->isFirstResponder(); }));
    EXPECT_TRUE(web->isEditingPage());
    ASSERT_TRUE(zdtest::typeText("Список тормозит!"));
    ASSERT_TRUE(zdtest::deleteBackward());
    ASSERT_TRUE(waitFor([&] { return script("document.getElementById('text').value") == "Список тормозит"; }));

    delegate->calls.clear();
    zdtest::tapPoint(window, windowPointOf("send"));
    ASSERT_TRUE(waitFor([&] { return delegate->ended >= 2; }));
    EXPECT_EQ(delegate->calls, std::vector<std::string>({"should POST /sent", "start", "finish /sent"}));
    EXPECT_EQ(delegate->types.back(), UIWebViewNavigationType::FormSubmitted);
    EXPECT_FALSE(delegate->offMain);
    EXPECT_EQ(script("document.getElementById('thanks').textContent"), "Thanks: Список тормозит");
    EXPECT_EQ(web->loads().back().request.HTTPMethod(), "POST");
    // No field has the focus on the new page: the view gives up typing.
    ASSERT_TRUE(waitFor([&] { return !web->isFirstResponder(); }));
}

// The keys the window hands the focused view reach the page's field as they reach the application's own: the
// caret keys move the caret (Home and End within the caret's line) and Delete removes the character after it.
// A page's answer to a script reaches the caller up to its limit, counted in UTF-8 bytes; a longer one is
// dropped with a log line that gives its size, never its text, and the page goes on answering.
TEST_F(WebKitEngineTest, AScriptsAnswerPastItsLimitIsDroppedWithALogLine) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    Log::setCaptureEnabled(true);
    const std::size_t limit = UIWebView::kMaximumScriptResultBytes;
    struct Case {
        std::string script;
        std::size_t bytes;
        bool kept;
    };
    const Case cases[] = {
        {"'x'.repeat(" + std::to_string(limit) + ")", limit, true},
        {"'x'.repeat(" + std::to_string(limit + 1) + ")", limit + 1, false},
        {"'ж'.repeat(" + std::to_string(limit / 2) + ")", limit, true},
        {"'ж'.repeat(" + std::to_string(limit / 2 + 1) + ")", limit + 2, false},
        {"'x'.repeat(" + std::to_string(limit * 8) + ")", limit * 8, false},
    };
    for (const auto& c : cases) {
        Log::clearCaptured();
        const std::string answer = script(c.script);
        EXPECT_EQ(answer.size(), c.kept ? c.bytes : 0u) << c.script;
        const std::string line = "a script answered " + std::to_string(c.bytes) + " bytes, past the limit of " +
                                 std::to_string(limit) + "; the answer is dropped";
        EXPECT_EQ(Log::capturedContains(line), !c.kept) << c.script;
        EXPECT_FALSE(Log::capturedContains("xxxxxxxx")) << c.script;
        EXPECT_FALSE(Log::capturedContains("жжжж")) << c.script;
    }
    EXPECT_EQ(script("document.getElementById('title').textContent"), "Feedback");
}

// A script that never ends holds the main thread only until the script time-out: the call answers "" and the
// log says why.
TEST_F(WebKitEngineTest, AScriptThatNeverEndsIsAnsweredWithNothingOnceItsTimeIsUp) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    Log::setCaptureEnabled(true);
    const int endedBefore = delegate->ended;
    EXPECT_EQ(script("document.title = 'Looping'; for (;;) {}"), "");
    EXPECT_TRUE(Log::capturedContains("Web view: a script got no answer in time"));
    // The page's process, which would go on running the script, is ended (the runner fails a case that leaves a
    // process behind), and the view tells its delegate that the page shown is gone. Waiting for that call, not
    // for the log line, keeps it from being taken for the end of the next load.
    ASSERT_TRUE(waitFor([&] { return delegate->ended > endedBefore; }));
    EXPECT_EQ(delegate->calls.back(), "fail " + std::to_string(NSURLErrorUnknown));
    EXPECT_TRUE(Log::capturedContains("Web view: the page's process ended (it was ended)"));
    // The view goes on with a new process.
    EXPECT_TRUE(open(server.baseURL() + "/form"));
    EXPECT_EQ(script("document.getElementById('title').textContent"), "Feedback");
}

TEST_F(WebKitEngineTest, CaretKeysAndDeleteEditAPagesTextArea) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    zdtest::tapPoint(window, windowPointOf("text"));
    ASSERT_TRUE(waitFor([&] { return web->isFirstResponder(); }));
    struct Step {
        std::vector<std::string> keys;
        std::string value;
        int caret;
    };
    const Step steps[] = {
        {{"type Скидка", "left", "left", "type !"}, "Скид!ка", 5},
        {{"home", "type <"}, "<Скид!ка", 1},
        {{"end", "type >"}, "<Скид!ка>", 9},
        {{"left", "left", "delete"}, "<Скид!к>", 7},
        {{"right", "return", "type два", "home", "type #"}, "<Скид!к>\n#два", 10},
        {{"end", "left", "left", "left", "left", "left", "delete"}, "<Скид!к>#два", 8},
        {{"home", "delete", "end", "delete"}, "Скид!к>#два", 11},
    };
    for (const auto& step : steps) {
        std::string pressed;
        for (const auto& key : step.keys) {
            pressed += " " + key;
            // What the window does with a key: the focused view takes it.
            auto* input = UIKeyInputFocused();
            ASSERT_EQ(input, dynamic_cast<UIKeyInput*>(web.get())) << pressed;
            if (key.rfind("type ", 0) == 0) ASSERT_TRUE(zdtest::typeText(key.substr(5)));
            else if (key == "left") input->moveCaret(UITextCaretMove::Left);
            else if (key == "right") input->moveCaret(UITextCaretMove::Right);
            else if (key == "home") input->moveCaret(UITextCaretMove::LineStart);
            else if (key == "end") input->moveCaret(UITextCaretMove::LineEnd);
            else if (key == "delete") input->deleteForward();
            else if (key == "return") input->returnKeyPressed();
        }
        SCOPED_TRACE(pressed);
        // The field's text, and where its selection starts and ends.
        const std::string shown = "(function(){var t=document.getElementById('text');"
                                  "return t.value+'|'+t.selectionStart+','+t.selectionEnd;})()";
        const std::string wanted = step.value + "|" + std::to_string(step.caret) + "," + std::to_string(step.caret);
        EXPECT_TRUE(waitFor([&] { return script(shown) == wanted; })) << script(shown) << " wanted " << wanted;
    }
}

// Text typed or pasted past the field's height leaves the caret in view: the field scrolls with it, as it does
// for Return and the caret keys. The field's lines are 20 points high and do not wrap for the pasted lines.
TEST_F(WebKitEngineTest, TypedAndPastedTextScrollTheFieldToItsCaret) {
    server.route("GET", "/lines", [](const zdtest::ReceivedRequest&) {
        return zdtest::Reply(200, "text/html",
                             "<!DOCTYPE html><html><body style='margin:0'><textarea id='text' style='box-sizing:content-box;"
                             "width:300px;height:100px;padding:0;border:0;font:16px/20px monospace;resize:none'>"
                             "</textarea></body></html>");
    });
    ASSERT_TRUE(open(server.baseURL() + "/lines"));
    std::string thirtyLines, paragraph;
    for (int i = 1; i <= 30; ++i) thirtyLines += "line " + std::to_string(i) + "\n";
    for (int i = 0; i < 52; ++i) paragraph += "Слово, ";  // 364 characters, wrapped over some 13 lines
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::string value;
        int caret;
    };
    const Case cases[] = {
        {"30 lines pasted at the start of the text, then a letter",
         [&] {
             ASSERT_TRUE(zdtest::pasteText(thirtyLines));
             ASSERT_TRUE(zdtest::typeText("x"));
         },
         thirtyLines + "xend", static_cast<int>(thirtyLines.size()) + 1},
        {"a paragraph typed without Return", [&] { ASSERT_TRUE(zdtest::typeText(paragraph)); }, paragraph, 364},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("(function(){var t=document.getElementById('text');t.value=" +
               std::string(c.caret == 364 ? "''" : "'end'") + ";t.scrollTop=0;})()");
        zdtest::tapPoint(window, windowPointOf("text"));
        ASSERT_TRUE(waitFor([&] { return web->isFirstResponder(); }));
        script("document.getElementById('text').setSelectionRange(0, 0)");
        c.edit();
        const std::string shown = "(function(){var t=document.getElementById('text');return t.value+'|'+t.selectionStart;})()";
        ASSERT_TRUE(waitFor([&] { return script(shown) == c.value + "|" + std::to_string(c.caret); })) << script(shown);
        // The caret's line: counted by its line breaks for the lines pasted, the field's last for the paragraph. The
        // caret is as high as the font, a little less than the line: the line shows but for a point or two.
        const std::string caretTop =
            c.caret == 364 ? "document.getElementById('text').scrollHeight-20"
                           : "20*document.getElementById('text').value.slice(0," + std::to_string(c.caret) + ").split('\\n').length-20";
        const std::string inView = "(function(){var t=document.getElementById('text'),y=" + caretTop +
                                   ";return y+2>=t.scrollTop&&y+18<=t.scrollTop+t.clientHeight;})()";
        EXPECT_TRUE(waitFor([&] { return script(inView) == "true"; }))
            << "the field shows from " << script("document.getElementById('text').scrollTop") << " to "
            << script("(function(){var t=document.getElementById('text');return t.scrollTop+t.clientHeight;})()")
            << ", the caret's line starts at " << script(caretTop);
    }
}

// Up and Down move a line in a page's text area; Select All, Copy and Cut take its text onto the general pasteboard
// (a cut deletes it, as an edit of the page), and a paste puts it back; a password field gives nothing away.
TEST_F(WebKitEngineTest, UpDownSelectAllCopyAndCutEditAPagesTextArea) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    script("document.body.insertAdjacentHTML('afterbegin', \"<input id='secret' type='password' value='пароль'>\")");
    auto tapField = [&](const std::string& id) {
        zdtest::tapPoint(window, windowPointOf(id));
        return waitFor([&] { return script("document.activeElement.id") == id; });
    };
    ASSERT_TRUE(tapField("text"));
    ASSERT_TRUE(waitFor([&] { return web->isFirstResponder(); }));
    auto pasteboard = UIPasteboard::generalPasteboard();
    pasteboard->setString(std::nullopt);
    // What the window does with the keys: the focused view takes them.
    auto press = [&](const std::string& key) {
        auto* input = UIKeyInputFocused();
        ASSERT_EQ(input, dynamic_cast<UIKeyInput*>(web.get())) << key;
        if (key.rfind("type ", 0) == 0) ASSERT_TRUE(zdtest::typeText(key.substr(5)));
        else if (key == "return") input->returnKeyPressed();
        else if (key == "up") input->moveCaret(UITextCaretMove::LineUp);
        else if (key == "down") input->moveCaret(UITextCaretMove::LineDown);
        else if (key == "ctrl+a") input->selectAll();
        else if (key == "ctrl+c") input->copy();
        else if (key == "ctrl+x") input->cut();
        else if (key == "ctrl+v") input->paste();
        else FAIL() << "no such key: " << key;
    };
    struct Step {
        std::vector<std::string> keys;
        std::string value;
        int start, end;                     // the field's selection (UTF-16)
        std::optional<std::string> copied;  // the pasteboard's text once the page has answered
    };
    const Step steps[] = {
        {{"type ab", "return", "type ab", "up", "type !"}, "ab!\nab", 3, 3, std::nullopt},
        {{"down", "type ?"}, "ab!\nab?", 7, 7, std::nullopt},
        {{"ctrl+a"}, "ab!\nab?", 0, 7, std::nullopt},
        {{"ctrl+c"}, "ab!\nab?", 0, 7, "ab!\nab?"},
        {{"ctrl+x"}, "", 0, 0, "ab!\nab?"},
        {{"ctrl+v", "ctrl+v"}, "ab!\nab?ab!\nab?", 14, 14, "ab!\nab?"},
    };
    for (const auto& step : steps) {
        std::string pressed;
        for (const auto& key : step.keys) {
            pressed += " " + key;
            const auto before = pasteboard->changeCount();
            press(key);
            // Until the page has answered (a paste after a cut takes the pasteboard as it is then).
            if (key == "ctrl+c" || key == "ctrl+x")
                ASSERT_TRUE(waitFor([&] { return pasteboard->changeCount() > before; })) << pressed;
        }
        SCOPED_TRACE(pressed);
        const std::string shown = "(function(){var t=document.getElementById('text');"
                                  "return t.value+'|'+t.selectionStart+','+t.selectionEnd;})()";
        const std::string wanted = step.value + "|" + std::to_string(step.start) + "," + std::to_string(step.end);
        EXPECT_TRUE(waitFor([&] { return script(shown) == wanted; })) << script(shown) << " wanted " << wanted;
        EXPECT_TRUE(waitFor([&] { return pasteboard->string() == step.copied; })) << pasteboard->string().value_or("(none)");
    }

    // The password field's Select All and Copy put nothing there: the text area's copy after them is the one
    // change, its answer coming after theirs.
    const auto changes = pasteboard->changeCount();
    ASSERT_TRUE(tapField("secret"));
    press("ctrl+a");
    press("ctrl+c");
    press("ctrl+x");
    ASSERT_TRUE(tapField("text"));
    press("ctrl+a");
    press("ctrl+c");
    EXPECT_TRUE(waitFor([&] { return pasteboard->changeCount() > changes; }));
    EXPECT_EQ(pasteboard->changeCount(), changes + 1);
    EXPECT_EQ(pasteboard->string(), "ab!\nab?ab!\nab?");
    EXPECT_EQ(script("document.getElementById('secret').value"), "пароль");

    // A selection past what a script may answer is neither copied nor cut: the log says so by its size. Lines of
    // 99 three-byte letters, 298 bytes of UTF-8 each, a line more than the answer may hold.
    const std::size_t lines = UIWebView::kMaximumScriptResultBytes / 298 + 1;
    script("void(document.getElementById('text').value = ('中'.repeat(99) + '\\n').repeat(" + std::to_string(lines) + "))");
    Log::clearCaptured();
    press("ctrl+a");
    press("ctrl+x");
    // A megabyte of text selected keeps the page busy a while on a loaded machine.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return Log::capturedContains(std::to_string(lines * 298) + " bytes"); }));
    EXPECT_EQ(script("document.getElementById('text').value.length"), std::to_string(lines * 100));
    EXPECT_EQ(pasteboard->string(), "ab!\nab?ab!\nab?");
}

// A page still busy when the finger lands handles the tap late, however late that is: the view takes the keyboard
// when the tap gives a field the focus, and gives it up when a tap elsewhere takes the focus away.
TEST_F(WebKitEngineTest, TheKeyboardFollowsAFocusThatATapChangesLate) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    struct Case {
        const char* tapped;
        bool editing;
    };
    const Case cases[] = {{"text", true}, {"title", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tapped);
        ASSERT_EQ(web->isFirstResponder(), !c.editing);
        // The page spends a second on the pointer's arrival before it takes the press.
        script("window.busyFor = 1000");
        zdtest::tapPoint(window, windowPointOf(c.tapped));
        EXPECT_TRUE(waitFor([&] { return web->isFirstResponder() == c.editing; }));
        EXPECT_EQ(web->isEditingPage(), c.editing);
    }
}

// Pages are asked for in the application's language, the page's own requests too, and a change of language
// reaches the next page.
TEST_F(WebKitEngineTest, PagesAreAskedForInTheApplicationsLanguage) {
    for (const char* language : {"ru", "uk", "en"}) {
        SCOPED_TRACE(language);
        UIKitLocalization::setLanguage(language);
        ASSERT_TRUE(open(server.baseURL() + "/form"));
        EXPECT_EQ(script("navigator.language"), language);
        const int ended = delegate->ended;
        script("document.getElementById('send').click()");
        ASSERT_TRUE(waitFor([&] { return delegate->ended > ended; }));
        // The page's load and the form's post of this round: the last of each.
        const auto received = server.received();
        for (const char* wanted : {"GET /form", "POST /sent"}) {
            SCOPED_TRACE(wanted);
            auto request = std::find_if(received.rbegin(), received.rend(),
                                        [&](const auto& r) { return r.method + " " + r.path == wanted; });
            ASSERT_NE(request, received.rend());
            EXPECT_EQ(request->header("Accept-Language").value_or("(none)"), language);
        }
    }
}

TEST_F(WebKitEngineTest, DraggingScrollsThePage) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    EXPECT_EQ(script("window.scrollY"), "0");
    zdtest::drag(web, CGPointMake(0, -200));
    ASSERT_TRUE(waitFor([&] { return script("window.scrollY") != "0"; }));
    EXPECT_NEAR(std::atof(script("window.scrollY").c_str()), 200, 20);
}

TEST_F(WebKitEngineTest, PageNavigationsAreTheDelegatesAndOnlyWebPagesLoad) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    delegate->allowPageNavigations = false;
    delegate->calls.clear();
    zdtest::tapPoint(window, windowPointOf("away"));
    ASSERT_TRUE(waitFor([&] { return !delegate->calls.empty(); }));
    EXPECT_EQ(delegate->calls, std::vector<std::string>({"should GET /elsewhere"}));
    EXPECT_EQ(delegate->types.back(), UIWebViewNavigationType::LinkClicked);
    // A link to a file is not even put to the delegate; the page stays.
    zdtest::tapPoint(window, windowPointOf("file"));
    zdtest::runMainUntil([] { return false; }, 1);
    EXPECT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
    EXPECT_EQ(script("location.pathname"), "/form");

    EXPECT_FALSE(open("file:///etc/hostname"));
    EXPECT_EQ(web->loads().back().error->code, NSURLErrorUnsupportedURL);
}

TEST_F(WebKitEngineTest, ServerTrustAndIdentityComeFromTheHandler) {
    struct Case {
        const char* name;
        std::string certificate;  // the server's
        bool handler;
        long error;  // 0: the page loads
    };
    const Case cases[] = {
        // First: the certificate accepted below stays accepted for its host in this process. Without a
        // handler the client identity the server asks for is refused.
        {"no handler", "server", false, NSURLErrorUserCancelledAuthentication},
        {"a certificate of another authority", "other-server", true, NSURLErrorServerCertificateUntrusted},
        {"pinned to the development CA", "server", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zdtest::TestHTTPSServer::Options options;
        options.certificate = c.certificate;
        zdtest::TestHTTPSServer other(options);
        other.route("GET", "/form", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", kFormPage); });
        other.start();
        auto view = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
        auto shown = zdtest::showInWindow(view, true);
        auto recorder = std::make_shared<WebDelegate>();
        view->setDelegate(recorder);
        auto answers = std::make_shared<zdtest::RecordingDelegate>();
        if (c.handler) view->setAuthenticationChallengeHandler([answers](NSURLAuthenticationChallenge& ch) { answers->answerAsPinned(ch); });
        view->loadRequest(NSURLRequest(NSURL::URLWithString(other.baseURL() + "/form")));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return recorder->ended > 0; }));
        if (c.error) {
            EXPECT_EQ(recorder->calls.back(), "fail " + std::to_string(c.error));
            EXPECT_EQ(other.count("/form"), 0u);
        } else {
            EXPECT_EQ(recorder->calls.back(), "finish /form");
            EXPECT_EQ(other.count("/form"), 1u);
        }
    }
}

TEST_F(WebKitEngineTest, HeaderFieldsGoOnlyWithThePagesOwnRequestsToItsHttpsOrigin) {
    const std::string port = std::to_string(server.port());
    const char* kHeader = "X-Test-Token";
    server.route("GET", "/fields", [](const zdtest::ReceivedRequest&) {
        return zdtest::Reply(200, "text/html",
                             "<!DOCTYPE html><html><body><img src='/pixel.png'><form method='post' action='/sent'>"
                             "<input name='text' value='hi'><button id='send' type='submit'>Send</button></form></body></html>");
    });
    server.route("GET", "/pixel.png", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(404, "text/plain"); });
    server.route("GET", "/landed", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", "<p>landed</p>"); });
    server.route("GET", "/away", [port](const zdtest::ReceivedRequest&) {
        return zdtest::Reply(302, "text/html", "", {{"Location", "https://localhost:" + port + "/landed"}});
    });
    zdtest::TestHTTPSServer otherPort;
    otherPort.route("GET", "/landed", [](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", "<p>landed</p>"); });
    otherPort.start();
    zdtest::RawHTTPServer plain;
    plain.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\nConnection: close\r\n\r\n<p>landed</p>");
    // The engine takes the development certificate for a host only from a load of the view's own.
    ASSERT_TRUE(open("https://localhost:" + port + "/landed"));

    // The header the last request for the path carried once it has come ("-" for none); "?" if none came.
    auto seen = [&](const zdtest::TestHTTPSServer& at, const std::string& path, std::size_t before) -> std::string {
        if (!waitFor([&] { return at.count(path) > before; })) return "?";
        const auto received = at.received();
        for (auto r = received.rbegin(); r != received.rend(); ++r)
            if (r->path == path) return r->header(kHeader).value_or("-");
        return "?";
    };
    struct Case {
        const char* name;
        std::string script;  // run on the page loaded with the header
        const zdtest::TestHTTPSServer* at;  // null: the plain http server
        std::string path;
        std::string header;
        std::string firstOnOrigin = {};  // a request on the way, on the page's origin: with the header
    };
    const Case cases[] = {
        {"a form posted to the page's origin", "document.getElementById('send').click()", &server, "/sent", "secret"},
        {"a link to another host name of the same server", "location.href='https://localhost:" + port + "/landed'",
         &server, "/landed", "-"},
        {"a link to another port", "location.href='" + otherPort.baseURL() + "/landed'", &otherPort, "/landed", "-"},
        {"a link over plain http", "location.href='" + plain.baseURL() + "/landed'", nullptr, "/landed", "-"},
        {"a redirect that leaves the origin", "location.href='/away'", &server, "/landed", "-", "/away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t pages = server.count("/fields"), images = server.count("/pixel.png");
        const std::size_t onOrigin = c.firstOnOrigin.empty() ? 0 : server.count(c.firstOnOrigin);
        NSURLRequest request(NSURL::URLWithString(server.baseURL() + "/fields"));
        request.setValue(std::string("secret"), kHeader);
        int before = delegate->ended;
        web->loadRequest(request);
        ASSERT_TRUE(waitFor([&] { return delegate->ended > before; }));
        ASSERT_FALSE(web->loads().back().error);
        EXPECT_EQ(seen(server, "/fields", pages), "secret");
        // The page's own picture comes from its origin, with the header.
        EXPECT_EQ(seen(server, "/pixel.png", images), "secret");

        const std::size_t landed = c.at ? c.at->count(c.path) : plain.requests().size();
        before = delegate->ended;
        script(c.script);
        EXPECT_TRUE(waitFor([&] { return delegate->ended > before; }));
        if (c.at) {
            EXPECT_EQ(seen(*c.at, c.path, landed), c.header);
        } else {
            ASSERT_TRUE(waitFor([&] { return plain.requests().size() > landed; }));
            const std::string bytes = plain.requests().back();
            EXPECT_NE(bytes.find("GET /landed"), std::string::npos);
            EXPECT_EQ(bytes.find("secret"), std::string::npos) << bytes;
        }
        if (!c.firstOnOrigin.empty()) {
            EXPECT_EQ(seen(server, c.firstOnOrigin, onOrigin), "secret");
        }
    }
}

// Judged by order, not by the machine's pace: a page whose server stalls and a page that goes on making progress
// load side by side with the same time-out; the progressing one keeps coming a script at a time (each answered at
// once with the next) until the stalled one has failed, and only then gets its last. The stalled one fails as
// timed out, not before its time-out; the other, which took longer in all, finishes.
TEST_F(WebKitEngineTest, ALoadFailsAsTimedOutOnlyWhenItStopsMakingProgress) {
    // A page whose server sends its head and then nothing more.
    server.route("GET", "/stalls", [](const zdtest::ReceivedRequest&) {
        zdtest::Reply reply(200, "text/html", "<p>never shown</p>");
        reply.stallSeconds = 120;
        return reply;
    });
    auto stalledHasFailed = std::make_shared<std::atomic<bool>>(false);
    server.route("GET", "/steps", [](const zdtest::ReceivedRequest&) {
        return zdtest::Reply(200, "text/html", "<p id='done'>steps</p><script src='/step.js?n=1'></script>");
    });
    server.route("GET", "/step.js", [stalledHasFailed](const zdtest::ReceivedRequest& r) {
        if (*stalledHasFailed) return zdtest::Reply(200, "application/javascript", "document.getElementById('done').textContent='all steps';");
        // A pause far shorter than the time-out, so that the steps do not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int next = std::atoi(r.params.find("n")->second.c_str()) + 1;
        return zdtest::Reply(200, "application/javascript",
                             "document.write(\"<script src='/step.js?n=" + std::to_string(next) + "'><\\/script>\");");
    });
    // The engine's page processes are running and the server's certificate was taken (the first page, which
    // starts them, may take longer than this test's time-out before it even asks the server).
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    auto other = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    auto otherWindow = zdtest::showInWindow(other, true);
    auto otherDelegate = std::make_shared<WebDelegate>();
    other->setDelegate(otherDelegate);
    other->setAuthenticationChallengeHandler([pinned = pinned](NSURLAuthenticationChallenge& c) { pinned->answerAsPinned(c); });

    constexpr double kTimeout = 5;
    NSURLRequest stalls(NSURL::URLWithString(server.baseURL() + "/stalls")), steps(NSURL::URLWithString(server.baseURL() + "/steps"));
    stalls.setTimeoutInterval(kTimeout);
    steps.setTimeoutInterval(kTimeout);
    const int before = delegate->ended;
    const auto started = std::chrono::steady_clock::now();
    web->loadRequest(stalls);
    other->loadRequest(steps);
    auto secondsSoFar = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    ASSERT_TRUE(waitFor([&] { return delegate->ended > before || otherDelegate->ended > 0; }));
    ASSERT_EQ(otherDelegate->ended, 0) << "the page making progress ended first: " << otherDelegate->calls.back();
    const double stalledFor = secondsSoFar();
    *stalledHasFailed = true;
    EXPECT_EQ(delegate->calls.back(), "fail " + std::to_string(NSURLErrorTimedOut));
    EXPECT_GE(stalledFor, kTimeout);
    EXPECT_FALSE(web->isLoading());

    ASSERT_TRUE(waitFor([&] { return otherDelegate->ended > 0; }));
    EXPECT_EQ(otherDelegate->calls.back(), "finish /steps");
    EXPECT_GE(secondsSoFar(), kTimeout);
    EXPECT_GT(server.count("/step.js"), 1u);
    EXPECT_EQ(other->stringByEvaluatingJavaScriptFromString("document.getElementById('done').textContent"), "all steps");
}

// A page whose process starts slowly (as on a busy machine: here every page process waits at its start until the
// test lets it go on) still loads: its load is asked of the engine only once the process has started, so that its
// time-out counts from there. Asked at once, the load failed as timed out when the start took longer than its
// time-out; and with the engine's preconnect given up after ten seconds, and the connection the load waited on
// cancelled with it, as cancelled. The processes are held for 12 s after the load was asked for, longer than the
// preconnect lasts; that the load was asked only after the process started is judged by order.
class SlowPageProcessTest : public WebKitEngineTest {
protected:
    void SetUp() override {
        // Set before the engine starts its processes (and any other thread reads the environment).
        gate = zdtest::makeTempFolder("gate") + "/open";
        ::setenv("ZD_TEST_PAGE_PROCESS_GATE", gate.c_str(), 1);
        ::setenv("LD_PRELOAD", ZD_SLOW_PAGE_PROCESS_LIBRARY, 1);
        Log::setLevel(LogLevel::Verbose);
        WebKitEngineTest::SetUp();
    }
    std::string gate;
};

TEST_F(SlowPageProcessTest, APageWhoseProcessStartsSlowlyStillLoads) {
    constexpr double kHeld = 12;
    const std::string asked = "the load that waited for it goes now";
    web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/form")));
    // At least that long: a busy machine only makes the hold longer.
    zdtest::runMainUntil([] { return false; }, kHeld);
    EXPECT_EQ(delegate->ended, 0) << "the load ended while its page's process was held: "
                                  << (delegate->calls.empty() ? "" : delegate->calls.back());
    EXPECT_FALSE(Log::capturedContains(asked)) << "the load was asked of the engine before its process started";
    std::ofstream(gate).put('\n');
    // Only so that a load that never ends does not hold the test until the case's own time-out.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->ended > 0; }));
    EXPECT_EQ(delegate->calls.back(), "finish /form");
    EXPECT_EQ(server.count("/form"), 1u);
    EXPECT_TRUE(Log::capturedContains(asked));
}

// A load that another one supersedes while its page is still coming is not a failure: the delegate hears only of
// the load that replaced it. The engine reports the superseded load as its own cancellation, as the connection's,
// or as interrupted while its navigation was decided, or not at all.
TEST_F(WebKitEngineTest, ALoadSupersededWhileItsPageComesIsNoFailure) {
    server.route("GET", "/stalls", [](const zdtest::ReceivedRequest&) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return zdtest::Reply(200, "text/html", "<p>never shown</p>");
    });
    // The page processes run and the server's certificate was taken.
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    // Which of those comes differs from one round to the next.
    for (std::size_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        delegate->calls.clear();
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/stalls")));
        ASSERT_TRUE(waitFor([&] { return server.count("/stalls") >= round; }));
        ASSERT_TRUE(open(server.baseURL() + "/form"));
        zdtest::runMainUntil([] { return false; }, 0.3);  // a late report of the superseded load would come now
        for (const auto& call : delegate->calls) EXPECT_EQ(call.rfind("fail", 0), std::string::npos) << call;
        EXPECT_EQ(delegate->calls.back(), "finish /form");
    }
}

// The page being replaced may still arrive and be committed after the new load was asked for and before that
// load starts: its commit and its end belong to it, not to the new load, which alone is reported. The old page's
// answer is let go at a range of moments around the new load's start, so that some of them fall in between.
TEST_F(WebKitEngineTest, APageArrivingJustAfterANewLoadWasAskedForIsNoFailure) {
    // The n-th request for the old page is answered once the test has let n of them go. Shared with the
    // server's threads, which may take up an answer late; every one is let go when the test ends.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0, released = 0;
    };
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/arrives", [gate](const zdtest::ReceivedRequest&) {
        std::unique_lock lock(gate->mutex);
        const int mine = ++gate->arrived;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released >= mine; });
        return zdtest::Reply(200, "text/html", "<p>replaced</p>");
    });
    auto letGo = [gate](int upTo) {
        {
            std::lock_guard lock(gate->mutex);
            gate->released = upTo;
        }
        gate->changed.notify_all();
    };
    struct LetAllGo {
        std::function<void()> release;
        ~LetAllGo() { release(); }
    } atEnd{[letGo] { letGo(std::numeric_limits<int>::max()); }};

    ASSERT_TRUE(open(server.baseURL() + "/form"));
    int round = 0;
    for (int delayUs = 0; delayUs <= 12000; delayUs += 500) {
        SCOPED_TRACE("the new load asked for " + std::to_string(delayUs) + " us after the old page was let go");
        ++round;
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/arrives")));
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(gate->mutex);
            return gate->arrived >= round;
        }));
        const int before = delegate->ended;
        letGo(round);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/form")));
        ASSERT_TRUE(waitFor([&] { return delegate->ended > before; }));
        zdtest::runMainUntil([] { return false; }, 0.3);  // a late report of the replaced load would come now
        // The calls of every round so far: a report later still shows in a later round.
        for (const auto& call : delegate->calls) EXPECT_EQ(call.rfind("fail", 0), std::string::npos) << call;
        EXPECT_EQ(delegate->calls.back(), "finish /form");
        ASSERT_FALSE(web->loads().empty());
        const auto& body = web->loads().back().body;
        EXPECT_EQ(std::string(body.begin(), body.end()), kFormPage);  // not the replaced page's
        EXPECT_EQ(script("document.getElementById('title').textContent"), "Feedback");
    }
}

// The engine's page processes: its descendants that run web pages.
int pageProcesses() {
    int count = 0;
    std::vector<pid_t> pending{getpid()};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (pid_t child : zdtest::childProcesses(parent)) {
            if (zdtest::processName(child).rfind("WebKitWebProces", 0) == 0) ++count;
            pending.push_back(child);
        }
    }
    return count;
}

// A new screen with a web page finds a page process started ahead of it, and each page keeps a process of its
// own: one more process than there are pages while the engine runs.
TEST_F(WebKitEngineTest, ANewViewFindsItsPageProcessStartedAndEachPageHasItsOwn) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    auto processesBecome = [&](int count) { return zdtest::runMainUntil([&] { return pageProcesses() == count; }); };
    EXPECT_TRUE(processesBecome(2)) << pageProcesses();  // the page's and the next one's

    auto next = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 480));
    auto nextWindow = zdtest::showInWindow(next, true);
    auto nextDelegate = std::make_shared<WebDelegate>();
    next->setDelegate(nextDelegate);
    next->setAuthenticationChallengeHandler([pinned = pinned](NSURLAuthenticationChallenge& c) { pinned->answerAsPinned(c); });
    next->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/form")));
    ASSERT_TRUE(waitFor([&] { return nextDelegate->ended > 0; }));
    EXPECT_EQ(nextDelegate->calls.back(), "finish /form");
    EXPECT_TRUE(processesBecome(3)) << pageProcesses();  // two pages and the next one's

    // The first screen goes, and its page's process with it.
    web.reset();
    window.reset();
    web = next;
    window = nextWindow;
    EXPECT_TRUE(processesBecome(2)) << pageProcesses();
}

// A large page that reloads itself: the application keeps no more than about one copy of it, however often it
// comes again. Judged by the loads, however long they take: the process's heap is taken as loads start (the view
// then holds no page: a load that starts lets go of the bodies before it), in a view so small that its pictures
// hardly count, and over the three loads after the first, a view that kept each body would grow by three pages.
TEST_F(WebKitEngineTest, APageThatReloadsItselfDoesNotPileUpInMemory) {
    const std::size_t pageBytes = 256 << 10;
    const std::string page = "<!DOCTYPE html><html><head><meta http-equiv='refresh' content='1'></head><body>"
                             "<p>Offers</p><!--" + std::string(pageBytes, 'x') + "--></body></html>";
    server.route("GET", "/refreshing", [page](const zdtest::ReceivedRequest&) { return zdtest::Reply(200, "text/html", page); });
    constexpr std::size_t kMeasuredFrom = 2, kLoads = 5;
    std::vector<std::size_t> heapAtStart;
    delegate->started = [&] {
        heapAtStart.push_back(zdtest::liveHeapBytes());
        if (heapAtStart.size() >= kLoads) delegate->refuseAll = true;  // no load after this one
    };
    web->setFrame(CGRectMake(0, 0, 64, 48));
    web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/refreshing")));
    // The bound only keeps a page that stops reloading from holding the test until the case's own time-out.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return heapAtStart.size() >= kLoads; }))
        << heapAtStart.size() << " loads started, " << server.count("/refreshing") << " requested; the last: "
        << (delegate->calls.empty() ? "" : delegate->calls.back());
    const long long grown =
        static_cast<long long>(heapAtStart[kLoads - 1]) - static_cast<long long>(heapAtStart[kMeasuredFrom - 1]);
    EXPECT_LT(grown, static_cast<long long>(3 * pageBytes / 2))
        << "grew by " << grown / 1024 << " KiB over " << kLoads - kMeasuredFrom << " loads of a " << pageBytes / 1024
        << " KiB page";
}

// The page's process may take 160 MiB here.
class PageMemoryLimitTest : public WebKitEngineTest {
protected:
    void SetUp() override {
        ::setenv("ZENDAROX_WEBVIEW_MEMORY_MIB", "160", 1);
        WebKitEngineTest::SetUp();
    }
};

// A page that loads and then takes memory (up to 512 MiB, so that a page without a limit ends the test and not
// the machine) has its process ended past the limit: the view reports the page as failed, and the next page loads.
TEST_F(PageMemoryLimitTest, APageThatTakesMoreThanItsLimitEndsAsAFailedPage) {
    server.route("GET", "/growing", [](const zdtest::ReceivedRequest&) {
        return zdtest::Reply(200, "text/html",
                             "<!DOCTYPE html><html><body><p>Offers</p><script>var kept=[];function grow(){"
                             "if(kept.length<32)kept.push(new Uint8Array(16<<20).fill(1));setTimeout(grow,50);}"
                             "grow();</script></body></html>");
    });
    ASSERT_TRUE(open(server.baseURL() + "/growing"));
    const int loaded = delegate->ended;
    ASSERT_TRUE(zdtest::runMainUntil([&] { return delegate->ended > loaded; })) << delegate->calls.back();
    EXPECT_EQ(delegate->calls.back(), "fail " + std::to_string(NSURLErrorUnknown));
    EXPECT_TRUE(open(server.baseURL() + "/form"));
    EXPECT_EQ(script("document.getElementById('title').textContent"), "Feedback");
}

TEST_F(WebKitEngineTest, TheEnginesFilesStayInTheSandbox) {
    ASSERT_TRUE(open(server.baseURL() + "/form"));
    const std::string caches = NSFileManager::defaultManager().cachesDirectory() + "/WebKit";
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value).rfind(caches, 0), 0u) << name << " = " << value;
    }
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(caches + "/data"));
}

}  // namespace
