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

// What one part of a drawn line looks like: its ink (alpha summed, in pixels), how wide the ink stands, and
// which share of its solid pixels is coloured (a colour emoji face; text is drawn in black).
struct PartInk {
    double amount = 0, width = 0, colouredShare = 0;
};
PartInk partInk(const CGImage& image, int left, int right) {
    PartInk ink;
    int first = right, last = left - 1, solid = 0, coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = left; x < right; ++x) {
            const auto p = image.pixelAt(x, y);
            if (p.a < 32) continue;
            ink.amount += p.a / 255.0;
            first = std::min(first, x), last = std::max(last, x);
            if (p.a < 200) continue;
            ++solid;
            coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 24 || std::max({p.r, p.g, p.b}) > 60;
        }
    if (last >= first) ink.width = last - first + 1;
    if (solid > 0) ink.colouredShare = double(coloured) / solid;
    return ink;
}

// Text in a face that no installed font carries (as word-processor pastes name them) is drawn from the text face
// that stands in for its kind, every digit, space and sign of it, as the same text in that face itself; only an
// emoji in the same run comes from the colour emoji face.
TEST(Text, FacesNotInstalledDrawTheirTextFromTheTextFaceAndOnlyEmojiFromTheEmojiFace) {
    constexpr CGFloat kScale = 2, kWidth = 400, kHeight = 60;
    const std::string words = "15.12 \u00A9 ", emoji = "\U0001F44D\U0001F3FF";
    struct Case {
        const char* family;     // as a document's style names it
        const char* textFace;   // as the application names the face that stands in for it
    };
    const Case cases[] = {
        {"Verdana", "Helvetica"},
        {"\"Calibri\",sans-serif", "Helvetica"},
        {"Tahoma", "Helvetica"},
        {"\"Segoe UI\"", "Helvetica"},
        {"Georgia", "Times New Roman"},
    };
    // The line in a face, read as a document writes it; drawn, and where the words and the emoji stand on it.
    struct Drawn {
        std::shared_ptr<const CGImage> image;
        int wordsEnd = 0, emojiEnd = 0;
    };
    auto draw = [&](const std::string& family) {
        const std::string html = "<span style='font-family:" + family + ";font-size:24px'>" + words + emoji + "</span>";
        auto text = NSAttributedString::initWithData(NSData(html.begin(), html.end()),
                                                     {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}});
        EXPECT_TRUE(text) << family;
        if (!text) return Drawn{};
        TextLayout layout(*text, {kWidth, true, 0});
        const std::size_t wordsUnits = UTF16::fromUTF8(words).size(), emojiUnits = UTF16::fromUTF8(emoji).size();
        EXPECT_GE(layout.lineAt(0).end, wordsUnits + emojiUnits) << family << " on one line";
        return Drawn{drawText(*text, {kWidth, kHeight}, CGRectMake(0, 0, kWidth, kHeight), kScale)->CGImage(),
                     int(layout.caretRect(wordsUnits).origin.x * kScale),
                     int(layout.caretRect(wordsUnits + emojiUnits).origin.x * kScale)};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const Drawn shown = draw(c.family), face = draw(std::string("\"") + c.textFace + "\"");
        ASSERT_TRUE(shown.image && face.image);
        const PartInk text = partInk(*shown.image, 0, shown.wordsEnd), faceText = partInk(*face.image, 0, face.wordsEnd);
        ASSERT_GT(faceText.amount, 0);
        EXPECT_EQ(shown.wordsEnd, face.wordsEnd) << "the words as wide as in the text face";
        EXPECT_NEAR(text.width / faceText.width, 1, 0.02);
        EXPECT_NEAR(text.amount / faceText.amount, 1, 0.02) << "as much ink as in the text face";
        EXPECT_LT(text.colouredShare, 0.02) << "the words in the text's colour";
        // The emoji: one picture about as wide as the text is tall, mostly coloured.
        const PartInk picture = partInk(*shown.image, shown.wordsEnd, shown.emojiEnd);
        EXPECT_GT(picture.width / kScale, 24 * 0.6);
        EXPECT_LT(picture.width / kScale, 24 * 1.5);
        EXPECT_GT(picture.colouredShare, 0.3);
    }
}

}  // namespace
