// The caret placed by a click and moved by Home and End: at the stop nearest the click on the line clicked, at
// the ends of the caret's line, at a cost that grows with the text's length, in fields and text views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF16.h"
#include "testing/CostGrowth.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"

namespace {

struct CaretPlacement : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIView> root = std::make_shared<UIView>();
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>(CGRectMake(20, 100, 300, 30));
    std::shared_ptr<UITextView> notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 200));
    std::shared_ptr<UIWindow> window;
    void SetUp() override {
        notes->setFont(UIFont::systemFontOfSize(15));
        root->addSubview(field);
        root->addSubview(notes);
        window = zdtest::showInWindow(root);
    }
};

// Words of about `length` UTF-16 units in all.
std::string words(std::size_t length) {
    const std::string word = "скидка ";
    const std::size_t wordLength = UTF16::length(word);
    std::string text;
    for (std::size_t units = 0; units + wordLength + 1 <= length; units += wordLength) text += word;
    return text;
}

// The caret of every stop, grouped into the lines shown: a caret joins the line before it when their heights
// overlap by more than half the caret's (an emoji's caret is taller than a letter's).
struct ShownLine {
    CGRect span;
    std::vector<std::pair<NSUInteger, CGRect>> carets;
};
template <class View>
std::vector<ShownLine> shownLines(View& view) {
    std::vector<ShownLine> lines;
    const std::u16string text = UTF16::fromUTF8(view.text());
    const UITextCaretStops stops(text);
    for (NSUInteger stop : stops.positions()) {
        view.setSelectedRange({stop, 0});
        const CGRect caret = view.caretRect().value_or(CGRectZero);
        const bool joins = !lines.empty() && std::min(CGRectGetMaxY(lines.back().span), CGRectGetMaxY(caret)) -
                                                     std::max(lines.back().span.origin.y, caret.origin.y) >
                                                 caret.size.height / 2;
        if (joins) lines.back().span = CGRectUnion(lines.back().span, caret);
        else lines.push_back({caret, {}});
        lines.back().carets.push_back({stop, caret});
    }
    return lines;
}

CGFloat down(CGRect span, CGPoint point) {
    return point.y < span.origin.y ? span.origin.y - point.y : std::max<CGFloat>(point.y - CGRectGetMaxY(span), 0);
}

// For each point of a grid over the view, the click takes a stop of the line nearest the point (the one whose
// height holds it), the one (within a rounding) nearest across.
template <class View>
void expectClicksLandAtTheNearestStop(View& view, CGRect area) {
    ASSERT_TRUE(view.becomeFirstResponder());
    const auto lines = shownLines(view);
    int checked = 0;
    for (CGFloat y = area.origin.y; y < CGRectGetMaxY(area); y += 2.9f) {
        for (CGFloat x = area.origin.x; x < CGRectGetMaxX(area); x += 3.7f) {
            const CGPoint point{x, y};
            const ShownLine* nearest = &lines.front();
            for (const auto& line : lines)
                if (down(line.span, point) < down(nearest->span, point)) nearest = &line;
            CGFloat bestAcross = 1e9f;
            for (const auto& caret : nearest->carets) bestAcross = std::min(bestAcross, std::abs(point.x - caret.second.origin.x));
            const NSUInteger found = view.closestPositionToPoint(point);
            const auto taken = std::find_if(nearest->carets.begin(), nearest->carets.end(),
                                            [&](const auto& c) { return c.first == found; });
            ASSERT_NE(taken, nearest->carets.end()) << "at " << x << ", " << y << " the caret went to " << found
                                                    << ", not on the line from " << nearest->carets.front().first;
            ASSERT_LE(std::abs(point.x - taken->second.origin.x), bestAcross + 0.75f)
                << "at " << x << ", " << y << " the caret went to " << found;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST_F(CaretPlacement, AClickLandsAtTheStopNearestItInFieldsAndTextViews) {
    const std::string mixed = "Кофе 👍🏿 e\u0301 навынос 🇷🇺";
    field->setText(mixed);
    expectClicksLandAtTheNearestStop(*field, CGRectInset(field->bounds(), -10, -6));
    field->resignFirstResponder();
    field->setSecureTextEntry(true);
    expectClicksLandAtTheNearestStop(*field, CGRectInset(field->bounds(), -10, -6));
    field->resignFirstResponder();

    // Wrapped lines, an empty one, and a line that wraps after a space.
    notes->setText(mixed + "\nпо будням до десяти утра скидка на второй стакан\n\nи " +
                   "одно_очень_длинное_слово_без_пробелов_которое_не_помещается_в_строку");
    zdtest::layout(root);
    expectClicksLandAtTheNearestStop(*notes, CGRectInset(notes->bounds(), -6, -6));
}

// Home and End go to the first and the last stop shown on the caret's line, whatever the line.
TEST_F(CaretPlacement, HomeAndEndGoToTheEndsOfTheCaretsLine) {
    notes->setText("Кофе навынос\nпо будням до десяти утра скидка на второй стакан\n\nи "
                   "одно_очень_длинное_слово_без_пробелов_которое_не_помещается_в_строку 👍🏿");
    zdtest::layout(root);
    ASSERT_TRUE(notes->becomeFirstResponder());
    const auto lines = shownLines(*notes);
    for (const auto& line : lines) {
        for (const auto& [stop, caret] : line.carets) {
            SCOPED_TRACE("from " + std::to_string(stop));
            notes->setSelectedRange({stop, 0});
            notes->moveCaret(UITextCaretMove::LineStart);
            EXPECT_EQ(notes->selectedRange().location, line.carets.front().first);
            notes->setSelectedRange({stop, 0});
            notes->moveCaret(UITextCaretMove::LineEnd);
            EXPECT_EQ(notes->selectedRange().location, line.carets.back().first);
        }
    }
    EXPECT_GE(lines.size(), 8u);
}

// A click, Home and End each cost about the text's length. A text view answers from the line clicked or the
// caret's line, so it is measured over presses at a fixed number of places along the text: the smaller size
// then costs far more than the clock's grain, and what grows is the cost of each press.
TEST_F(CaretPlacement, ClicksHomeAndEndCostAboutTheTextsLength) {
    const CGPoint inField = field->convertPointToView({150, 15}, nullptr);
    const CGPoint inNotes = notes->convertPointToView({150, 100}, nullptr);
    struct Step {
        const char* what;
        bool textView;
        std::size_t size;
        int places;  // where the caret stands before each press, spread along the text
        std::function<void()> work;
    };
    const std::vector<Step> steps = {
        {"a click in a field", false, 2'000, 1, [&] { zdtest::tapPoint(window, inField); }},
        {"Home in a field", false, 2'000, 1, [&] { field->moveCaret(UITextCaretMove::LineStart); }},
        {"End in a field", false, 2'000, 1, [&] { field->moveCaret(UITextCaretMove::LineEnd); }},
        {"a click in a text view", true, 8'000, 64, [&] { zdtest::tapPoint(window, inNotes); }},
        {"Home in a text view", true, 8'000, 64, [&] { notes->moveCaret(UITextCaretMove::LineStart); }},
        {"End in a text view", true, 8'000, 64, [&] { notes->moveCaret(UITextCaretMove::LineEnd); }},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(zdtest::costGrowsLinearly(
            step.what,
            [&](std::size_t size) -> std::function<void()> {
                const std::string text = words(size);
                if (step.textView) {
                    notes->setText(text);
                    zdtest::layout(root);
                    notes->becomeFirstResponder();
                } else {
                    field->setText(text);
                    field->becomeFirstResponder();
                }
                const NSUInteger length = UTF16::length(text);
                std::vector<NSRange> places;
                for (int i = 0; i < step.places; ++i) places.push_back({length * (2 * i + 1) / (2 * step.places), 0});
                return [&, places] {
                    for (const NSRange place : places) {
                        if (step.textView) notes->setSelectedRange(place);
                        else field->setSelectedRange(place);
                        step.work();
                    }
                };
            },
            step.size));
    }
}

// A caret key asks the stops of the whole text about one position, and each key makes them anew: a question
// looks at the text around its position only, so that keys pressed all along a text cost about its length.
TEST(CaretStops, QuestionsAlongATextCostAboutItsLength) {
    EXPECT_TRUE(zdtest::costGrowsLinearly("a question every 40 units", [](std::size_t size) -> std::function<void()> {
        auto text = std::make_shared<const std::u16string>(UTF16::fromUTF8(words(size) + "👍🏿 e\u0301 🇷🇺🇷🇺"));
        return [text] {
            NSUInteger seen = 0;
            for (NSUInteger p = 0; p < text->size(); p += 40) {
                const UITextCaretStops stops(*text);
                seen += stops.after(p) - stops.before(p);
            }
            EXPECT_GT(seen, 0u);
        };
    }, 32'000));
    // The answers are the stops a walk over the whole text finds.
    const std::u16string text = UTF16::fromUTF8("a👍🏿e\u0301\u0302 🇷🇺🇷🇺x\r\ny");
    const std::vector<NSUInteger> expected = {0, 1, 5, 8, 9, 13, 17, 18, 20, 21};
    const UITextCaretStops stops(text);
    EXPECT_EQ(stops.positions(), expected);
    for (NSUInteger p = 0; p <= text.size() + 1; ++p) {
        const auto next = std::upper_bound(expected.begin(), expected.end(), p);
        const auto atOrAfter = std::lower_bound(expected.begin(), expected.end(), p);
        EXPECT_EQ(stops.after(p), next == expected.end() ? text.size() : *next) << p;
        EXPECT_EQ(stops.before(p), atOrAfter == expected.begin() ? 0 : *std::prev(atOrAfter)) << p;
    }
}

}  // namespace
