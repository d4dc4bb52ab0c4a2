/*
 * Checks parsing of hexadecimal colour texts and the arithmetic on colours: multiplying, writing
 * back as hex, and luminance. Parsing and multiplying come in two forms, one that throws
 * NSErrorException and one that fills an NSError and returns null, and the tests expect the same
 * code from both. Results are read back through components(), which takes a colour apart into
 * floats.
 */
#include <gtest/gtest.h>

#include "ui/Categories/UIColor+Operations.h"
#include "graphics/UIImage.h"

namespace {

struct Components {
    CGFloat r, g, b, a;
};

Components components(const UIColor& c) {
    // Zero-initialised, so a colour that can't give its components records a failure and yields
    // zeros, not stray values.
    Components out{};
    EXPECT_TRUE(c.getRed(&out.r, &out.g, &out.b, &out.a));
    return out;
}

struct ParseCase {
    const char* text;
    Components expected;
};

TEST(ColorOperations, ParsesTheFourHexadecimalForms) {
    const ParseCase cases[] = {
        {"#FFF", {1, 1, 1, 1}},
        {"FFF", {1, 1, 1, 1}},
        {"#ff800080", {1, 128 / 255.0f, 0, 128 / 255.0f}},
        {"#F00F", {1, 0, 0, 1}},
        {"#0099cc", {0, 153 / 255.0f, 204 / 255.0f, 1}},
        // The scan stops at the first non-digit; the digit part still has six characters.
        {"#12345G", {1 / 255.0f, 35 / 255.0f, 69 / 255.0f, 1}},
        // Leading white space is skipped but counted: four characters, the four-digit rule.
        {"# FFF", {0, 1, 1, 1}},
        {"#0x1234", {0, 18 / 255.0f, 52 / 255.0f, 1}},
        // Characters are counted as the user sees them: F, F with an accent, F make three.
        {"FF\u0301F", {0, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        auto color = UIColorWithRGBA(c.text);
        ASSERT_TRUE(color) << c.text;
        Components got = components(*color);
        EXPECT_FLOAT_EQ(got.r, c.expected.r) << c.text;
        EXPECT_FLOAT_EQ(got.g, c.expected.g) << c.text;
        EXPECT_FLOAT_EQ(got.b, c.expected.b) << c.text;
        EXPECT_FLOAT_EQ(got.a, c.expected.a) << c.text;
    }
}

TEST(ColorOperations, BadTextsThrowTheirErrors) {
    const char* kLength = "Invalid RGB string, number of characters after '#' should be either 3, 4, 6 or 8";
    // The minimum count includes the "#": "#F" has two characters and is too short, while "#FF"
    // has three and fails on its digit count instead. Code 102 also covers a failed scan, so the
    // description tells the two apart.
    const struct {
        const char* text;
        long code;
        const char* description;
    } cases[] = {
        {"", 102, "Too small characters count"},
        {"#F", 102, "Too small characters count"},
        // Characters are what a reader sees: "#" and one "e" with two accents are two, not four code points.
        {"#e\u0301\u0301", 102, "Too small characters count"},
        {"#FF", 101, kLength},
        {"#GGG", 102, "Scan hex error"},
        {"#FFFFF", 101, kLength},
        {"#FFFFFFFFF", 101, kLength},
    };
    for (const auto& c : cases) {
        try {
            UIColorWithRGBA(c.text);
            ADD_FAILURE() << c.text << " parsed";
        } catch (const NSErrorException& e) {
            EXPECT_EQ(e.error().domain, "ColorErrorDomain") << c.text;
            EXPECT_EQ(e.error().code, c.code) << c.text;
            EXPECT_EQ(e.error().localizedDescription(), c.description) << c.text;
            EXPECT_EQ(e.error().userInfo.size(), 1u);  // the description and nothing else
        }
        // The same text through the form that reports by pointer: no exception, a null colour and
        // the same code.
        NSError error;
        EXPECT_EQ(UIColorWithRGBA(c.text, &error), nullptr);
        EXPECT_EQ(error.code, c.code);
    }
}

TEST(ColorOperations, MultiplicationClampsAndFailsWithoutRGBComponents) {
    // A single factor applies to alpha as well, so half of opaque white is also half transparent.
    Components half = components(*colorByMultiplying(*UIColor::whiteColor(), 0.5f));
    EXPECT_FLOAT_EQ(half.r, 0.5f);
    EXPECT_FLOAT_EQ(half.a, 0.5f);
    // 0.5 × 3 = 1.5 is clamped to 1, 0.2 × 3 gives 0.6, and alpha is held at 1.
    Components tripled = components(*colorByMultiplying(*UIColor::colorWithRed(0.5f, 0.2f, 0, 1), 3));
    EXPECT_FLOAT_EQ(tripled.r, 1);
    EXPECT_FLOAT_EQ(tripled.g, 0.6f);
    EXPECT_FLOAT_EQ(tripled.b, 0);
    EXPECT_FLOAT_EQ(tripled.a, 1);
    // Separate factors go in the order red, green, blue, alpha; -1 is clamped to 0 and 2 to 1.
    Components negative = components(*colorByMultiplying(*UIColor::whiteColor(), -1, 1, 2, 1));
    EXPECT_FLOAT_EQ(negative.r, 0);
    EXPECT_FLOAT_EQ(negative.b, 1);

    auto pattern = UIColor::colorWithPatternImage(UIImage::imageWithCGImage(
        CGImage::createFromRGB(1, 1, std::vector<std::uint8_t>{1, 2, 3}.data(), 3)));
    try {
        colorByMultiplying(*pattern, 0.5f);
        ADD_FAILURE() << "a pattern colour was multiplied";
    } catch (const NSErrorException& e) {
        EXPECT_EQ(e.error(), NSError("ColorErrorDomain", 111, "Can't provide color components"));
    }
    NSError error;
    EXPECT_EQ(colorByMultiplying(*pattern, 1, 1, 1, 1, &error), nullptr);
    EXPECT_EQ(error.code, 111);
    // Unlike multiplication, these two don't report a colour without components: they answer as
    // for black.
    EXPECT_EQ(hexString(*pattern), "#000000");
    EXPECT_EQ(luminance(*pattern), 0);
}

TEST(ColorOperations, HexStringAndLuminance) {
    // 0.6 × 255 = 153 is 99 in hex and 0.8 × 255 = 204 is cc. Alpha is never written, so the
    // half-transparent colour below gives the same text.
    EXPECT_EQ(hexString(*UIColor::colorWithRed(0, 0.6f, 0.8f, 1)), "#0099cc");
    EXPECT_EQ(hexString(*UIColor::colorWithRed(0, 0.6f, 0.8f, 0.5f)), "#0099cc");
    EXPECT_EQ(hexString(*UIColor::colorWithRed(1, 0.6f, 0, 1)), "#ff9900");
    EXPECT_EQ(hexString(*UIColor::colorWithWhite(0.267f, 1)), "#444444");  // 68.085 truncated
    EXPECT_EQ(hexString(*UIColor::whiteColor()), "#ffffff");
    EXPECT_FLOAT_EQ(luminance(*UIColor::whiteColor()), 1);
    // The plain mean of the components, 1.6 / 3 = 0.533. The common 0.299/0.587/0.114 weighting
    // would give about 0.651 and fail here.
    EXPECT_NEAR(luminance(*UIColor::colorWithRed(1, 0.6f, 0, 1)), 0.533, 0.001);
    EXPECT_FLOAT_EQ(luminance(*UIColor::colorWithWhite(0.25f, 1)), 0.25f);
}

}  // namespace
