// Editing as on a desktop: after every edit and caret key the caret is in sight, in a text view that scrolls
// and in the scroll views around a field or a text view that grows; Up and Down move a line in text of several
// lines; Select All, Copy and Cut go through the general pasteboard, and a selection shows under the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PixelBox.h"
#include "foundation/UTF16.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

// Ranges in failures as {location, length} (TextInputTest.cpp).
void PrintTo(const NSRange& r, std::ostream* os);

namespace {

// Whether the caret (in the view's coordinates) lies inside what shows of the view: within its own shown part
// when it scrolls, within every scroll view's around it (its bounds less its content insets) and the window.
::testing::AssertionResult caretInSight(const UIView& view, std::optional<CGRect> caret) {
    if (!caret) return ::testing::AssertionFailure() << "no caret";
    const CGRect inWindow = view.convertRectToView(*caret, nullptr);
    for (const UIView* v = &view; v; v = v->superviewPointer()) {
        auto* scrollView = dynamic_cast<const UIScrollView*>(v);
        if (!scrollView && v->superviewPointer()) continue;
        const CGRect shown = v->convertRectToView(
            scrollView ? UIEdgeInsetsInsetRect(v->bounds(), scrollView->contentInset()) : v->bounds(), nullptr);
        // Half a point for rounding.
        if (!CGRectContainsRect(CGRectInset(shown, -0.5f, -0.5f), inWindow))
            return ::testing::AssertionFailure()
                   << "the caret at y " << inWindow.origin.y << " to " << CGRectGetMaxY(inWindow) << " lies outside what "
                   << (v == &view ? "the view" : "a view around it") << " shows, y " << shown.origin.y << " to "
                   << CGRectGetMaxY(shown);
    }
    return ::testing::AssertionSuccess();
}

std::optional<CGRect> caretOf(const UIView& view) {
    if (auto* textView = dynamic_cast<const UITextView*>(&view)) return textView->caretRect();
    if (auto* field = dynamic_cast<const UITextField*>(&view)) return field->caretRect();
    return std::nullopt;
}

// A key on the first responder: "type TEXT", "paste TEXT", a caret key, "backspace".
void pressKey(const std::string& key) {
    auto* input = UIKeyInputFocused();
    ASSERT_TRUE(input) << key;
    if (key.rfind("type ", 0) == 0) ASSERT_TRUE(zdtest::typeText(key.substr(5)));
    else if (key.rfind("paste ", 0) == 0) ASSERT_TRUE(zdtest::pasteText(key.substr(6)));
    else if (key == "backspace") input->deleteBackward();
    else if (key == "up") input->moveCaret(UITextCaretMove::LineUp);
    else if (key == "down") input->moveCaret(UITextCaretMove::LineDown);
    else if (key == "ctrl+home") input->moveCaret(UITextCaretMove::TextStart);
    else if (key == "ctrl+end") input->moveCaret(UITextCaretMove::TextEnd);
    else if (key == "ctrl+a") input->selectAll();
    else if (key == "ctrl+c") input->copy();
    else if (key == "ctrl+x") input->cut();
    else FAIL() << "no such key: " << key;
}

std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Строка " + std::to_string(i) + "\n";
    return text;
}

// A text view that grows with its text (no scrolling of its own) inside a scroll view, as a list's row does.
struct Growing : UITextViewDelegate {
    std::weak_ptr<UIScrollView> outer;
    void textViewDidChange(UITextView& view) override {
        const CGRect f = view.frame();
        view.setFrame(CGRectMake(f.origin.x, f.origin.y, f.size.width, view.sizeThatFits({f.size.width, 0}).height));
        if (auto scrollView = outer.lock())
            scrollView->setContentSize({scrollView->bounds().size.width, CGRectGetMaxY(view.frame()) + 20});
    }
};

TEST(CaretInSight, AfterEveryEditAndCaretKeyTheCaretIsInsideWhatShows) {
    auto clock = zdtest::installManualClock();
    std::string paragraph;
    for (int i = 0; i < 52; ++i) paragraph += "Слово, ";  // 364 characters
    const std::vector<std::string> steps{"paste " + lines(30), "type x", "ctrl+home", "ctrl+end",   "backspace",
                                         "type " + paragraph,  "up",     "up",        "ctrl+home", "down"};
    struct Case {
        const char* name;
        // Builds the views in the root and answers the one that takes the text.
        std::function<std::shared_ptr<UIView>(UIView& root, std::shared_ptr<Growing>& delegate)> make;
    };
    auto grown = [](UIEdgeInsets insets) {
        return [insets](UIView& root, std::shared_ptr<Growing>& delegate) -> std::shared_ptr<UIView> {
            auto outer = std::make_shared<UIScrollView>(CGRectMake(0, 64, 375, 500));
            outer->setContentInset(insets);
            auto notes = std::make_shared<UITextView>(CGRectMake(20, 300, 335, 40));
            notes->setScrollEnabled(false);
            outer->setContentSize({375, 360});
            outer->addSubview(notes);
            root.addSubview(outer);
            delegate = std::make_shared<Growing>();
            delegate->outer = outer;
            notes->setDelegate(delegate);
            return notes;
        };
    };
    const Case cases[] = {
        {"a text view that scrolls",
         [](UIView& root, std::shared_ptr<Growing>&) -> std::shared_ptr<UIView> {
             auto notes = std::make_shared<UITextView>(CGRectMake(20, 100, 300, 100));
             root.addSubview(notes);
             return notes;
         }},
        {"a text view growing in a scroll view", grown({})},
        {"a text view growing in a scroll view under bars and over the keyboard", grown({64, 0, 216, 0})},
        {"a field below what its scroll view shows",
         [](UIView& root, std::shared_ptr<Growing>&) -> std::shared_ptr<UIView> {
             auto outer = std::make_shared<UIScrollView>(CGRectMake(0, 64, 375, 300));
             outer->setContentSize({375, 900});
             auto field = std::make_shared<UITextField>(CGRectMake(20, 700, 335, 30));
             outer->addSubview(field);
             root.addSubview(outer);
             return field;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<UIView>();
        std::shared_ptr<Growing> delegate;
        auto view = c.make(*root, delegate);
        auto window = zdtest::showInWindow(root);
        const bool field = dynamic_cast<UITextField*>(view.get()) != nullptr;
        if (auto* notes = dynamic_cast<UITextView*>(view.get())) notes->setText("конец");
        ASSERT_TRUE(view->becomeFirstResponder());
        // The caret at the text's start.
        dynamic_cast<UIKeyInput*>(view.get())->setSelectedRange({0, 0});
        for (const auto& step : steps) {
            // A field takes no line breaks: its steps are the typing ones.
            if (field && step.rfind("type ", 0) != 0 && step != "backspace") continue;
            SCOPED_TRACE(step.substr(0, 20));
            pressKey(step);
            // As the window draws it.
            zdtest::layout(root);
            EXPECT_TRUE(caretInSight(*view, caretOf(*view)));
        }
        window.reset();
    }
}

// ---- Up and Down

TEST(UpAndDown, MoveTheCaretALineKeepingItsPlaceAcrossAndGoToTheEndsPastTheFirstAndLastLines) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 100, 300, 200));
    auto field = std::make_shared<UITextField>(CGRectMake(20, 400, 300, 30));
    root->addSubview(notes);
    root->addSubview(field);
    auto window = zdtest::showInWindow(root);
    // Three paragraphs, the middle one short; the first and the last start alike.
    const std::string first = "Скидка по средам", second = "Ски", third = "Скидка действует до конца года";
    const std::string text = first + "\n" + second + "\n" + third;
    const NSUInteger secondStart = UTF16::length(first) + 1, thirdStart = secondStart + UTF16::length(second) + 1;
    struct Case {
        const char* name;
        NSRange from;
        std::vector<std::string> keys;
        NSUInteger to;
        // What the text reads before the caret, after the keys.
        std::string before = "";
    };
    const Case cases[] = {
        {"Up from the third line's sixth letter goes to the first line's sixth", {thirdStart + 6, 0}, {"up", "up"}, 6},
        {"on the way it stops at the short line's end", {thirdStart + 6, 0}, {"up"}, thirdStart - 1},
        {"Down goes back to the same place", {6, 0}, {"down", "down"}, thirdStart + 6},
        {"Up on the first line goes to the text's start", {4, 0}, {"up"}, 0},
        {"Down on the last line goes to the text's end", {thirdStart + 2, 0}, {"down"}, UTF16::length(text)},
        {"Down goes from a selection's end", {6, secondStart + 2 - 6}, {"down"}, thirdStart + 2},
        {"the next letter lands where Up went", {thirdStart + 2, 0}, {"up", "type !"}, secondStart + 3, "Ск!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes->setText(text);
        ASSERT_TRUE(notes->becomeFirstResponder());
        notes->setSelectedRange(c.from);
        zdtest::layout(root);
        for (const auto& key : c.keys) pressKey(key);
        EXPECT_EQ(notes->selectedRange(), NSMakeRange(c.to, 0));
        if (!c.before.empty()) {
            const std::u16string before = UTF16::fromUTF8(c.before), shown = UTF16::fromUTF8(notes->text());
            EXPECT_EQ(UTF16::toUTF8(shown.substr(c.to - before.size(), before.size())), c.before);
        }
    }
    // The caret's line as shown: each Up from the last line takes it one line higher.
    notes->setSelectedRange({UTF16::length(text), 0});
    std::vector<CGFloat> tops{notes->caretRect()->origin.y};
    for (int i = 0; i < 2; ++i) {
        pressKey("up");
        tops.push_back(notes->caretRect()->origin.y);
    }
    EXPECT_GT(tops[0], tops[1]);
    EXPECT_GT(tops[1], tops[2]);
    EXPECT_NEAR(tops[0] - tops[1], tops[1] - tops[2], 0.5);

    // One line: Up and Down leave a field's caret where it is.
    field->setText("12345");
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setSelectedRange({2, 0});
    pressKey("up");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(2, 0));
    pressKey("down");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(2, 0));
}

// ---- Select All, Copy, Cut

struct Asking : UITextFieldDelegate {
    std::vector<NSRange> asked;
    bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange r, const std::string&) override {
        asked.push_back(r);
        return true;
    }
};

TEST(EditMenu, SelectAllCopyAndCutGoThroughThePasteboardAndASecureFieldGivesNothingAway) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 100, 300, 30));
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 100));
    root->addSubview(field);
    root->addSubview(notes);
    auto window = zdtest::showInWindow(root);
    auto log = std::make_shared<Asking>();
    field->setDelegate(log);
    auto pasteboard = UIPasteboard::generalPasteboard();
    struct Case {
        const char* name;
        bool textView, secure;
        std::string text;
        std::vector<std::string> keys;
        std::string result;
        std::optional<std::string> copied;  // on the pasteboard after the keys
    };
    const std::string two = "Кофе 👍\nи чай";
    const Case cases[] = {
        {"Ctrl+A, Ctrl+C: all copied, the text stays", false, false, "4600 1234", {"ctrl+a", "ctrl+c"}, "4600 1234",
         "4600 1234"},
        {"Ctrl+A, Ctrl+X: all cut", false, false, "4600 1234", {"ctrl+a", "ctrl+x"}, "", "4600 1234"},
        {"Ctrl+A, then typing replaces all", false, false, "старое", {"ctrl+a", "type новое"}, "новое", std::nullopt},
        {"a cut text pasted twice", false, false, "ab", {"ctrl+a", "ctrl+x", "paste-board", "paste-board"}, "abab", "ab"},
        {"Copy without a selection copies nothing", false, false, "abc", {"ctrl+c", "ctrl+x"}, "abc", std::nullopt},
        {"a secure field copies and cuts nothing", false, true, "пароль", {"ctrl+a", "ctrl+c", "ctrl+x"}, "пароль",
         std::nullopt},
        {"a text view's lines, an emoji whole", true, false, two, {"ctrl+a", "ctrl+x"}, "", two},
        {"a text view's lines pasted back after Ctrl+End", true, false, two,
         {"ctrl+a", "ctrl+c", "ctrl+end", "paste-board"}, two + two, two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard->setString(std::nullopt);
        field->setSecureTextEntry(c.secure);
        std::shared_ptr<UIView> view = field;
        if (c.textView) {
            notes->setText(c.text);
            view = notes;
        } else {
            field->setText(c.text);
        }
        ASSERT_TRUE(view->becomeFirstResponder());
        for (const auto& key : c.keys) {
            if (key == "paste-board") UIKeyInputFocused()->paste();
            else pressKey(key);
        }
        EXPECT_EQ(c.textView ? notes->text() : field->text(), c.result);
        EXPECT_EQ(pasteboard->string(), c.copied);
        view->resignFirstResponder();
    }
    // A cut is an edit the delegate is asked about, as Backspace over the selection is.
    log->asked.clear();
    field->setSecureTextEntry(false);
    field->setText("12345");
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setSelectedRange({1, 3});
    pressKey("ctrl+x");
    EXPECT_EQ(log->asked, std::vector<NSRange>({{1, 3}}));
    EXPECT_EQ(field->text(), "15");
    EXPECT_EQ(pasteboard->string(), "234");
}

// The red tint, faint over white: the selection's colour.
bool isFaintRed(CGImage::RGBA p) { return p.r > 240 && p.g > 150 && p.g < 225 && p.b > 150 && p.b < 225 && p.g - p.b < 12; }

// What Ctrl+A selected shows: the tint, faint, under the whole text (every line of a text view), and nothing
// of it before the selection nor after the focus went.
TEST(EditMenu, TheSelectionShowsUnderTheTextInTheTint) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    root->setBackgroundColor(UIColor::whiteColor());
    auto field = std::make_shared<UITextField>(CGRectMake(20, 100, 300, 30));
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 120));
    root->addSubview(field);
    root->addSubview(notes);
    auto window = zdtest::showInWindow(root);
    field->setText("Скидка 5%");
    notes->setText("Кофе навынос\nпо будням до десяти утра скидка на второй стакан");
    for (std::shared_ptr<UIView> view : {std::shared_ptr<UIView>(field), std::shared_ptr<UIView>(notes)}) {
        SCOPED_TRACE(view == field ? "text field" : "text view");
        view->setTintColor(UIColor::redColor());
        const CGRect area = view->convertRectToView(view->bounds(), nullptr);
        auto shot = [&] {
            zdtest::layout(root);
            return UIViewRenderer::imageOfScreen(2)->CGImage();
        };
        ASSERT_TRUE(view->becomeFirstResponder());
        // Past the caret's first half blink: the tint shows nowhere.
        zdtest::advanceClock(*clock, 0.6);
        auto before = shot();
        EXPECT_FALSE(pixelBox(*before, area, isFaintRed));
        auto ink = pixelBox(*before, area, isDark);
        ASSERT_TRUE(ink);

        pressKey("ctrl+a");
        auto selected = shot();
        auto shade = pixelBox(*selected, area, isFaintRed);
        ASSERT_TRUE(shade);
        // Under all the text, lines apart: its first and last lines' ink, side to side.
        EXPECT_LE(shade->origin.x, ink->origin.x + 1);
        EXPECT_LE(shade->origin.y, ink->origin.y + 1);
        EXPECT_GE(CGRectGetMaxY(*shade), CGRectGetMaxY(*ink) - 1);
        EXPECT_GE(CGRectGetMaxX(*shade), CGRectGetMaxX(*ink) - 1);
        // The text still shows over it.
        EXPECT_TRUE(pixelBox(*selected, area, isDark));

        view->resignFirstResponder();
        EXPECT_FALSE(pixelBox(*shot(), area, isFaintRed));
    }
}

}  // namespace
