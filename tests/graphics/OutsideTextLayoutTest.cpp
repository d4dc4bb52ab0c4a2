// Server text of any content laid out: characters Pango cannot take as they are (U+0000, which JSON may carry)
// leave the layout whole, its positions those of the text as given, with no warning from GLib or Pango.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Log.h"
#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "testing/MemoryPeak.h"

namespace outside_text_layout {

// The warnings and criticals GLib writes, of any domain, while a watch is open. Pango reports a layout whose
// text and positions disagree that way (and goes on, with "expect corrupted memory"); the writer can be set
// once a process, so it is set at the first watch and stays.
class GLibWarnings {
public:
    GLibWarnings() {
        static std::once_flag once;
        std::call_once(once, [] { g_log_set_writer_func(written, nullptr, nullptr); });
        std::lock_guard lock(mutex());
        seen().clear();
        watching() = true;
    }
    ~GLibWarnings() {
        std::lock_guard lock(mutex());
        watching() = false;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex());
        return seen();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static bool& watching() {
        static bool on = false;
        return on;
    }
    static std::vector<std::string>& seen() {
        static std::vector<std::string> s;
        return s;
    }
    static GLogWriterOutput written(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            std::string domain, message;
            for (gsize i = 0; i < count; ++i) {
                if (fields[i].length >= 0) continue;  // the texts are nul-terminated
                const std::string_view key = fields[i].key;
                if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
                if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
            }
            std::lock_guard lock(mutex());
            if (watching()) seen().push_back(domain + ": " + message);
        }
        return g_log_writer_default(level, fields, count, data);
    }
};

NSAttributedString shown(const std::u16string& text) {
    NSAttributes attributes;
    attributes[std::string(NSFontAttributeName)] = Value(UIFont::systemFontOfSize(17));
    return NSAttributedString(UTF16::toUTF8(text), attributes);
}

TextLayout::Options atWidth(CGFloat width) {
    TextLayout::Options o;
    o.width = width;
    return o;
}

std::u16string repeated(std::u16string_view piece, std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::u16string withReplacementCharacters(std::u16string text) {
    for (char16_t& c : text)
        if (c == 0) c = u'\uFFFD';
    return text;
}

const std::u16string kNul(1, u'\0');

const struct {
    const char* name;
    std::u16string text;
    CGFloat width;
} kTextsWithNuls[] = {
    {"between letters", u"ab" + kNul + kNul + u"cd", 300},
    {"at both ends and alone in a paragraph", kNul + u"Скидка 🇷🇺" + kNul + u"\n" + kNul + u"\nдо" + kNul, 300},
    {"among marks on a letter", u"a" + repeated(u"\u0301", 100) + repeated(kNul, 32) + repeated(u"\u0301", 100), 300},
    {"in a long word that wraps", repeated(u"abcdefghi" + kNul, 60), 100},
};

// A NUL shows as the replacement character, as a bad sequence in a reply's text does, and takes its one
// position of the text: every caret, click and line of the text is that of the text with U+FFFD in its place.
TEST(OutsideTextLayout, NulsLayOutAsReplacementCharactersAtTheirOwnPositions) {
    for (const auto& c : kTextsWithNuls) {
        SCOPED_TRACE(c.name);
        const std::u16string stand = withReplacementCharacters(c.text);
        ASSERT_NE(stand, c.text);
        GLibWarnings warnings;
        TextLayout layout(shown(c.text), atWidth(c.width));
        TextLayout expected(shown(stand), atWidth(c.width));
        ASSERT_EQ(layout.lineCount(), expected.lineCount());
        EXPECT_EQ(layout.size().width, expected.size().width);
        EXPECT_EQ(layout.size().height, expected.size().height);
        for (std::size_t at = 0; at <= c.text.size(); ++at) {
            SCOPED_TRACE("at " + std::to_string(at));
            const CGRect caret = layout.caretRect(at), want = expected.caretRect(at);
            EXPECT_EQ(caret.origin.x, want.origin.x);
            EXPECT_EQ(caret.origin.y, want.origin.y);
            EXPECT_EQ(caret.size.height, want.size.height);
            const TextLayout::LineSpan line = layout.lineAt(at), wantLine = expected.lineAt(at);
            EXPECT_EQ(line.start, wantLine.start);
            EXPECT_EQ(line.end, wantLine.end);
            EXPECT_EQ(line.wraps, wantLine.wraps);
            const CGPoint click{caret.origin.x + 0.5f, caret.origin.y + caret.size.height / 2};
            EXPECT_EQ(layout.indexAtPoint(click), expected.indexAtPoint(click));
            // (A mark after a NUL makes one character with it, which the caret does not stop inside.)
            if (at + 1 < c.text.size() && c.text[at] == 0 && line.end > at + 1 && c.text[at + 1] != u'\u0301') {
                EXPECT_GT(layout.caretRect(at + 1).origin.x, caret.origin.x) << "the NUL takes no room";
            }
        }
        EXPECT_EQ(warnings.messages(), std::vector<std::string>{});
    }
}

std::vector<std::uint32_t> pixelsOf(const std::u16string& text) {
    UIGraphicsBeginImageContextWithOptions({200, 40}, false, 2);
    shown(text).drawInRect({{5, 5}, {190, 30}});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGImage& bitmap = *image->CGImage();
    return {bitmap.pixels(), bitmap.pixels() + std::size_t(bitmap.width()) * bitmap.height()};
}

TEST(OutsideTextLayout, ANulIsDrawnAsTheReplacementCharacter) {
    GLibWarnings warnings;
    const auto drawn = pixelsOf(u"ab" + kNul + u"cd");
    EXPECT_EQ(drawn, pixelsOf(u"ab\uFFFDcd"));
    EXPECT_NE(drawn, pixelsOf(u"abcd"));
    EXPECT_EQ(warnings.messages(), std::vector<std::string>{});
}

// Control characters but tab and the line breaks show as the replacement character, each in its own place, and
// vertical tab and form feed break the line as U+2028 does: the bidirectional rules would take U+001C–U+001E for
// paragraph separators and U+001F for a segment separator, each starting runs of its own direction.
TEST(OutsideTextLayout, ControlCharactersLayOutAsTheCharactersTheyStandFor) {
    const struct {
        const char* name;
        std::u16string text, stand;
    } cases[] = {
        {"separators before Arabic", u"a\u001C\u0628\u001D\u0628\u001E\u0628\u001F\u0628 \u0628",
         u"a\uFFFD\u0628\uFFFD\u0628\uFFFD\u0628\uFFFD\u0628 \u0628"},
        {"other controls", u"Скидка\u0001\u0008\u007F\u0080\u009F 15%", u"Скидка\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD 15%"},
        {"vertical tab and form feed", u"до\u000Bпятницы\u000Cвключительно", u"до\u2028пятницы\u2028включительно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GLibWarnings warnings;
        TextLayout layout(shown(c.text), atWidth(300));
        TextLayout expected(shown(c.stand), atWidth(300));
        ASSERT_EQ(layout.lineCount(), expected.lineCount());
        EXPECT_EQ(layout.size().width, expected.size().width);
        EXPECT_EQ(layout.size().height, expected.size().height);
        for (std::size_t at = 0; at <= c.text.size(); ++at) {
            const CGRect caret = layout.caretRect(at), want = expected.caretRect(at);
            EXPECT_EQ(caret.origin.x, want.origin.x) << "at " << at;
            EXPECT_EQ(caret.origin.y, want.origin.y) << "at " << at;
        }
        EXPECT_EQ(pixelsOf(c.text), pixelsOf(c.stand));
        EXPECT_EQ(warnings.messages(), std::vector<std::string>{});
    }
}

// A line costs Pango and the layout about a kilobyte, and may hold one character: a layout takes the first
// 65,536 UTF-16 units of its text (far more than any server text shown), so that a text of newlines, as an
// offer's conditions may be, costs no more memory than that many, however long it is.
constexpr std::size_t kUnitsLaidOut = 65'536;

// Lines that hold the most lines for their units: empty ones, and ones of one letter. Each is a case of its
// own: laying out the limit's worth, twice, is most of its work.
struct ManyLines {
    const char* name;
    const char16_t* line;
};

class OutsideTextOfManyLines : public ::testing::TestWithParam<ManyLines> {};

TEST_P(OutsideTextOfManyLines, TakesTheMemoryOfTheUnitsLaidOutAtMost) {
    const std::u16string_view line = GetParam().line;
    const auto warm = shown(repeated(u"x\n", kUnitsLaidOut / 2));
    { TextLayout layout(warm, atWidth(300)); }  // Pango's caches and slices grow to the size measured
    const auto atLimit = shown(repeated(line, kUnitsLaidOut / line.size()));
    const auto longer = shown(repeated(line, 4 * kUnitsLaidOut / line.size()));
    std::size_t limitPeak = 0, longerPeak = 0;
    int limitLines = 0;
    CGRect limitEnd;
    {
        zdtest::MemoryPeak peak;
        TextLayout layout(atLimit, atWidth(300));
        limitPeak = peak.growth();
        limitLines = layout.lineCount();
        limitEnd = layout.caretRect(atLimit.length());
    }
    EXPECT_EQ(limitLines, static_cast<int>(kUnitsLaidOut / line.size()) + 1) << "a text at the limit is laid out whole";
    zdtest::MemoryPeak peak;
    TextLayout layout(longer, atWidth(300));
    longerPeak = peak.growth();
    EXPECT_LE(longerPeak, limitPeak + limitPeak / 4) << "at the limit " << limitPeak << " bytes";
    EXPECT_EQ(layout.lineCount(), limitLines);
    EXPECT_TRUE(Log::capturedContains("laid out up to its first 65536 only"));
    // Past what is laid out, positions stand at its end.
    const CGRect end = layout.caretRect(longer.length());
    EXPECT_EQ(end.origin.x, limitEnd.origin.x);
    EXPECT_EQ(end.origin.y, limitEnd.origin.y);
}

INSTANTIATE_TEST_SUITE_P(OutsideTextLayout, OutsideTextOfManyLines,
                         ::testing::Values(ManyLines{"EmptyLines", u"\n"}, ManyLines{"LinesOfOneLetter", u"x\n"}),
                         [](const ::testing::TestParamInfo<ManyLines>& info) { return info.param.name; });

// The size of the box of what is drawn (in pixels at scale 2) within a rectangle of the layout.
CGSize inkIn(const TextLayout& layout, CGRect area) {
    constexpr int kScale = 2;
    UIGraphicsBeginImageContextWithOptions(area.size, false, kScale);
    layout.draw(*UIGraphicsGetCurrentContext(), {-area.origin.x, -area.origin.y});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const CGImage& bitmap = *image->CGImage();
    int x0 = bitmap.width(), y0 = bitmap.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.pixelAt(x, y).a > 100) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    return x1 < 0 ? CGSizeZero : CGSizeMake(x1 - x0 + 1, y1 - y0 + 1);
}

// A text cut at the units laid out shows that it goes on: what its last line draws after the end of the text
// laid out is "…" as drawn alone, whether the cut falls inside a paragraph or right after one ends. Positions
// past the cut, and a click on the mark, stand at that end, before the mark.
TEST(OutsideTextLayout, ATextCutAtTheUnitsLaidOutEndsWithAShorteningMark) {
    const struct {
        const char* name;
        std::u16string text;
    } cases[] = {
        {"inside a paragraph", repeated(u"Скидка 15% на всё. ", 4'000)},
        {"after a paragraph's end", repeated(u"x", kUnitsLaidOut - 1) + u"\nдо пятницы"},
    };
    TextLayout alone(shown(u"\u2026"), {});
    const CGSize mark = inkIn(alone, {{0, 0}, alone.size()});
    ASSERT_GT(mark.width, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.text.size(), kUnitsLaidOut);
        TextLayout layout(shown(c.text), atWidth(300));
        const CGRect end = layout.caretRect(c.text.size());
        EXPECT_EQ(layout.lineAt(c.text.size()).end, kUnitsLaidOut);
        EXPECT_EQ(layout.caretRect(kUnitsLaidOut), end);
        const CGSize drawn = inkIn(layout, {end.origin, {300 - end.origin.x, end.size.height}});
        EXPECT_NEAR(drawn.width, mark.width, 1);
        EXPECT_NEAR(drawn.height, mark.height, 1);
        EXPECT_EQ(layout.indexAtPoint({end.origin.x + mark.width / 4, end.origin.y + end.size.height / 2}), kUnitsLaidOut);
    }
}

}  // namespace outside_text_layout
