// A word longer than its line: laid out at a cost that grows with its length, broken where its letters fill
// each line, its lines and positions mapping to the text as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/UTF16.h"
#include "graphics/CGContext.h"
#include "graphics/GraphicsInternal.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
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

// Marks with an invisible character after each: the shaper looks past such characters for the letter the
// marks belong to, so they hold the same letter's marks as one row of marks does.
const struct {
    const char* name;
    std::u16string_view separator;
} kInvisibleSeparators[] = {
    {"ZWNJ", u"\u200C"},   {"ZWSP", u"\u200B"},   {"ZWJ", u"\u200D"},         {"LRM", u"\u200E"},
    {"WJ", u"\u2060"},     {"ZWNBSP", u"\uFEFF"}, {"soft hyphen", u"\u00AD"},
};

std::u16string marksBetween(std::size_t marks, std::u16string_view separator) {
    std::u16string out = u"a";
    for (std::size_t i = 0; i < marks; ++i) {
        out += u'\u0301';
        out += separator;
    }
    return out;
}

TEST(LongWordLayout, MarksWithInvisibleCharactersBetweenThemCostAboutTheirLength) {
    for (const auto& s : kInvisibleSeparators) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(zdtest::costGrowsLinearly(
            std::string("one letter with many marks, each followed by ") + s.name,
            [&s](std::size_t size) {
                auto text =
                    std::make_shared<NSAttributedString>(shown(UTF16::toUTF8(marksBetween(size, s.separator))));
                return [text] {
                    TextLayout layout(*text, atWidth(300));
                    ASSERT_EQ(layout.lineCount(), 1);
                };
            },
            1'000));
    }
}

// With invisible characters between the marks, the caret stops and the clicks are those of the text with a
// few of them: around the letter and its first marks, and after all of them, where the text goes on. Some of
// these characters end a user-perceived character (ZWSP), others do not (ZWNJ): the stops between the first
// marks differ with them, and are the same with three marks or with thousands.
TEST(LongWordLayout, MarksWithInvisibleCharactersBetweenThemKeepTheirCaretStops) {
    const std::u16string before = u"Скидка 🇷🇺 ", after = u" 🇷🇺 до пятницы";
    const std::size_t letter = before.size();
    for (const auto& s : kInvisibleSeparators) {
        SCOPED_TRACE(s.name);
        auto text = [&](std::size_t marks) { return before + marksBetween(marks, s.separator) + after; };
        const std::size_t fewMarks = 3, manyMarks = 2'000;
        const std::u16string fewText = text(fewMarks), manyText = text(manyMarks);
        TextLayout few(shown(UTF16::toUTF8(fewText)), atWidth(300));
        TextLayout lots(shown(UTF16::toUTF8(manyText)), atWidth(300));
        ASSERT_EQ(lots.lineCount(), 1);
        const std::size_t pair = 1 + s.separator.size();
        const std::size_t afterFew = letter + 1 + fewMarks * pair, afterLots = letter + 1 + manyMarks * pair;
        // A position of the text with few marks, in the text with many: the same up to its last mark.
        auto inLots = [&](std::size_t inFew) { return inFew < afterFew ? inFew : inFew + (afterLots - afterFew); };
        for (std::size_t inFew = 0; inFew <= fewText.size(); ++inFew) {
            if (inFew > letter && inFew < afterFew) continue;  // among the first marks: stops vary by separator
            SCOPED_TRACE("at " + std::to_string(inFew));
            const CGRect expected = few.caretRect(inFew), caret = lots.caretRect(inLots(inFew));
            EXPECT_NEAR(caret.origin.x, expected.origin.x, 0.01);
            EXPECT_EQ(caret.origin.y, expected.origin.y);
        }
        // Clicks across the line, a point apart, find the same stops.
        const CGFloat middle = few.caretRect(0).origin.y + few.caretRect(0).size.height / 2;
        for (CGFloat x = -1; x < few.size().width + 2; x += 1) {
            SCOPED_TRACE("click at " + std::to_string(x));
            EXPECT_EQ(lots.indexAtPoint({x, middle}), inLots(few.indexAtPoint({x, middle})));
        }
        EXPECT_EQ(lots.lineAt(letter + 10).end, manyText.size());
        EXPECT_EQ(lots.size().width, few.size().width);
        EXPECT_EQ(lots.size().height, few.size().height);
    }
}

std::vector<std::uint32_t> pixelsOf(const std::u16string& text) {
    UIGraphicsBeginImageContextWithOptions({320, 200}, false, 2);
    shown(UTF16::toUTF8(text)).drawInRect({{10, 10}, {300, 180}});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGImage& bitmap = *image->CGImage();
    return {bitmap.pixels(), bitmap.pixels() + std::size_t(bitmap.width()) * bitmap.height()};
}

// The combining marks of the samples below.
bool isSampleMark(char16_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x05B0 && c <= 0x05C2) || (c >= 0x064B && c <= 0x0652) ||
           (c >= 0x093E && c <= 0x094D);
}

// Text with a few marks on each letter, and invisible characters between letters and marks as its languages
// write them, shows every mark, also when a line holds more marks than one letter may.
TEST(LongWordLayout, OrdinaryTextShowsEveryMark) {
    const struct {
        const char* name;
        std::u16string text;
    } samples[] = {
        {"Vietnamese, decomposed",
         u"Tie\u0302\u0301ng Vie\u0323\u0302t co\u0301 nhie\u0302\u0300u da\u0302\u0301u: ngu\u031Bo\u031B\u0300i "
         u"tru\u031Bo\u031B\u0300ng nhu\u031B\u0303ng, Ha\u0300 No\u0323\u0302i, Hue\u0302\u0301, "
         u"Đa\u0300 Na\u0306\u0303ng, Sa\u0300i Go\u0300n, Ca\u0302\u0300n Tho\u031B, Phu\u0301 Quo\u0302\u0301c"},
        {"Hebrew with points",
         u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05B2\u05DC\u05B5\u05D9\u05DB\u05B6\u05DD "
         u"\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u05D9\u05EA"},
        {"Devanagari with joiners",
         u"\u0939\u093F\u0928\u094D\u0926\u0940 \u0915\u094D\u200D\u0937 \u0915\u094D\u200C\u0937 "
         u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F"},
        {"Persian with ZWNJ and vowel signs",
         u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F "
         u"\u0646\u0627\u0645\u0647\u200C\u0647\u0627\u06CC \u0634\u064F\u0645\u0627"},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        const auto whole = pixelsOf(sample.text);
        int marks = 0;
        for (std::size_t i = 0; i < sample.text.size(); ++i) {
            if (!isSampleMark(sample.text[i])) continue;
            ++marks;
            std::u16string without = sample.text;
            without.erase(i, 1);
            EXPECT_NE(pixelsOf(without), whole) << "the mark at " << i << " does not show";
        }
        EXPECT_GE(marks, 5);
    }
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

// Characters that Unicode takes for letters or signs but a font installed here classes as marks (Noto Sans
// Arabic: the ligatures U+FC5E–U+FC63, the signs U+FBBC and U+FBC0; others for U+A8FA, U+1CF2, U+1CF3,
// U+1B6A), after a letter, with an invisible break opportunity, a soft hyphen or nothing after each: the
// shaper looks back over every one of them for the letter, so the layout must never give it such a row whole,
// wrapped or on one line.
const std::u16string_view kFontMarks[] = {u"\uFC5E", u"\uFC5F", u"\uFC60", u"\uFC61", u"\uFC62",
                                          u"\uFC63", u"\uFBBC", u"\uFBC0", u"\uA8FA", u"\u1CF2",
                                          u"\u1CF3", u"\u1B6A"};

std::u16string afterALetter(std::size_t count, std::u16string_view character, std::u16string_view separator) {
    std::u16string out = u"\u0628";
    while (out.size() < count) {
        out += character;
        out += separator;
    }
    return out;
}

void expectFontMarksCostAboutTheirLength(std::u16string_view separator, const std::string& between) {
    for (std::u16string_view character : kFontMarks) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", unsigned(character[0]));
        SCOPED_TRACE(name);
        const zdtest::GrowthStep wrappedAndOnOneLine = [&](std::size_t size) {
            auto text = std::make_shared<NSAttributedString>(shown(UTF16::toUTF8(afterALetter(size, character, separator))));
            return [text] {
                TextLayout wrapped(*text, atWidth(300));
                TextLayout oneLine(*text, {});
                ASSERT_GE(wrapped.lineCount(), 1);
                ASSERT_EQ(oneLine.lineCount(), 1);
            };
        };
        EXPECT_TRUE(zdtest::costGrowsLinearly(std::string(name) + " after a letter, " + between, wrappedAndOnOneLine, 1'000));
    }
}

TEST(LongWordLayout, CharactersAFontTakesForMarksCostAboutTheirLength) { expectFontMarksCostAboutTheirLength(u"", "nothing between"); }

TEST(LongWordLayout, CharactersAFontTakesForMarksCostAboutTheirLengthWithBreaksBetweenThem) {
    expectFontMarksCostAboutTheirLength(u"\u200B", "U+200B after each");
}

TEST(LongWordLayout, CharactersAFontTakesForMarksCostAboutTheirLengthWithSoftHyphensBetweenThem) {
    expectFontMarksCostAboutTheirLength(u"\u00AD", "a soft hyphen after each");
}

// The text drawn as Pango lays it out in one piece, as the layout would without the seams it adds, in black
// from the top left; and as the layout draws it.
std::vector<std::uint32_t> drawnInOnePiece(const std::u16string& text, CGSize size, CGFloat width) {
    UIGraphicsBeginImageContextWithOptions(size, false, 1);
    cairo_t* cr = UIGraphicsGetCurrentContext()->cairoContext();
    PangoLayout* layout = pango_layout_new(zdMeasuringContext());
    PangoFontDescription* font = zdFontDescription(*UIFont::systemFontOfSize(17));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string utf8 = UTF16::toUTF8(text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGImage& bitmap = *image->CGImage();
    return {bitmap.pixels(), bitmap.pixels() + std::size_t(bitmap.width()) * bitmap.height()};
}

std::vector<std::uint32_t> drawnByTheLayout(const std::u16string& text, CGSize size, CGFloat width) {
    UIGraphicsBeginImageContextWithOptions(size, false, 1);
    TextLayout(shown(UTF16::toUTF8(text)), atWidth(width)).draw(*UIGraphicsGetCurrentContext(), {0, 0});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGImage& bitmap = *image->CGImage();
    return {bitmap.pixels(), bitmap.pixels() + std::size_t(bitmap.width()) * bitmap.height()};
}

std::u16string repeatedTo(std::size_t length, std::u16string_view piece) {
    std::u16string out;
    while (out.size() < length) out += piece;
    return out;
}

// Whether two drawings show the same glyphs in the same places: equal, but where two glyphs overlap at the end of
// one run and the start of the next (the top bar of Devanagari letters), whose edge is drawn once for each run
// instead of once for both and so a little lighter. A glyph missing, added or moved leaves a pixel inked in one
// drawing and bare in the other, or one much lighter.
::testing::AssertionResult sameGlyphs(const std::vector<std::uint32_t>& drawn, const std::vector<std::uint32_t>& expected) {
    if (drawn.size() != expected.size()) return ::testing::AssertionFailure() << "drawings of different sizes";
    int blended = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] == expected[i]) continue;
        const int a = static_cast<int>(drawn[i] >> 24), b = static_cast<int>(expected[i] >> 24);
        if (a == 0 || b == 0 || std::abs(a - b) > 0x40)
            return ::testing::AssertionFailure() << "pixel " << i << " differs: alpha " << a << " against " << b;
        ++blended;
    }
    if (blended > 64) return ::testing::AssertionFailure() << blended << " pixels differ";
    return ::testing::AssertionSuccess();
}

// Paragraphs as their languages write them, long enough that the layout cuts the runs of those written
// without spaces (Thai and Khmer, with U+200B between words; Thai also with spaces between phrases only, its
// words found in a dictionary): every glyph and every line is where Pango puts it in the paragraph laid out
// in one piece.
TEST(LongWordLayout, OrdinaryParagraphsKeepTheirGlyphs) {
    const struct {
        const char* name;
        std::u16string text;
    } samples[] = {
        {"Thai", repeatedTo(700, u"\u0E2A\u0E48\u0E27\u0E19\u0E25\u0E14\u200B\u0E1E\u0E34\u0E40\u0E28\u0E29\u200B"
                                 u"\u0E2A\u0E33\u0E2B\u0E23\u0E31\u0E1A\u200B\u0E2A\u0E21\u0E32\u0E0A\u0E34\u0E01\u200B"
                                 u"\u0E17\u0E38\u0E01\u200B\u0E17\u0E48\u0E32\u0E19\u200B\u0E17\u0E35\u0E48\u200B"
                                 u"\u0E23\u0E49\u0E32\u0E19\u0E04\u0E49\u0E32\u200B\u0E02\u0E2D\u0E07\u200B"
                                 u"\u0E40\u0E23\u0E32\u200B\u0E43\u0E19\u200B\u0E40\u0E14\u0E37\u0E2D\u0E19\u0E19\u0E35\u0E49\u200B")},
        {"Thai with spaces between phrases alone", repeatedTo(700, repeatedTo(150, u"\u0E2A\u0E48\u0E27\u0E19\u0E25\u0E14"
                                                                                    u"\u0E1E\u0E34\u0E40\u0E28\u0E29") + u" ")},
        {"Khmer", repeatedTo(700, u"\u1780\u17B6\u179A\u200B\u1794\u1789\u17D2\u1785\u17BB\u17C7\u200B"
                                  u"\u178F\u1798\u17D2\u179B\u17C3\u200B\u1796\u17B7\u179F\u17C1\u179F\u200B"
                                  u"\u179F\u1798\u17D2\u179A\u17B6\u1794\u17CB\u200B\u179F\u1798\u17B6\u1787\u17B7\u1780\u200B"
                                  u"\u1780\u17B6\u178F\u200B\u1791\u17B6\u17C6\u1784\u17A2\u179F\u17CB\u200B")},
        {"Arabic", repeatedTo(700, u"\u062E\u0635\u0645 \u062E\u0627\u0635 \u0644\u062C\u0645\u064A\u0639 "
                                   u"\u0623\u0639\u0636\u0627\u0621 \u0628\u0637\u0627\u0642\u0629 "
                                   u"\u0627\u0644\u0648\u0644\u0627\u0621 \u0639\u0644\u0649 \u0643\u0644 "
                                   u"\u0627\u0644\u0645\u0634\u062A\u0631\u064A\u0627\u062A \u0641\u064A "
                                   u"\u0627\u0644\u0645\u062A\u0627\u062C\u0631 ")},
        {"Devanagari conjuncts without a space", repeatedTo(700, u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F"
                                                                 u"\u0938\u094D\u0924\u094D\u0930\u0940\u091C\u094D\u091E")},
        {"Arabic without a space", u"\u0645\u0627" + repeatedTo(700, u"\u0633\u0644\u0627\u0645")},
        {"Latin letters without a space", repeatedTo(700, u"AVAWaffirmToTaWaYo")},
        {"Devanagari", repeatedTo(700, u"\u0938\u092D\u0940 \u0938\u0926\u0938\u094D\u092F\u094B\u0902 "
                                       u"\u0915\u0947 \u0932\u093F\u090F \u0935\u093F\u0936\u0947\u0937 "
                                       u"\u091B\u0942\u091F, \u0926\u0941\u0915\u093E\u0928\u094B\u0902 "
                                       u"\u092E\u0947\u0902 \u0916\u0930\u0940\u0926 \u092A\u0930 ")},
    };
    constexpr CGFloat kWidth = 300;
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        const CGSize size{kWidth + 20, TextLayout(shown(UTF16::toUTF8(sample.text)), atWidth(kWidth)).size().height + 20};
        EXPECT_GT(size.height, 200) << "a paragraph of many lines";
        const auto pieces = drawnByTheLayout(sample.text, size, kWidth);
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [](std::uint32_t p) { return p != 0; }));
        EXPECT_TRUE(sameGlyphs(pieces, drawnInOnePiece(sample.text, size, kWidth)));
    }
}

}  // namespace
