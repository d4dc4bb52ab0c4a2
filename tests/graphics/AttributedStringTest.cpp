/*
 * Tests text with attributes, whose indices count UTF-16 units although strings go in and come out
 * as UTF-8. Attributes are kept as runs, and the tests follow how edits split, extend and merge
 * them. Ranges are checked as strictly as content, because a wrong one would put a colour on the
 * wrong character. Character sets, which search the same kind of units, are tested at the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/NSCharacterSet.h"
#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

namespace {

const std::string kColor(NSForegroundColorAttributeName);

// Builds the attributes for a single colour. Two texts merge into one run when these compare
// equal.
NSAttributes colored(const std::shared_ptr<UIColor>& c) { return {{kColor, Value(c)}}; }

TEST(AttributedString, LengthsAndRangesCountUTF16Units) {
    NSAttributedString text("a😀б", colored(UIColor::redColor()));
    EXPECT_EQ(text.length(), 4u);  // the emoji is a surrogate pair
    EXPECT_EQ(UTF16::length("a😀б"), 4u);
    NSRange effective;
    // Index 2 is the second half of the emoji, which occupies units 1 and 2. The text has one run,
    // so the effective range is all four units.
    text.attributesAtIndex(2, &effective);
    EXPECT_EQ(effective, NSMakeRange(0, 4));
    EXPECT_TRUE(text.attributesAtIndex(4).empty());  // outside: nothing, no crash
    EXPECT_TRUE(text.attributeAtIndex(NSFontAttributeName, 0).isNull());
    EXPECT_EQ(text.attributedSubstringFromRange({1, 2})->string(), "😀");
    // Half a surrogate pair reads as a replacement character, never as broken UTF-8.
    EXPECT_EQ(text.attributedSubstringFromRange({1, 1})->string(), "\xEF\xBF\xBD");
    // 3 + 2 = 5 passes the length of 4. Taking a substring throws here, whereas asking for
    // attributes outside the text gives an empty answer.
    EXPECT_THROW(text.attributedSubstringFromRange({3, 2}), std::out_of_range);
}

TEST(AttributedString, MutationsKeepAttributesOnTheRightCharacters) {
    NSMutableAttributedString text("hello world", colored(UIColor::redColor()));
    text.addAttribute(kColor, Value(UIColor::blueColor()), {6, 5});
    // Replaced text takes the attributes of the first replaced character.
    text.replaceCharactersInRange({6, 5}, "мир");
    EXPECT_EQ(text.string(), "hello мир");
    EXPECT_TRUE(text.attributeAtIndex(kColor, 7) == Value(UIColor::blueColor()));
    // An insertion takes the attributes of the character before it.
    text.replaceCharactersInRange({5, 0}, ",");
    EXPECT_TRUE(text.attributeAtIndex(kColor, 5) == Value(UIColor::redColor()));
    // The appended text brings its own attributes, here none, unlike the insertion above, which
    // inherits from its neighbour.
    text.appendAttributedString(NSAttributedString("!"));
    EXPECT_TRUE(text.attributesAtIndex(text.length() - 1).empty());
    text.removeAttribute(kColor, {0, 3});
    NSRange r;
    EXPECT_TRUE(text.attributeAtIndex(kColor, 1, &r).isNull());
    EXPECT_EQ(r, NSMakeRange(0, 3));

    // Runs with the same value of the attribute come as one range.
    std::vector<NSRange> runs;
    // By now the text is "hello, мир!" with 11 units. The first 3 lost their colour, "lo, " is red
    // from 3 to 6, "мир" is blue from 7 to 9, and "!" at 10 has no colour.
    text.enumerateAttribute(kColor, {0, text.length()}, [&](const Value&, NSRange range, bool&) { runs.push_back(range); });
    const std::vector<NSRange> expected = {{0, 3}, {3, 4}, {7, 3}, {10, 1}};  // none, red, blue, none
    EXPECT_EQ(runs, expected);
    EXPECT_THROW(text.addAttribute(kColor, Value(1), {0, 100}), std::out_of_range);
    // A start beyond the end throws even for an empty range; only positions up to the length
    // itself are places in the text.
    EXPECT_THROW(text.deleteCharactersInRange({text.length() + 1, 0}), std::out_of_range);

    NSMutableAttributedString copy;
    copy.setAttributedString(text);
    EXPECT_TRUE(copy.isEqual(text));
    // Edits the copy alone. Were the storage shared, the original would change with it and the two
    // would still be equal.
    copy.deleteCharactersInRange({0, 1});
    EXPECT_FALSE(copy.isEqual(text));
}

TEST(AttributedString, AppendingMergesAlikeNeighboursOnly) {
    NSMutableAttributedString text;
    text.appendAttributedString(NSAttributedString("ab", colored(UIColor::redColor())));
    text.appendAttributedString(NSAttributedString("c", colored(UIColor::redColor())));
    text.appendAttributedString(NSAttributedString());
    NSMutableAttributedString mixed("d", colored(UIColor::blueColor()));
    mixed.appendAttributedString(NSAttributedString("e", colored(UIColor::redColor())));
    text.appendAttributedString(mixed);
    // Appends the text to itself, so the source grows while it is read; the result must hold
    // exactly two copies.
    text.appendAttributedString(text);
    EXPECT_EQ(text.string(), "abcdeabcde");
    std::vector<NSUInteger> lengths;
    for (const auto& run : text.runs()) lengths.push_back(run.length);
    // One copy has the runs "abc", "d" and "e", of lengths 3, 1 and 1. Where the copies meet, the
    // red "e" joins the red "abc" that follows into one run of 4, starting at unit 4.
    const std::vector<NSUInteger> expected = {3, 1, 4, 1, 1};  // red, blue, red, blue, red
    EXPECT_EQ(lengths, expected);
    NSRange effective;
    EXPECT_TRUE(text.attributeAtIndex(kColor, 5, &effective) == Value(UIColor::redColor()));
    EXPECT_EQ(effective, NSMakeRange(4, 4));
}

TEST(AttributedString, CharacterSetsFindMembersAsWholeCharacters) {
    const std::u16string text = UTF16::fromUTF8("😀 a b 😀");
    auto set = NSCharacterSet::characterSetWithCharactersInString("😀");
    // The emoji takes two units, so the match has length 2 in both directions. Searching backwards
    // finds the last one at 7 and gives its first unit, not its second.
    EXPECT_EQ(set.rangeOfCharacterInString(text), NSMakeRange(0, 2));
    EXPECT_EQ(set.rangeOfCharacterInString(text, true), NSMakeRange(7, 2));
    const auto ws = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    EXPECT_EQ(ws.rangeOfCharacterInString(text), NSMakeRange(2, 1));
    // U+2028 is the line separator and U+00A0 the no-break space: the set goes beyond ASCII. The
    // plain whitespace set, checked two lines down, leaves the newline out.
    EXPECT_TRUE(ws.longCharacterIsMember(0x2028));
    EXPECT_TRUE(ws.longCharacterIsMember(0xA0));
    EXPECT_FALSE(NSCharacterSet::whitespaceCharacterSet().longCharacterIsMember('\n'));
    EXPECT_EQ(ws.invertedSet().rangeOfCharacterInString(u"  x"), NSMakeRange(2, 1));
    EXPECT_EQ(ws.rangeOfCharacterInString(u"abc").location, NSNotFound);
}

}  // namespace
