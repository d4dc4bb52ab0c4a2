#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"

using namespace gtest_graphics;

namespace {

NSAttributes attrs(const std::shared_ptr<UIFont>& font, std::shared_ptr<NSParagraphStyle> style = nullptr) {
    NSAttributes a{{std::string(NSFontAttributeName), Value(font)},
                   {std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}};
    if (style) a[std::string(NSParagraphStyleAttributeName)] = Value(style);
    return a;
}

std::shared_ptr<UIImage> drawText(const NSAttributedString& text, CGSize canvas, CGRect rect, CGFloat scale = 2) {
    UIGraphicsBeginImageContextWithOptions(canvas, false, scale);
    text.drawInRect(rect);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST(Text, ApplicationFacesMapToInstalledFonts) {
    struct Case {
        const char* name;
        const char* face;
    };
    const Case cases[] = {
        {"HelveticaNeue", "DejaVu Sans"},
        {"HelveticaNeue-Light", "DejaVu Sans Ultra-Light"},
        {"HelveticaNeue-Medium", "DejaVu Sans Bold"},
        {"HelveticaNeue-Bold", "DejaVu Sans Bold"},
        {".HelveticaNeueInterface-Regular", "DejaVu Sans"},
        {"Times New Roman", "DejaVu Serif"},
    };
    for (const auto& c : cases) {
        auto font = UIFont::fontWithName(c.name, 17);
        EXPECT_EQ(font->fontName(), c.name);
        EXPECT_EQ(font->pointSize(), 17);
        EXPECT_EQ(font->resolvedFaceDescription(), c.face) << c.name;
    }
    EXPECT_EQ(UIFont::fontWithName("HelveticaNeue", 12)->fontWithTraits(UIFont::TraitBold)->resolvedFaceDescription(),
              "DejaVu Sans Bold");
    auto font = UIFont::fontWithName("HelveticaNeue", 20);
    EXPECT_GT(font->lineHeight(), 20);
    EXPECT_LT(font->lineHeight(), 30);
    EXPECT_GT(font->ascender(), 0);
    EXPECT_LT(font->descender(), 0);
}

TEST(Text, OneFontConfigurationServesTheWholeProcess) {
    // Once text has been measured, the process's default configuration is the application's own (with its
    // face mapping): the system's configuration files are not read a second time for another default.
    ASSERT_FALSE(UIFont::fontWithName("HelveticaNeue-Light", 17)->resolvedFaceDescription().empty());
    FcPattern* pattern = FcPatternCreate();
    ASSERT_TRUE(FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("HelveticaNeue-Light")));
    ASSERT_TRUE(FcConfigSubstitute(nullptr, pattern, FcMatchPattern));
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(pattern, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_STREQ(reinterpret_cast<const char*>(family), "DejaVu Sans");
    FcPatternDestroy(pattern);
}

TEST(Text, LongerTextMeasuresWiderAndWrapsAtTheWidth) {
    auto font = UIFont::fontWithName("HelveticaNeue", 14);
    CGSize shortSize = NSStringSizeWithAttributes("Карта", attrs(font));
    CGSize longSize = NSStringSizeWithAttributes("Карта лояльности", attrs(font));
    EXPECT_GT(shortSize.width, 20);
    EXPECT_GT(longSize.width, shortSize.width);
    EXPECT_NEAR(longSize.height, shortSize.height, 0.01);

    const std::string text = "The quick brown fox jumps over the lazy dog again and again";
    CGRect oneLine = NSStringBoundingRectWithSize(text, {CGFLOAT_MAX_VALUE, CGFLOAT_MAX_VALUE},
                                                  NSStringDrawingUsesLineFragmentOrigin, attrs(font));
    CGRect wrapped = NSStringBoundingRectWithSize(text, {120, CGFLOAT_MAX_VALUE}, NSStringDrawingUsesLineFragmentOrigin,
                                                  attrs(font));
    EXPECT_GT(oneLine.size.width, 300);
    EXPECT_LE(wrapped.size.width, 120);
    EXPECT_GT(wrapped.size.height, 3 * oneLine.size.height);
    // Without line-fragment layout the text stays on one line whatever the width.
    CGRect single = NSStringBoundingRectWithSize(text, {120, CGFLOAT_MAX_VALUE}, 0, attrs(font));
    EXPECT_NEAR(single.size.height, oneLine.size.height, 0.01);
    // A word longer than the width is broken inside it rather than overflowing.
    CGRect longWord = NSStringBoundingRectWithSize("Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {60, CGFLOAT_MAX_VALUE},
                                                   NSStringDrawingUsesLineFragmentOrigin, attrs(font));
    EXPECT_LE(longWord.size.width, 60);
    EXPECT_EQ(NSAttributedString().boundingRectWithSize({100, 100}, NSStringDrawingUsesLineFragmentOrigin).size,
              CGSizeZero);
}

TEST(Text, ParagraphStyleSetsLineHeightSpacingAndLineLimits) {
    auto font = UIFont::fontWithName("HelveticaNeue", 14);
    NSAttributedString twoLines("first\nsecond", attrs(font));
    CGFloat natural = twoLines.boundingRectWithSize({300, 1000}, NSStringDrawingUsesLineFragmentOrigin).size.height;

    auto doubled = std::make_shared<NSParagraphStyle>();
    doubled->lineHeightMultiple = 2;
    NSAttributedString wrappedText("one two three four five six seven eight nine ten", attrs(font, doubled));
    NSAttributedString plainText("one two three four five six seven eight nine ten", attrs(font));
    CGFloat plainHeight = plainText.boundingRectWithSize({80, 1000}, NSStringDrawingUsesLineFragmentOrigin).size.height;
    CGFloat doubledHeight =
        wrappedText.boundingRectWithSize({80, 1000}, NSStringDrawingUsesLineFragmentOrigin).size.height;
    EXPECT_GT(doubledHeight, 1.7 * plainHeight);

    auto spaced = std::make_shared<NSParagraphStyle>();
    spaced->paragraphSpacing = 10;
    NSAttributedString spacedText("first\nsecond", attrs(font, spaced));
    EXPECT_NEAR(spacedText.boundingRectWithSize({300, 1000}, NSStringDrawingUsesLineFragmentOrigin).size.height,
                natural + 10, 0.01);

    // Truncating and clipping paragraphs stay on one line; truncation fits it into the width.
    auto tail = std::make_shared<NSParagraphStyle>();
    tail->lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    TextLayout truncated(NSAttributedString("one two three four five six seven eight nine ten", attrs(font, tail)),
                         {80, true, 0});
    EXPECT_EQ(truncated.lineCount(), 1);
    EXPECT_LE(truncated.size().width, 80);
    auto clip = std::make_shared<NSParagraphStyle>();
    clip->lineBreakMode = NSLineBreakMode::ByClipping;
    TextLayout clipped(NSAttributedString("one two three four five six seven eight nine ten", attrs(font, clip)),
                       {80, true, 0});
    EXPECT_EQ(clipped.lineCount(), 1);
    EXPECT_GT(clipped.size().width, 80);

    TextLayout limited(plainText, {80, true, 2});
    EXPECT_EQ(limited.lineCount(), 2);
    TextLayout all(plainText, {80, true, 0});
    EXPECT_GT(all.lineCount(), 2);
    // A trailing line break opens one more (empty) line.
    NSAttributedString trailing("first\n", attrs(font));
    EXPECT_GT(trailing.boundingRectWithSize({300, 1000}, NSStringDrawingUsesLineFragmentOrigin).size.height,
              1.5 * NSAttributedString("first", attrs(font)).size().height);
}

TEST(Text, HyphenatingParagraphsBreakLongWordsWithAHyphen) {
    auto font = UIFont::fontWithName("HelveticaNeue", 14);
    auto hyphenating = std::make_shared<NSParagraphStyle>();
    hyphenating->hyphenationFactor = 1;
    const std::string word = "достопримечательности";
    NSAttributedString plain(word, attrs(font));
    NSAttributedString hyphenated(word, attrs(font, hyphenating));
    CGFloat full = plain.size().width;
    TextLayout layout(hyphenated, {full * 0.6f, true, 0});
    EXPECT_EQ(layout.lineCount(), 2);
    EXPECT_LE(layout.size().width, full * 0.6f);
    EXPECT_EQ(hyphenated.string(), word);  // the hyphen is drawn, never stored
    // The drawing equals the word broken by hand with a hyphen at one of its splits; without hyphenation
    // it matches none of them.
    auto render = [&](const NSAttributedString& text) {
        return drawText(text, {full, 60}, CGRectMake(0, 0, full * 0.6f, 60), 1)->CGImage()->copyRGBA();
    };
    auto matchesSomeSplit = [&](const std::vector<std::uint8_t>& pixels) {
        std::u16string units = UTF16::fromUTF8(word);
        for (std::size_t k = 2; k + 2 < units.size(); ++k) {
            std::string split = UTF16::toUTF8(units.substr(0, k)) + "-\n" + UTF16::toUTF8(units.substr(k));
            if (render(NSAttributedString(split, attrs(font))) == pixels) return true;
        }
        return false;
    };
    EXPECT_TRUE(matchesSomeSplit(render(hyphenated)));
    EXPECT_EQ(TextLayout(plain, {full * 0.6f, true, 0}).lineCount(), 2);
    EXPECT_FALSE(matchesSomeSplit(render(plain)));
}

TEST(Text, CentredTitleIsDrawnInTheMiddleOfItsRectangle) {
    auto font = UIFont::fontWithName("HelveticaNeue-Bold", 16);
    auto centred = std::make_shared<NSParagraphStyle>();
    centred->alignment = NSTextAlignment::Center;
    NSAttributedString title("Zendarox", attrs(font, centred));
    // Drawn at scale 2 into a 200-point-wide rectangle: the ink is centred horizontally.
    auto image = drawText(title, {200, 40}, CGRectMake(0, 0, 200, 40));
    Box ink = inkBounds(*image->CGImage());
    ASSERT_FALSE(ink.empty());
    double centre = (ink.minX + ink.maxX) / 2.0;
    EXPECT_NEAR(centre, 200, 4);
    // The measured size holds at any scale: drawing at 1 and 2 give the same ink width in points.
    auto small = drawText(title, {200, 40}, CGRectMake(0, 0, 200, 40), 1);
    Box inkSmall = inkBounds(*small->CGImage());
    EXPECT_NEAR((ink.maxX - ink.minX) / 2.0, inkSmall.maxX - inkSmall.minX, 2);
}

TEST(Text, EachParagraphTakesItsOwnAlignment) {
    auto font = UIFont::fontWithName("HelveticaNeue", 14);
    auto right = std::make_shared<NSParagraphStyle>();
    right->alignment = NSTextAlignment::Right;
    NSMutableAttributedString text("left\n", attrs(font));
    text.appendAttributedString(NSAttributedString("right", attrs(font, right)));
    auto image = drawText(text, {200, 60}, CGRectMake(0, 0, 200, 60), 1);
    Box top{}, bottom{};
    auto rows = [&](int y0, int y1) {
        Box b;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 200; ++x)
                if (image->CGImage()->pixelAt(x, y).a > 32) {
                    if (b.minX < 0 || x < b.minX) b.minX = x;
                    b.maxX = std::max(b.maxX, x);
                }
        return b;
    };
    CGFloat line = font->lineHeight();
    top = rows(0, static_cast<int>(line));
    bottom = rows(static_cast<int>(line) + 1, static_cast<int>(2 * line));
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    EXPECT_LT(top.minX, 5);
    EXPECT_GT(bottom.maxX, 190);
    EXPECT_GT(bottom.minX, 120);
}

TEST(Text, TextTakesItsColourAndLinesBelowTheRectangleAreLeftOut) {
    auto font = UIFont::fontWithName("HelveticaNeue-Bold", 20);
    NSAttributes red = attrs(font);
    red[std::string(NSForegroundColorAttributeName)] = Value(UIColor::redColor());
    NSAttributedString text("WWW\nWWW", red);
    CGFloat line = font->lineHeight();
    auto image = drawText(text, {100, 100}, CGRectMake(0, 0, 100, line + 2), 1);
    Box ink = inkBounds(*image->CGImage(), 200);
    ASSERT_FALSE(ink.empty());
    EXPECT_LT(ink.maxY, line + 2);
    CGImage::RGBA sample = image->CGImage()->pixelAt((ink.minX + ink.maxX) / 2, (ink.minY + ink.maxY) / 2);
    bool foundRed = false;
    for (int y = ink.minY; y <= ink.maxY && !foundRed; ++y)
        for (int x = ink.minX; x <= ink.maxX && !foundRed; ++x)
            foundRed = near(image->CGImage()->pixelAt(x, y), kRed, 0);
    EXPECT_TRUE(foundRed) << int(sample.r);
}

}  // namespace
