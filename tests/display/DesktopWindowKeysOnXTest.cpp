// Shortcuts in the desktop window, pressed on a real (virtual) X server's keyboard under a Latin and a Cyrillic
// layout: Ctrl with the V, A, X and C keys pastes the desktop's clipboard, selects all, cuts and copies onto that
// clipboard by the keys' places, and a letter's key pressed with Ctrl, the left Alt or Super types nothing, in
// the application's own field and in a web page's alike. Under a Cyrillic layout X sends the letter of the key
// (the V key's "м") as text for a press with Ctrl, where a Latin layout sends a control character; with Alt or
// Super it sends the letter under any layout.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "ClipboardReader.h"
#include "NetTestSupport.h"
#include "TestServers.h"
#include "XKeyboard.h"
#include "display/DesktopWindow.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "testing/XvfbTest.h"
#include "uikit/UITextField.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"
#include "webkit/WebKitWebViewEngine.h"

namespace {

// X's key codes of the keys (on the server's evdev keyboard), whatever letters the layout gives them.
constexpr const char* kKeyV = "55";
constexpr const char* kKeyA = "38";
constexpr const char* kKeyC = "54";
constexpr const char* kKeyX = "53";

struct Layout {
    const char* name;
    // The letter of the A key: typed last, after the shortcuts, so that everything before it has arrived.
    const char* letterA;
};

class DesktopWindowKeysOnXTest : public zdtest::XvfbTest, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(xprobe::runProgram({"setxkbmap", "-display", xvfb.display(), GetParam().name}), 0) << "setxkbmap failed";
        std::string reason;
        ASSERT_TRUE(webkit::installWebViewEngine(&reason)) << reason;
        server.route("GET", "/form", [](const zdtest::ReceivedRequest&) {
            return zdtest::Reply(200, "text/html",
                                 "<!DOCTYPE html><html><body style='margin:0'><textarea id='text' "
                                 "style='width:300px;height:80px'></textarea></body></html>");
        });
        server.start();

        DesktopWindow::Options options;
        options.title = kTitle;
        options.scale = 1;
        std::string why;
        desktop = DesktopWindow::open(options, &why);
        ASSERT_TRUE(desktop) << why;
        auto root = std::make_shared<UIView>();
        field = std::make_shared<UITextField>(CGRectMake(20, 60, 335, 44));
        web = std::make_shared<UIWebView>(CGRectMake(0, 140, 375, 300));
        web->setAuthenticationChallengeHandler([pinned = pinned](NSURLAuthenticationChallenge& c) { pinned->answerAsPinned(c); });
        root->addSubview(field);
        root->addSubview(web);
        window = zdtest::showInWindow(root);
        web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/form")));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !web->isLoading() && web->usesEngine(); }));
        ASSERT_FALSE(web->loads().back().error) << web->loads().back().error->description();
    }
    void TearDown() override {
        window.reset();
        web.reset();
        desktop.reset();
        webkit::stopWebViewEngine();
        XvfbTest::TearDown();
    }

    std::string pageText() { return web->stringByEvaluatingJavaScriptFromString("document.getElementById('text').value"); }

    // Presses the keys on the server's keyboard, in the window, as a person does (xdotool's key names, or X's
    // key codes).
    void press(const std::vector<std::string>& keys) { ASSERT_TRUE(xprobe::pressKeys(kTitle, keys)) << "xdotool failed"; }

    static constexpr const char* kTitle = "Keys on X";
    zdtest::TestHTTPSServer server;
    std::shared_ptr<zdtest::RecordingDelegate> pinned = std::make_shared<zdtest::RecordingDelegate>();
    std::unique_ptr<DesktopWindow> desktop;
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIWebView> web;
    std::shared_ptr<UIWindow> window;
};

// "123" on the desktop's clipboard, put there by another program. Ctrl+V pastes it; Ctrl+A and Ctrl+X cut it
// onto the desktop's clipboard; Ctrl+V twice pastes it back; Ctrl+A and Ctrl+C copy all; End; the A key with
// the left Alt and with Super; the A key alone. The field holds what was pasted and the letter typed last,
// nothing else, and another program reads what was copied from the desktop's clipboard.
TEST_P(DesktopWindowKeysOnXTest, ShortcutsEditThroughTheDesktopsClipboardAndTypeNothingUnderAnyLayout) {
    const std::string wanted = std::string("123123") + GetParam().letterA;
    auto ctrl = [](const char* key) { return std::string("ctrl+") + key; };
    const std::vector<std::string> keys{ctrl(kKeyV), ctrl(kKeyA), ctrl(kKeyX), ctrl(kKeyV), ctrl(kKeyV),
                                        ctrl(kKeyA), ctrl(kKeyC), "End",       std::string("alt+") + kKeyA,
                                        std::string("super+") + kKeyA,           kKeyA};
    struct Target {
        const char* name;
        std::function<::testing::AssertionResult()> focus;
        std::function<std::string()> text;
    };
    const Target targets[] = {
        {"the application's own field",
         [&] {
             return field->becomeFirstResponder() ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << "the field takes no keyboard";
         },
         [&] { return field->text(); }},
        {"the web page's field",
         [&] {
             const CGPoint inPage = CGPointMake(150, 40);
             zdtest::tapPoint(window, web->convertPointToView(inPage, nullptr));
             if (zdtest::runMainUntil([&] { return web->isFirstResponder(); })) return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure() << "the page's field takes no keyboard";
         },
         [&] { return pageText(); }},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        // Each field starts from the other program's text.
        xprobe::ClipboardOwner clipboard(xvfb.display(), std::string("123"));
        ASSERT_TRUE(clipboard.started());
        ASSERT_TRUE(target.focus());
        // The window turns SDL's text input on for the field, as it does long before a person types.
        desktop->processEvents();
        press(keys);
        // Until the letter typed last has come: every key before it has been handled by then.
        const std::string letter = GetParam().letterA;
        std::string text;
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] {
                // The page's answers keep the main queue busy, and the loop reads the window's events only when
                // that queue is empty.
                desktop->processEvents();
                text = target.text();
                return text.size() >= letter.size() && text.compare(text.size() - letter.size(), letter.size(), letter) == 0;
            }))
            << text;
        EXPECT_EQ(text, wanted);
        EXPECT_GE(clipboard.answered(), 1u);
        // Read by another program while the window's loop runs: the window holds the clipboard by now, or does
        // once the page's answer to Ctrl+C has come.
        std::optional<std::string> copied;
        EXPECT_TRUE(zdtest::runMainUntil(
            [&] {
                auto reading = std::async(std::launch::async, [&] { return xprobe::clipboardText(xvfb.display(), 5); });
                while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) desktop->processEvents();
                copied = reading.get();
                return copied == std::optional<std::string>("123123");
            }))
            << copied.value_or("(no text)");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DesktopWindowKeysOnXTest,
                         ::testing::Values(Layout{"us", "a"}, Layout{"ru", "ф"}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
