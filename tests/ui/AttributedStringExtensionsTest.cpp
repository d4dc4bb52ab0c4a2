/*
 * Exercises trimming, appending and HTML import on attributed strings, checking text and
 * attributes together. trimmed() returns a new string and leaves its argument alone, while
 * trimInPlace() changes the one it is given; both cut only at the ends. Imported HTML is passed
 * through trimmed() before its text is compared.
 */
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "ui/Categories/NSAttributedString+Extensions.h"

namespace {

const std::string kColor(NSForegroundColorAttributeName);

TEST(AttributedStringExtensions, TrimmingKeepsInnerCharactersAndAttributes) {
    // The no-break space U+00A0 and the line separator U+2028 count as white space too. Text made
    // only of such characters becomes an empty string, not null.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  card \n", "card"},
        {" \n\t \u2028", ""},
        {"", ""},
        {"a  b", "a  b"},
        {"\u00A0x\u00A0", "x"},
    };
    for (const auto& c : cases) {
        NSAttributedString text(c.text, {{kColor, Value(UIColor::redColor())}});
        auto out = trimmed(text);
        EXPECT_EQ(out->string(), c.expected) << c.text;
        EXPECT_EQ(text.string(), c.text);  // the receiver is unchanged
    }

    // The four letters keep the attributes they had.
    NSMutableAttributedString mixed("  ", {});
    appendString(mixed, "ca", NSAttributes{{kColor, Value(UIColor::redColor())}});
    appendString(mixed, "rd", NSAttributes{{kColor, Value(UIColor::blueColor())}});
    appendString(mixed, " \n");
    auto out = trimmed(mixed);
    ASSERT_EQ(out->string(), "card");
    // Trimming two leading spaces moves the border between the colours from index 4 to 2, so index
    // 1 is the red "a" and index 2 the blue "r".
    EXPECT_TRUE(out->attributeAtIndex(kColor, 1) == Value(UIColor::redColor()));
    EXPECT_TRUE(out->attributeAtIndex(kColor, 2) == Value(UIColor::blueColor()));

    // A set without the first or last character changes nothing.
    auto xs = NSCharacterSet::characterSetWithCharactersInString("x");
    EXPECT_EQ(trimmed(NSAttributedString(" a "), xs)->string(), " a ");
}

TEST(AttributedStringExtensions, TrimmingRemovesSurrogatePairsWhole) {
    auto set = NSCharacterSet::characterSetWithCharactersInString("😀");
    NSMutableAttributedString text("😀😀card😀", {{kColor, Value(UIColor::redColor())}});
    // Lengths count UTF-16 units: three emoji of two units each and four letters make 10. Removing
    // half a pair would leave broken text.
    EXPECT_EQ(text.length(), 10u);
    trimInPlace(text, set);
    EXPECT_EQ(text.string(), "card");
    EXPECT_EQ(text.length(), 4u);
    // An inner pair stays.
    NSMutableAttributedString inner("a😀b");
    trimInPlace(inner, set);
    EXPECT_EQ(inner.length(), 4u);
}

TEST(AttributedStringExtensions, AppendWithoutAttributesAddsABareCharacter) {
    NSMutableAttributedString text("ab", {{kColor, Value(UIColor::redColor())}});
    appendString(text, "c");
    EXPECT_EQ(text.string(), "abc");
    // The new character doesn't inherit the red of its neighbour.
    EXPECT_TRUE(text.attributesAtIndex(2).empty());
    EXPECT_FALSE(text.attributesAtIndex(1).empty());
}

TEST(AttributedStringExtensions, HTMLImportWithItsStyleBlock) {
    auto text = NSAttributedStringWithHTML(
        "<head><style> .bolded {font-family: HelveticaNeue-Medium; font-size: 16.0px;} .branded {color: #ff9900;} "
        "</style></head><body>\n<p>Добавьте <span class=\"bolded branded\">карту</span></p>\n</body>");
    ASSERT_TRUE(text);
    auto clean = trimmed(*text);
    EXPECT_EQ(clean->string(), "Добавьте карту");
    // "Добавьте " takes indexes 0 to 8, so index 10 is the second letter of the styled word.
    auto font = clean->attributeAtIndex(NSFontAttributeName, 10).objectAs<UIFont>();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), "HelveticaNeue-Medium");
    EXPECT_EQ(font->pointSize(), 16);
    // Past the size the styled reading takes, the text without its styles; past what plain text may be, nothing.
    auto large = NSAttributedStringWithHTML("<p>" + std::string(600 * 1024, 'x') + "</p>");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->string(), std::string(600 * 1024, 'x'));
    // 3 << 20 is 3,145,728 letters, past the plain-text limit, whereas the 614,400 above only lost
    // their styles. The refusal is a null result and a log line.
    EXPECT_EQ(NSAttributedStringWithHTML("<p>" + std::string(3 << 20, 'x') + "</p>"), nullptr);
    EXPECT_TRUE(Log::capturedContains("the document is too large"));
}

}  // namespace
