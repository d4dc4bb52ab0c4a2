// Text input: delegate calls in UTF-16 ranges, typing, pasting over a selection, deleting, editing
// events, text views and search bars; the caret where typing goes and the search bar's magnifier and word;
// the caret placed by a click and moved by the caret keys, with edits at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>

#include "PixelBox.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/UTF16.h"
#include "graphics/CGImage.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIDisplayChanges.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

// Ranges in failures as {location, length}: found beside NSRange, in the global namespace.
void PrintTo(const NSRange& r, std::ostream* os) { *os << "{" << r.location << ", " << r.length << "}"; }

namespace {

struct FieldLog : UITextFieldDelegate {
    std::vector<std::string> calls;
    std::size_t maxLength = 100;
    bool textFieldShouldBeginEditing(UITextField&) override {
        calls.push_back("shouldBegin");
        return true;
    }
    void textFieldDidBeginEditing(UITextField&) override { calls.push_back("didBegin"); }
    bool textFieldShouldEndEditing(UITextField&) override {
        calls.push_back("shouldEnd");
        return true;
    }
    void textFieldDidEndEditing(UITextField&) override { calls.push_back("didEnd"); }
    bool textFieldShouldChangeCharactersInRange(UITextField& f, NSRange r, const std::string& s) override {
        calls.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
        // A code field: refuse a pure insertion past the limit, accept every replacement.
        std::u16string t = UTF16::fromUTF8(f.text());
        t.replace(r.location, r.length, UTF16::fromUTF8(s));
        return !(t.size() > maxLength && r.length == 0);
    }
    bool textFieldShouldReturn(UITextField&) override {
        calls.push_back("return");
        return true;
    }
};

struct TextInput : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIView> root = std::make_shared<UIView>();
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>(CGRectMake(20, 100, 300, 30));
    std::shared_ptr<FieldLog> log = std::make_shared<FieldLog>();
    std::shared_ptr<UIWindow> window;
    std::vector<std::string> events;
    void SetUp() override {
        root->addSubview(field);
        window = zdtest::showInWindow(root);
        field->setDelegate(log);
        for (auto [e, n] : {std::pair{UIControlEventEditingDidBegin, "EditingDidBegin"}, {UIControlEventEditingChanged, "EditingChanged"},
                            {UIControlEventEditingDidEnd, "EditingDidEnd"}, {UIControlEventEditingDidEndOnExit, "DidEndOnExit"}})
            field->addHandler(e, [this, n = std::string(n)](UIControl&) { events.push_back(n); });
    }
};

TEST_F(TextInput, TypingDeletingAndEditingEventsComeInThePlatformsOrder) {
    EXPECT_TRUE(zdtest::typeInto(field, "ab"));
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(log->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change 0,0 'a'", "change 1,0 'b'"}));
    EXPECT_EQ(events, (std::vector<std::string>{"EditingDidBegin", "EditingChanged", "EditingChanged"}));
    EXPECT_TRUE(UIKeyboard::shared().isVisible());

    // UTF-16 ranges: an emoji is two units, and the delete key removes it whole.
    log->calls.clear();
    zdtest::typeText("😀");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(4, 0));
    zdtest::deleteBackward();
    EXPECT_EQ(log->calls.back(), "change 2,2 ''");
    EXPECT_EQ(field->text(), "ab");

    // The return key asks the delegate, sends did-end-on-exit, and ends editing because someone listens.
    log->calls.clear();
    events.clear();
    zdtest::pressReturn();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"return", "shouldEnd", "didEnd"}));
    EXPECT_EQ(events, (std::vector<std::string>{"DidEndOnExit", "EditingDidEnd"}));
    EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(TextInput, TheDelegateCanRefuseAChangeAndAPasteReplacesTheSelection) {
    log->maxLength = 4;
    zdtest::typeInto(field, "12345");
    EXPECT_EQ(field->text(), "1234");  // the fifth key is refused
    EXPECT_EQ(std::count(events.begin(), events.end(), "EditingChanged"), 4);

    // A paste of three characters over two: a replacement, so accepted past the limit.
    log->calls.clear();
    EXPECT_TRUE(zdtest::pasteText("abc", NSMakeRange(1, 2)));
    EXPECT_EQ(log->calls, std::vector<std::string>{"change 1,2 'abc'"});
    EXPECT_EQ(field->text(), "1abc4");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(4, 0));
    EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), "abc");

    // Deleting a selection; a selection past the end is clamped.
    field->setSelectedRange(NSMakeRange(3, 99));
    EXPECT_EQ(field->selectedRange(), NSMakeRange(3, 2));
    zdtest::deleteBackward();
    EXPECT_EQ(field->text(), "1ab");

    // Text set in code sends nothing and puts the caret at the end.
    events.clear();
    field->setText("Ёж");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(field->selectedRange(), NSMakeRange(2, 0));
}

// A paste is outside text of any size: one longer than the limit is refused whole (nothing reaches the
// delegate or the text), one as long as the limit goes in.
TEST_F(TextInput, APastePastTheLimitLeavesTheTextAsItWas) {
    zdtest::typeInto(field, "ab");
    log->calls.clear();
    EXPECT_TRUE(zdtest::pasteText(std::string(UIPasteboard::kMaximumPastedBytes + 1, 'x'), NSMakeRange(1, 0)));
    EXPECT_EQ(field->text(), "ab");
    EXPECT_TRUE(log->calls.empty());

    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 200));
    root->addSubview(notes);
    ASSERT_TRUE(notes->becomeFirstResponder());
    const std::string most = std::string(UIPasteboard::kMaximumPastedBytes - 2, 'y') + "ё";
    EXPECT_TRUE(zdtest::pasteText(most));
    EXPECT_TRUE(notes->text() == most) << notes->text().size() << " bytes";
    EXPECT_TRUE(zdtest::pasteText(most + "!"));
    EXPECT_TRUE(notes->text() == most) << notes->text().size() << " bytes";
}

TEST_F(TextInput, ChangesArePostedAndASecureFieldHidesItsText) {
    auto observer = std::make_shared<NSObject>();
    int posted = 0;
    NSNotificationCenter::defaultCenter().addObserver(observer, UITextFieldTextDidChangeNotification,
                                                      [&](const NSNotification&) { ++posted; }, field);
    zdtest::typeInto(field, "xy");
    EXPECT_EQ(posted, 2);
    field->setSecureTextEntry(true);
    EXPECT_EQ(field->text(), "xy");
    // A field that does not take the focus types nothing.
    root->endEditing(true);
    EXPECT_FALSE(zdtest::typeText("z"));
    field->setEnabled(false);
    EXPECT_FALSE(zdtest::typeInto(field, "z"));
    EXPECT_EQ(field->text(), "xy");
}

struct ViewLog : UITextViewDelegate {
    std::vector<std::string> calls;
    bool refuse = false;
    bool textViewShouldBeginEditing(UITextView&) override {
        calls.push_back("shouldBegin");
        return true;
    }
    void textViewDidBeginEditing(UITextView&) override { calls.push_back("didBegin"); }
    bool textViewShouldChangeTextInRange(UITextView&, NSRange r, const std::string& s) override {
        calls.push_back("change " + std::to_string(r.location) + " '" + s + "'");
        return !refuse;
    }
    void textViewDidChange(UITextView&) override { calls.push_back("didChange"); }
    bool textViewShouldEndEditing(UITextView&) override {
        calls.push_back("shouldEnd");
        return true;
    }
    void textViewDidEndEditing(UITextView&) override { calls.push_back("didEnd"); }
};

TEST_F(TextInput, TextViewsTellTheirDelegateAndTheirChangeCallbacks) {
    auto notes = std::make_shared<UITextView>(CGRectMake(0, 200, 300, 100));
    root->addSubview(notes);
    auto delegate = std::make_shared<ViewLog>();
    notes->setDelegate(delegate);
    auto observer = std::make_shared<NSObject>();
    std::vector<std::string> keys;
    for (auto key : {"attributedText", "bounds", "font", "frame", "text", "textAlignment", "textContainerInset"})
        notes->addObserver(observer, key, [&](std::string_view k) { keys.emplace_back(k); });
    int posted = 0;
    NSNotificationCenter::defaultCenter().addObserver(observer, UITextViewTextDidChangeNotification,
                                                      [&](const NSNotification&) { ++posted; }, notes);

    EXPECT_TRUE(zdtest::typeInto(notes, "Hi\n"));
    EXPECT_EQ(notes->text(), "Hi\n");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change 0 'H'", "didChange",
                                                         "change 1 'i'", "didChange", "change 2 '\n'", "didChange"}));
    EXPECT_EQ(posted, 3);
    EXPECT_TRUE(keys.empty());  // typing tells no change callback

    delegate->refuse = true;
    zdtest::typeText("!");
    EXPECT_EQ(notes->text(), "Hi\n");

    notes->setText("Set");
    notes->setFont(UIFont::systemFontOfSize(20));
    notes->setTextAlignment(NSTextAlignment::Center);
    notes->setTextContainerInset(UIEdgeInsetsMake(8, 10, 8, 0));
    notes->setFrame(CGRectMake(0, 200, 280, 100));
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "attributedText", "font", "textAlignment",
                                              "textContainerInset", "bounds", "frame"}));

    // The text's size: lines inside the container's insets and padding.
    CGSize fit = notes->sizeThatFits({280, 0});
    EXPECT_EQ(fit.width, 280);
    EXPECT_GE(fit.height, UIFont::systemFontOfSize(20)->lineHeight() + 16);
    EXPECT_EQ(notes->textContainer()->lineFragmentPadding(), 5);
}

TEST_F(TextInput, SearchBarsTellTheirDelegateOfTypingSearchAndCancel) {
    struct Log : UISearchBarDelegate {
        std::vector<std::string> calls;
        void searchBarTextDidChange(UISearchBar&, const std::string& t) override { calls.push_back("text " + t); }
        void searchBarSearchButtonClicked(UISearchBar&) override { calls.push_back("search"); }
        void searchBarCancelButtonClicked(UISearchBar& bar) override {
            calls.push_back("cancel");
            bar.resignFirstResponder();
        }
    };
    auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 20, 375, 44));
    bar->setSearchBarStyle(UISearchBarStyle::Minimal);
    bar->setShowsCancelButton(true);
    root->addSubview(bar);
    auto delegate = std::make_shared<Log>();
    bar->setDelegate(delegate);
    zdtest::layout(root);

    EXPECT_TRUE(zdtest::typeInto(bar->searchField(), "Ле"));
    EXPECT_EQ(bar->text(), "Ле");
    zdtest::pressReturn();
    bar->setText("in code");  // tells no one
    EXPECT_TRUE(zdtest::tap(bar->cancelButton()));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"text Л", "text Ле", "search", "cancel"}));
    EXPECT_FALSE(bar->searchField()->isFirstResponder());
    EXPECT_EQ(bar->text(), "in code");
}

TEST_F(TextInput, AFocusedFieldShowsABlinkingCaretInItsTintWhereTypingGoes) {
    root->setBackgroundColor(UIColor::whiteColor());
    auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 160, 375, 44));
    root->addSubview(bar);
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 240, 300, 100));
    root->addSubview(notes);
    struct Case {
        const char* name;
        std::shared_ptr<UIView> view;  // what takes the text
        std::shared_ptr<UIView> tinted;
    };
    const Case cases[] = {{"text field", field, field}, {"search bar", bar->searchField(), bar}, {"text view", notes, notes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.tinted->setTintColor(UIColor::redColor());
        zdtest::layout(root);
        const CGRect area = c.view->convertRectToView(c.view->bounds(), nullptr);
        auto screen = [] { return UIViewRenderer::imageOfScreen(2)->CGImage(); };
        EXPECT_FALSE(pixelBox(*screen(), area, isRed));
        EXPECT_EQ(UIDisplayChanges::clockFrameInterval(), 0);

        // Focused: the caret stands at the start, in the tint, and the display's clock frames come.
        ASSERT_TRUE(zdtest::tap(c.view));
        auto caret = pixelBox(*screen(), area, isRed);
        ASSERT_TRUE(caret);
        EXPECT_LT(caret->origin.x, CGRectGetMidX(area));
        EXPECT_GE(caret->size.height, 12);
        EXPECT_GT(UIDisplayChanges::clockFrameInterval(), 0);
        // It blinks on the clock.
        zdtest::advanceClock(*clock, 0.5);
        EXPECT_FALSE(pixelBox(*screen(), area, isRed));
        zdtest::advanceClock(*clock, 0.5);
        EXPECT_TRUE(pixelBox(*screen(), area, isRed));
        zdtest::advanceClock(*clock, 0.6);

        // Typing shows it at once, right after the text.
        ASSERT_TRUE(zdtest::typeText("Жм"));
        auto picture = screen();
        caret = pixelBox(*picture, area, isRed);
        auto text = pixelBox(*picture, area, isDark);
        ASSERT_TRUE(caret && text);
        EXPECT_GE(caret->origin.x, CGRectGetMaxX(*text) - 0.5);
        EXPECT_LE(caret->origin.x, CGRectGetMaxX(*text) + 4);

        // Gone with the focus, and so are the clock frames.
        c.view->resignFirstResponder();
        EXPECT_FALSE(pixelBox(*screen(), area, isRed));
        EXPECT_EQ(UIDisplayChanges::clockFrameInterval(), 0);
    }
}

// A field's picture: the caret (red: the field's tint) and the text's ink, within the field.
struct FieldShot {
    std::shared_ptr<const CGImage> picture;
    CGRect area;
    std::optional<CGRect> caret, ink;
};

FieldShot shoot(const std::shared_ptr<UITextField>& field) {
    zdtest::layout(field);
    FieldShot shot{UIViewRenderer::imageOfScreen(2)->CGImage(), field->convertRectToView(field->bounds(), nullptr), {}, {}};
    shot.caret = pixelBox(*shot.picture, shot.area, isRed);
    shot.ink = pixelBox(*shot.picture, shot.area, isDark);
    return shot;
}

// Whether two pictures have the same dark pixels in a rectangle (points, window coordinates).
bool sameInk(const CGImage& a, const CGImage& b, CGRect rect) {
    constexpr CGFloat scale = 2;
    for (int y = static_cast<int>(rect.origin.y * scale); y < static_cast<int>(CGRectGetMaxY(rect) * scale); ++y)
        for (int x = static_cast<int>(rect.origin.x * scale); x < static_cast<int>(CGRectGetMaxX(rect) * scale); ++x)
            if (isDark(a.pixelAt(x, y)) != isDark(b.pixelAt(x, y))) return false;
    return true;
}

TEST_F(TextInput, TextTypedPastAFieldsWidthScrollsSoThatTheCaretStaysInView) {
    const std::string typed = "Магазинчик у дома напротив остановки автобуса";
    struct Case {
        const char* name;
        NSTextAlignment alignment;
        bool secure;
    };
    const Case cases[] = {{"left", NSTextAlignment::Natural, false},
                          {"centred", NSTextAlignment::Center, false},
                          {"right", NSTextAlignment::Right, false},
                          {"hidden", NSTextAlignment::Natural, true}};
    root->setBackgroundColor(UIColor::whiteColor());
    field->setTintColor(UIColor::redColor());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setText("");
        field->setTextAlignment(c.alignment);
        field->setSecureTextEntry(c.secure);
        ASSERT_TRUE(zdtest::typeInto(field, typed));

        // The caret inside the field, the text's end right before it, the text running from the field's start.
        auto shot = shoot(field);
        ASSERT_TRUE(shot.caret && shot.ink);
        EXPECT_TRUE(CGRectContainsRect(shot.area, *shot.caret));
        EXPECT_GE(shot.caret->origin.x, CGRectGetMaxX(*shot.ink) - 0.5);
        EXPECT_LE(shot.caret->origin.x, CGRectGetMaxX(*shot.ink) + 4);
        EXPECT_LE(shot.ink->origin.x, shot.area.origin.x + 1);
        // It stands where the field says it does.
        const CGRect caret = field->convertRectToView(*field->caretRect(), nullptr);
        EXPECT_NEAR(shot.caret->origin.x, caret.origin.x, 0.5);

        // The caret moved back to the start: the text's start shows again, as it does without the focus.
        field->setSelectedRange({0, 0});
        auto atStart = shoot(field);
        ASSERT_TRUE(atStart.caret);
        EXPECT_LE(atStart.caret->origin.x, atStart.area.origin.x + 1);

        // The end of editing: the start of the text, ending in an ellipsis, with nothing scrolled.
        field->resignFirstResponder();
        auto resting = shoot(field);
        ASSERT_TRUE(resting.ink);
        EXPECT_FALSE(resting.caret);
        EXPECT_LT(CGRectGetMaxX(*resting.ink), CGRectGetMaxX(resting.area) - 1);
        const CGRect firstHalf = CGRectMake(shot.area.origin.x + UITextCaret::kWidth + 1, shot.area.origin.y,
                                            shot.area.size.width / 2, shot.area.size.height);
        EXPECT_TRUE(sameInk(*atStart.picture, *resting.picture, firstHalf));
    }
}

TEST_F(TextInput, AScrolledFieldStartsOverWhenItsTextIsReplacedAndWhenItEditsAgain) {
    root->setBackgroundColor(UIColor::whiteColor());
    field->setTintColor(UIColor::redColor());
    const std::string longer = "Скидка пять процентов по вторникам и четвергам до полудня";
    field->setText(longer);
    auto unfocused = shoot(field);
    // Focused from code, the caret at the end: typing scrolls the text.
    ASSERT_TRUE(field->becomeFirstResponder());
    ASSERT_TRUE(zdtest::typeText(" и ещё"));
    ASSERT_TRUE(shoot(field).caret);

    // Text set in code while editing: a short one stands at the start, the caret right after it.
    field->setText("Кот");
    auto cat = shoot(field);
    ASSERT_TRUE(cat.caret && cat.ink);
    EXPECT_LT(cat.ink->origin.x, cat.area.origin.x + 4);
    EXPECT_GE(cat.caret->origin.x, CGRectGetMaxX(*cat.ink) - 0.5);
    EXPECT_LE(cat.caret->origin.x, CGRectGetMaxX(*cat.ink) + 4);
    // A long one shows its end at the caret.
    field->setText(longer);
    auto again = shoot(field);
    ASSERT_TRUE(again.caret && again.ink);
    EXPECT_TRUE(CGRectContainsRect(again.area, *again.caret));
    EXPECT_GE(again.caret->origin.x, CGRectGetMaxX(*again.ink) - 0.5);

    // Without the focus it looks as before the editing; focused again from code, it shows the end (a tap
    // places the caret where it touched instead).
    field->resignFirstResponder();
    EXPECT_TRUE(sameInk(*shoot(field).picture, *unfocused.picture, unfocused.area));
    ASSERT_TRUE(field->becomeFirstResponder());
    auto refocused = shoot(field);
    ASSERT_TRUE(refocused.caret && refocused.ink);
    EXPECT_TRUE(CGRectContainsRect(refocused.area, *refocused.caret));
    EXPECT_GE(refocused.caret->origin.x, CGRectGetMaxX(*refocused.ink) - 0.5);
}

// A centred or right-aligned field keeps its text and its placeholder there, with and without the focus.
TEST_F(TextInput, FieldsKeepTheirAlignmentForShortTextsAndPlaceholders) {
    root->setBackgroundColor(UIColor::whiteColor());
    field->setTintColor(UIColor::redColor());
    auto grey = [](CGImage::RGBA p) { return p.r < 230 && p.r > 100 && std::abs(p.r - p.b) < 20 && std::abs(p.r - p.g) < 20; };
    const struct {
        const char* name;
        NSTextAlignment alignment;
        CGFloat where;  // the middle of the ink, from the field's start, in the field's widths
    } cases[] = {{"left", NSTextAlignment::Left, 0.05f}, {"centred", NSTextAlignment::Center, 0.5f},
                 {"right", NSTextAlignment::Right, 0.95f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setTextAlignment(c.alignment);
        field->setText("");
        field->setPlaceholder(std::string("Имя"));
        const CGRect area = field->convertRectToView(field->bounds(), nullptr);
        auto middleOf = [&](const CGRect& ink) { return (CGRectGetMidX(ink) - area.origin.x) / area.size.width; };
        for (bool focused : {false, true}) {
            SCOPED_TRACE(focused ? "placeholder, focused" : "placeholder");
            if (focused) {
                ASSERT_TRUE(zdtest::tap(field));
            }
            zdtest::layout(field);
            auto placeholder = pixelBox(*UIViewRenderer::imageOfScreen(2)->CGImage(), area, grey);
            ASSERT_TRUE(placeholder);
            EXPECT_NEAR(middleOf(*placeholder), c.where, 0.06);
        }
        ASSERT_TRUE(zdtest::typeText("Кот"));
        auto editing = shoot(field);
        field->resignFirstResponder();
        auto resting = shoot(field);
        ASSERT_TRUE(editing.ink && resting.ink);
        EXPECT_NEAR(middleOf(*resting.ink), c.where, 0.06);
        // While editing it moves no further than makes room for the caret.
        EXPECT_NEAR(editing.ink->origin.x, resting.ink->origin.x, UITextCaret::kWidth + 0.5);
    }
}

TEST_F(TextInput, SearchBarsShowAMagnifierAndTheirPlaceholderOrThePlatformsWordForSearch) {
    root->setBackgroundColor(UIColor::whiteColor());
    struct Case {
        const char* language;
        std::optional<std::string> placeholder;
        std::string shown;
    };
    const Case cases[] = {{"en", std::nullopt, "Search"},
                          {"ru", std::nullopt, "Поиск"},
                          {"uk", std::nullopt, "Пошук"},
                          {"ru", std::string("Поиск карты"), "Поиск карты"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        UIKitLocalization::setLanguage(c.language);
        auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 160, 375, 44));
        bar->setSearchBarStyle(UISearchBarStyle::Minimal);
        if (c.placeholder) bar->setPlaceholder(c.placeholder);
        root->addSubview(bar);
        zdtest::layout(root);
        EXPECT_EQ(bar->searchField()->placeholder(), c.shown);
        // The magnifier: grey strokes at the field's start, before the placeholder's text.
        auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
        const CGRect fieldArea = bar->searchField()->convertRectToView(bar->searchField()->bounds(), nullptr);
        auto grey = [](CGImage::RGBA p) { return p.r < 170 && std::abs(p.r - p.b) < 20 && std::abs(p.r - p.g) < 20; };
        auto magnifier = pixelBox(*picture, CGRectMake(fieldArea.origin.x, fieldArea.origin.y, 28, fieldArea.size.height), grey);
        ASSERT_TRUE(magnifier);
        EXPECT_GE(magnifier->size.width, 8);
        EXPECT_GE(magnifier->size.height, 8);
        auto words = pixelBox(*picture, CGRectMake(fieldArea.origin.x + 28, fieldArea.origin.y, fieldArea.size.width - 28,
                                                   fieldArea.size.height), grey);
        ASSERT_TRUE(words);
        EXPECT_GE(words->size.width, 30);
        bar->removeFromSuperview();
    }
    UIKitLocalization::setLanguage("en");
}

}  // namespace

// ---- The caret moved: keys, taps, and edits at the caret

// Presses a key on the first responder: a caret key, Delete or Backspace, or a step written "type TEXT",
// "paste TEXT", "select LOCATION LENGTH".
void press(const std::string& key) {
    auto* input = UIKeyInputFocused();
    ASSERT_TRUE(input) << key;
    auto argument = [&](std::string_view verb) -> std::optional<std::string> {
        if (key.rfind(verb, 0) != 0 || key.size() <= verb.size() || key[verb.size()] != ' ') return std::nullopt;
        return key.substr(verb.size() + 1);
    };
    if (key == "left") input->moveCaret(UITextCaretMove::Left);
    else if (key == "right") input->moveCaret(UITextCaretMove::Right);
    else if (key == "home") input->moveCaret(UITextCaretMove::LineStart);
    else if (key == "end") input->moveCaret(UITextCaretMove::LineEnd);
    else if (key == "ctrl+home") input->moveCaret(UITextCaretMove::TextStart);
    else if (key == "ctrl+end") input->moveCaret(UITextCaretMove::TextEnd);
    else if (key == "delete") input->deleteForward();
    else if (key == "backspace") input->deleteBackward();
    else if (auto text = argument("type")) ASSERT_TRUE(zdtest::typeText(*text));
    else if (auto text = argument("paste")) ASSERT_TRUE(zdtest::pasteText(*text));
    else if (auto range = argument("select")) {
        NSRange r;
        std::sscanf(range->c_str(), "%zu %zu", &r.location, &r.length);
        input->setSelectedRange(r);
    } else FAIL() << "no such key: " << key;
}

// The ranges a text field's or a text view's delegate is asked to change.
struct ChangeLog : UITextFieldDelegate, UITextViewDelegate {
    std::vector<NSRange> ranges;
    bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange r, const std::string&) override {
        ranges.push_back(r);
        return true;
    }
    bool textViewShouldChangeTextInRange(UITextView&, NSRange r, const std::string&) override {
        ranges.push_back(r);
        return true;
    }
};

TEST_F(TextInput, CaretKeysMoveByWholeCharactersAndEditsActAtTheCaretInFieldsAndTextViews) {
    struct Case {
        const char* name;
        std::string text;  // the caret at its end
        std::vector<std::string> keys;
        std::string result;
        NSUInteger caret;
        std::vector<NSRange> asked;  // the ranges the delegate is asked about
        bool linesOnly = false;      // a text view's case: the text has several lines
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one emoji of eight UTF-16 units
    const Case cases[] = {
        {"Left, then typing goes before the last letter", "Кот", {"left", "type и"}, "Коит", 3, {{2, 0}}},
        {"Left twice and a paste", "abcd", {"left", "left", "paste 12"}, "ab12cd", 4, {{2, 0}}},
        {"Backspace at the caret", "abc", {"left", "backspace"}, "ac", 1, {{1, 1}}},
        {"Home, then typing goes first", "123", {"home", "type 0"}, "0123", 1, {{0, 0}}},
        {"End after Home", "abc", {"home", "end", "type !"}, "abc!", 4, {{3, 0}}},
        {"Left at the start and Right at the end stay", "ab", {"home", "left", "type <", "end", "right", "type >"},
         "<ab>", 4, {{0, 0}, {3, 0}}},
        {"Delete removes the character after the caret", "abc", {"home", "delete"}, "bc", 0, {{0, 1}}},
        {"Delete at the end removes nothing", "abc", {"delete"}, "abc", 3, {}},
        {"an emoji is one step", "a👍b", {"left", "left", "type x"}, "ax👍b", 2, {{1, 0}}},
        {"a family emoji is one step and one Delete", family + "x", {"left", "left", "delete"}, "x", 0, {{0, 8}}},
        {"a flag is one step", "🇷🇺!", {"home", "right", "type ?"}, "🇷🇺?!", 5, {{4, 0}}},
        {"a letter with its mark is one step", "е\u0308ж", {"left", "left", "delete"}, "ж", 0, {{0, 2}}},
        {"Left ends a selection at its start", "abcd", {"select 1 2", "left", "type X"}, "aXbcd", 2, {{1, 0}}},
        {"Right ends a selection at its end", "abcd", {"select 1 2", "right", "type X"}, "abcXd", 4, {{3, 0}}},
        {"Delete removes a selection", "abcd", {"select 1 2", "delete"}, "ad", 1, {{1, 2}}},
        {"Home and End keep to the caret's line", "один\nдва\nтри", {"left", "left", "left", "left", "home", "type >"},
         "один\n>два\nтри", 6, {{5, 0}}, true},
        {"End goes to the line's end, before its break", "один\nдва", {"home", "left", "home", "end", "type !"},
         "один!\nдва", 5, {{4, 0}}, true},
        {"Left and Right cross a line break", "ab\ncd", {"home", "left", "type |", "right", "right", "type |"},
         "ab|\nc|d", 6, {{2, 0}, {5, 0}}, true},
        {"Ctrl+End and Ctrl+Home go to the text's end and start", "один\nдва\nтри",
         {"left", "left", "left", "left", "home", "ctrl+end", "type !", "ctrl+home", "type <"}, "<один\nдва\nтри!", 1,
         {{12, 0}, {0, 0}}, true},
    };
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 120));
    root->addSubview(notes);
    auto changes = std::make_shared<ChangeLog>();
    field->setDelegate(changes);
    notes->setDelegate(changes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool inTextView : {false, true}) {
            if (c.linesOnly && !inTextView) continue;
            SCOPED_TRACE(inTextView ? "text view" : "text field");
            std::shared_ptr<UIView> view = field;
            if (inTextView) {
                notes->setText(c.text);
                view = notes;
            } else {
                field->setText(c.text);
            }
            ASSERT_TRUE(view->becomeFirstResponder());
            zdtest::layout(root);
            changes->ranges.clear();
            for (const auto& key : c.keys) press(key);
            auto* input = UIKeyInputFocused();
            ASSERT_EQ(input, dynamic_cast<UIKeyInput*>(view.get()));
            EXPECT_EQ(inTextView ? notes->text() : field->text(), c.result);
            EXPECT_EQ(input->selectedRange(), NSMakeRange(c.caret, 0));
            EXPECT_EQ(changes->ranges, c.asked);
            view->resignFirstResponder();
        }
    }
}

// The window's point in the middle of a rectangle's height at x.
CGPoint across(CGFloat x, CGRect rect) { return {x, CGRectGetMidY(rect)}; }

TEST_F(TextInput, AClickInAFieldsTextPlacesTheCaretThereAndTypingGoesIn) {
    root->setBackgroundColor(UIColor::whiteColor());
    field->setTintColor(UIColor::redColor());
    field->setText("1234567890");
    auto resting = shoot(field);
    ASSERT_TRUE(resting.ink);
    EXPECT_FALSE(resting.caret);

    // A click in the middle of the digits: the caret stands there, between the fifth and the sixth.
    const CGPoint middle = across(CGRectGetMidX(*resting.ink), resting.area);
    zdtest::tapPoint(window, middle);
    ASSERT_TRUE(field->isFirstResponder());
    auto placed = shoot(field);
    ASSERT_TRUE(placed.caret);
    EXPECT_NEAR(CGRectGetMidX(*placed.caret), middle.x, 2);
    EXPECT_EQ(field->selectedRange(), NSMakeRange(5, 0));

    // Typing goes in there, and the caret stays after what was typed.
    ASSERT_TRUE(zdtest::typeText("+-"));
    EXPECT_EQ(field->text(), "12345+-67890");
    auto typed = shoot(field);
    ASSERT_TRUE(typed.caret && typed.ink);
    EXPECT_GT(typed.caret->origin.x, middle.x);
    EXPECT_LT(CGRectGetMaxX(*typed.caret), CGRectGetMaxX(*typed.ink));

    // The screen shows that text: the same ink as the field without the focus, caret apart.
    field->resignFirstResponder();
    auto after = shoot(field);
    const CGRect left = CGRectMake(after.area.origin.x, after.area.origin.y, typed.caret->origin.x - 1 - after.area.origin.x,
                                   after.area.size.height);
    const CGRect right = CGRectMake(CGRectGetMaxX(*typed.caret) + 1, after.area.origin.y,
                                    CGRectGetMaxX(after.area) - CGRectGetMaxX(*typed.caret) - 1, after.area.size.height);
    EXPECT_TRUE(sameInk(*typed.picture, *after.picture, left));
    EXPECT_TRUE(sameInk(*typed.picture, *after.picture, right));
    // And the caret right after "12345+-", where that text alone ends.
    field->setText("12345+-");
    auto typedPart = shoot(field);
    ASSERT_TRUE(typedPart.ink);
    EXPECT_GE(typed.caret->origin.x, CGRectGetMaxX(*typedPart.ink) - 0.5);
    EXPECT_LE(typed.caret->origin.x, CGRectGetMaxX(*typedPart.ink) + 4);

    // Clicks before the text's start and past its end place the caret there.
    field->setText("1234567890");
    zdtest::tapPoint(window, across(resting.area.origin.x + 1, resting.area));
    EXPECT_EQ(field->selectedRange(), NSMakeRange(0, 0));
    zdtest::tapPoint(window, across(CGRectGetMaxX(resting.area) - 2, resting.area));
    EXPECT_EQ(field->selectedRange(), NSMakeRange(10, 0));
}

// A field too narrow for its text: a click places the caret in the text as shown, and the caret keys
// scroll it back into view at either end.
TEST_F(TextInput, AClickAndTheCaretKeysInAScrolledFieldKeepTheCaretInView) {
    root->setBackgroundColor(UIColor::whiteColor());
    field->setTintColor(UIColor::redColor());
    const std::string longer = "Скидка пять процентов по вторникам и четвергам до полудня";
    field->setText(longer);
    auto resting = shoot(field);
    ASSERT_TRUE(resting.ink);
    // Near the field's middle: a place in the text's first half, as it showed.
    zdtest::tapPoint(window, across(CGRectGetMidX(resting.area), resting.area));
    const NSUInteger clicked = field->selectedRange().location;
    EXPECT_GT(clicked, 5u);
    EXPECT_LT(clicked, UTF16::length(longer) / 2);
    auto placed = shoot(field);
    ASSERT_TRUE(placed.caret);
    EXPECT_NEAR(CGRectGetMidX(*placed.caret), CGRectGetMidX(resting.area), 8);
    // Nothing scrolled: the text's start shows as before.
    const CGRect firstThird = CGRectMake(resting.area.origin.x, resting.area.origin.y, resting.area.size.width / 3,
                                         resting.area.size.height);
    EXPECT_TRUE(sameInk(*placed.picture, *resting.picture, firstThird));

    press("end");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(UTF16::length(longer), 0));
    auto atEnd = shoot(field);
    ASSERT_TRUE(atEnd.caret && atEnd.ink);
    EXPECT_TRUE(CGRectContainsRect(atEnd.area, *atEnd.caret));
    EXPECT_GE(atEnd.caret->origin.x, CGRectGetMaxX(*atEnd.ink) - 0.5);
    press("home");
    auto atStart = shoot(field);
    ASSERT_TRUE(atStart.caret);
    EXPECT_LE(atStart.caret->origin.x, atStart.area.origin.x + 1);
    // Right, a letter at a time, to the end: the caret never leaves the field.
    for (std::size_t i = 0; i < UTF16::length(longer); ++i) {
        press("right");
        ASSERT_TRUE(field->caretRect());
        const CGRect caret = field->convertRectToView(*field->caretRect(), nullptr);
        ASSERT_TRUE(CGRectContainsRect(resting.area, caret)) << "after " << i + 1 << " steps";
    }
    auto stepped = shoot(field);
    ASSERT_TRUE(stepped.caret);
    EXPECT_NEAR(stepped.caret->origin.x, atEnd.caret->origin.x, 0.5);
}

TEST_F(TextInput, AClickInATextViewPlacesTheCaretOnTheLineClickedAndHomeAndEndKeepToThatLine) {
    root->setBackgroundColor(UIColor::whiteColor());
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 200, 160));
    notes->setFont(UIFont::systemFontOfSize(15));
    notes->setTintColor(UIColor::redColor());
    root->addSubview(notes);
    const std::string first = "Кофе навынос";
    const std::string second = "по будням до десяти утра скидка на второй стакан";  // wraps on three lines
    notes->setText(first + "\n" + second);
    zdtest::layout(root);
    const CGRect area = notes->convertRectToView(notes->bounds(), nullptr);
    auto shot = [&] {
        zdtest::layout(root);
        auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
        return std::pair{pixelBox(*picture, area, isRed), picture};
    };
    const auto [none, unfocused] = shot();
    EXPECT_FALSE(none);
    // The ink of each line, from the top.
    std::vector<CGRect> lines;
    for (CGFloat y = area.origin.y; y < CGRectGetMaxY(area); y += 0.5f) {
        auto row = pixelBox(*unfocused, CGRectMake(area.origin.x, y, area.size.width, 0.5f), isDark);
        if (!row) continue;
        if (!lines.empty() && y <= CGRectGetMaxY(lines.back()) + 1.5f) lines.back() = CGRectUnion(lines.back(), *row);
        else lines.push_back(*row);
    }
    ASSERT_GE(lines.size(), 3u) << "the second paragraph did not wrap";

    // A click past the first line's end: the caret at the end of that line, before its break.
    zdtest::tapPoint(window, across(CGRectGetMaxX(area) - 4, lines[0]));
    ASSERT_TRUE(notes->isFirstResponder());
    EXPECT_EQ(notes->selectedRange(), NSMakeRange(UTF16::length(first), 0));
    auto [caret, picture] = shot();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(CGRectGetMidY(*caret), CGRectGetMidY(lines[0]), 4);

    // A click at the start of the second paragraph's second line; End, then Home, keep to that line.
    zdtest::tapPoint(window, across(area.origin.x + 2, lines[2]));
    const NSUInteger lineStart = notes->selectedRange().location;
    EXPECT_GT(lineStart, UTF16::length(first) + 1);
    EXPECT_LT(lineStart, UTF16::length(first + "\n" + second));
    std::tie(caret, picture) = shot();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(CGRectGetMidY(*caret), CGRectGetMidY(lines[2]), 4);
    EXPECT_LE(caret->origin.x, lines[2].origin.x + 1);
    press("end");
    const NSUInteger lineEnd = notes->selectedRange().location;
    EXPECT_GT(lineEnd, lineStart);
    std::tie(caret, picture) = shot();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(CGRectGetMidY(*caret), CGRectGetMidY(lines[2]), 4);
    EXPECT_NEAR(caret->origin.x, CGRectGetMaxX(lines[2]), 6);
    press("home");
    EXPECT_EQ(notes->selectedRange(), NSMakeRange(lineStart, 0));

    // Typing there goes in at the line's start.
    press("type #");
    const std::u16string all = UTF16::fromUTF8(first + "\n" + second);
    EXPECT_EQ(notes->text(), UTF16::toUTF8(all.substr(0, lineStart)) + "#" + UTF16::toUTF8(all.substr(lineStart)));
}
