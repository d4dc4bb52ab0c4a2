/*
 * Checks that turning HTML into attributed text keeps soft hyphens, drops the tags, and switches
 * hyphenation on through a paragraph style.
 */
#include <gtest/gtest.h>

#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "util/String+Attributed.h"

TEST(AttributedText, SoftHyphensSurviveAndOneHyphenatingStyleCoversTheText) {
    auto text = attributedStringByRemovingHTMLTags("<p>hyphen&shy;ation &amp; <b>more</b></p>");
    ASSERT_TRUE(text);
    // The ampersand entity yields no character, so the spaces on its two sides meet.
    EXPECT_EQ(text->string(), "hyphen\u00ADation  more");
    NSRange range{};
    auto style = text->attributeAtIndex(NSParagraphStyleAttributeName, 0, &range).objectAs<NSParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->hyphenationFactor, 1.0f);
    EXPECT_EQ(range.location, 0u);
    EXPECT_EQ(range.length, text->length());
    // The shared default style is left as it was.
    EXPECT_EQ(NSParagraphStyle::defaultParagraphStyle()->hyphenationFactor, 0.0f);
}

TEST(AttributedText, MalformedMarkupKeepsWhatCameBefore) {
    // The closing i tag does not match the open b, so reading stops there.
    EXPECT_EQ(attributedStringByRemovingHTMLTags("ok &shy;<b>bad</i> rest")->string(), "ok \u00ADbad");
    EXPECT_EQ(attributedStringByRemovingHTMLTags("")->length(), 0u);
}
