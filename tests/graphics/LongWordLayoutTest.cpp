// A word longer than its line: laid out at a cost that grows with its length, broken where its letters fill
// each line, its lines and positions mapping to the text as given.
#include <gtest/gtest.h>

#include <string>

#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "testing/CostGrowth.h"

namespace {

std::string letters(std::size_t count, std::u16string_view alphabet) {
    std::u16string word;
    for (std::size_t i = 0; i < count; ++i) word += alphabet[i % alphabet.size()];
    return UTF16::toUTF8(word);
}

const std::u16string kCyrillic = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";

NSAttributedString shown(const std::string& text) {
    NSAttributes attributes;
    attributes[std::string(NSFontAttributeName)] = Value(UIFont::systemFontOfSize(17));
    return NSAttributedString(text, attributes);
}

TextLayout::Options atWidth(CGFloat width) {
    TextLayout::Options o;
    o.width = width;
    return o;
}

CGFloat widthOf(const std::u16string& text) { return TextLayout(shown(UTF16::toUTF8(text)), {}).size().width; }

TEST(LongWordLayout, OneLongWordCostsAboutItsLength) {
    EXPECT_TRUE(zdtest::costGrowsLinearly(
        "a paragraph of one word",
        [](std::size_t size) {
            auto text = std::make_shared<NSAttributedString>(shown(letters(size, u"abcdefghijklmnopqrstuvwxyz")));
            return [text] {
                TextLayout layout(*text, atWidth(300));
                ASSERT_GT(layout.lineCount(), 1);
            };
        },
        2'000));
}

// Each line takes as many letters as fit, the word starting on a line of its own as a word that does not fit
// does; every position of the text is found at its caret.
TEST(LongWordLayout, ALongWordFillsEachLineAndItsPositionsMapToTheText) {
    constexpr CGFloat kWidth = 200;
    const std::u16string before = u"Скидка ", after = u" до пятницы";
    const std::u16string text = before + UTF16::fromUTF8(letters(1'000, kCyrillic)) + after;
    TextLayout layout(shown(UTF16::toUTF8(text)), atWidth(kWidth));
    ASSERT_GT(layout.lineCount(), 10);

    std::vector<TextLayout::LineSpan> lines;
    for (std::size_t at = 0; at < text.size();) {
        const TextLayout::LineSpan line = layout.lineAt(at);
        ASSERT_EQ(line.start, at);
        ASSERT_GT(line.end, line.start);
        lines.push_back(line);
        at = line.end;
    }
    ASSERT_EQ(static_cast<int>(lines.size()), layout.lineCount());
    EXPECT_EQ(lines.front().end, before.size()) << "the word does not start on a line of its own";
    EXPECT_FALSE(lines.back().wraps);
    CGFloat top = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const auto& line = lines[i];
        const std::u16string shownText = text.substr(line.start, line.end - line.start);
        EXPECT_LE(widthOf(shownText), kWidth);
        if (i > 0 && i + 1 < lines.size()) {
            EXPECT_GT(widthOf(shownText + text[line.end]), kWidth) << "room for one more letter";
        }
        EXPECT_EQ(line.wraps, i + 1 < lines.size());
        const CGRect caret = layout.caretRect(line.start);
        EXPECT_NEAR(caret.origin.x, 0, 0.5);
        EXPECT_GT(caret.origin.y, top);
        top = caret.origin.y;
    }
    for (std::size_t at = 0; at <= text.size(); ++at) {
        const CGRect caret = layout.caretRect(at);
        const CGPoint justAfter{caret.origin.x + 0.5f, caret.origin.y + caret.size.height / 2};
        const std::size_t found = layout.indexAtPoint(justAfter);
        // A line's end is the next line's start: its caret stands there.
        ASSERT_EQ(found, at) << "at " << at;
    }
    // Past the text, the caret stands at its end.
    const CGRect end = layout.caretRect(text.size()), past = layout.caretRect(text.size() + 3);
    EXPECT_EQ(past.origin.x, end.origin.x);
    EXPECT_EQ(past.origin.y, end.origin.y);
    EXPECT_GT(past.size.height, 0);
}

// One letter with many combining marks: a cluster that no line break or cursor position cuts.
std::u16string markedLetter(std::size_t marks, std::u16string_view mark = u"\u0301") {
    std::u16string out = u"a";
    for (std::size_t i = 0; i < marks; ++i) out += mark;
    return out;
}

TEST(LongWordLayout, ALetterWithManyMarksCostsAboutItsLength) {
    EXPECT_TRUE(zdtest::costGrowsLinearly(
        "one letter with many marks",
        [](std::size_t size) {
            auto text = std::make_shared<NSAttributedString>(shown(UTF16::toUTF8(markedLetter(size))));
            return [text] {
                for (int i = 0; i < 3; ++i) {
                    TextLayout layout(*text, atWidth(300));
                    ASSERT_EQ(layout.lineCount(), 1);
                }
            };
        },
        1'000));
}

// The caret stops where it stops with a few marks: before the letter and after all of its marks, whether
// the marks and the characters around them take one UTF-16 unit or two.
TEST(LongWordLayout, ALetterWithManyMarksKeepsItsCaretStops) {
    const std::u16string before = u"Скидка 🇷🇺 ", after = u" 🇷🇺 до пятницы";
    for (std::u16string_view mark : {u"\u0301", u"\U0001D167"}) {
        SCOPED_TRACE(mark.size() == 1 ? "U+0301" : "U+1D167");
        auto text = [&](std::size_t marks) { return before + markedLetter(marks, mark) + after; };
        TextLayout few(shown(UTF16::toUTF8(text(3))), atWidth(300));
        const std::size_t many = 2'000;
        TextLayout lots(shown(UTF16::toUTF8(text(many))), atWidth(300));
        ASSERT_EQ(lots.lineCount(), 1);
        const std::size_t letter = before.size(), afterFew = letter + 1 + 3 * mark.size(),
                          afterLots = letter + 1 + many * mark.size();
        const std::pair<std::size_t, std::size_t> stops[] = {{0, 0},
                                                             {7, 7},
                                                             {letter, letter},
                                                             {afterFew, afterLots},
                                                             {afterFew + 1, afterLots + 1},
                                                             {afterFew + 5, afterLots + 5},
                                                             {text(3).size(), text(many).size()}};
        for (auto [inFew, inLots] : stops) {
            SCOPED_TRACE("at " + std::to_string(inLots));
            const CGRect expected = few.caretRect(inFew), caret = lots.caretRect(inLots);
            EXPECT_NEAR(caret.origin.x, expected.origin.x, 0.01);
            EXPECT_EQ(caret.origin.y, expected.origin.y);
            // A click on either side of the stop finds it.
            const CGFloat middle = caret.origin.y + caret.size.height / 2;
            EXPECT_EQ(lots.indexAtPoint({caret.origin.x + 0.5f, middle}), inLots);
            if (inLots > 0) {
                EXPECT_EQ(lots.indexAtPoint({caret.origin.x - 0.5f, middle}), inLots);
            }
        }
        EXPECT_EQ(lots.lineAt(letter + 10).end, text(many).size());
        EXPECT_EQ(lots.size().height, few.size().height);
    }
}

}  // namespace
