// The shared colour scheme, the branded faces and colours, and the branding styles by kind of view.
#include <gtest/gtest.h>

#include <array>

#include "testing/TestSupport.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIView+Branding.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

namespace {

using RGBA = std::array<CGFloat, 4>;

// A null colour comes back as four -1 values, far from the 0 to 1 range the tests expect, so a
// comparison fails instead of dereferencing null.
RGBA rgba(const std::shared_ptr<UIColor>& color) {
    RGBA c{-1, -1, -1, -1};
    if (color) color->getRed(&c[0], &c[1], &c[2], &c[3]);
    return c;
}

// ASSERT_NE returns only from this helper, so after a null colour the calling test still goes on
// to its next line.
void expectColor(const std::shared_ptr<UIColor>& color, RGBA expected) {
    ASSERT_NE(color, nullptr);
    RGBA c = rgba(color);
    // The tolerance is tight: an expected value of 0.667 for two thirds would be off by about
    // 0.0003 and fail, which is why fractions are written out as 2.0f / 3.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], expected[i], 1e-6) << "component " << i;
}

constexpr RGBA kPrimary{1, 0.6f, 0, 1};
constexpr RGBA kSecondary{0, 0.6f, 0.8f, 1};

TEST(InterfaceScheme, TheDefaultSchemeIsSharedAndCarriesTheBrandPalette) {
    auto scheme = InterfaceScheme::defaultInterfaceScheme();
    // Compares the pointers: two calls have to return the same object, not two equal schemes.
    EXPECT_EQ(scheme, InterfaceScheme::defaultInterfaceScheme());
    expectColor(scheme->titleColor(), {1, 1, 1, 1});
    expectColor(scheme->detailColor(), rgba(UIColor::lightTextColor()));
    expectColor(scheme->placeholderColor(), {2.0f / 3, 2.0f / 3, 2.0f / 3, 1});
    // Both assertions stop the test before the optional is dereferenced or indexed out of range
    // below.
    ASSERT_TRUE(scheme->brandColors().has_value());
    ASSERT_EQ(scheme->brandColors()->size(), 3u);
    // The order matters: the secondary colour is at index 0 and the primary one at index 1, and
    // the branded colour functions below have to agree with that.
    expectColor((*scheme->brandColors())[0], kSecondary);
    expectColor((*scheme->brandColors())[1], kPrimary);
    expectColor((*scheme->brandColors())[2], {0.267f, 0.267f, 0.267f, 1});
    // Identity, not equal components: the function has to hand out the very object stored in the
    // palette.
    EXPECT_EQ(primaryBrandedColor(), (*scheme->brandColors())[1]);
    EXPECT_EQ(secondaryBrandedColor(), (*scheme->brandColors())[0]);

    // A scheme constructed directly starts with nothing set. The palette is then an empty
    // optional, which differs from a palette with no colours in it.
    InterfaceScheme empty;
    EXPECT_FALSE(empty.titleColor() || empty.detailColor() || empty.placeholderColor() || empty.brandColors());
}

TEST(InterfaceScheme, BrandedFacesKeepTheirNameAndExactSize) {
    struct Case {
        // A plain function pointer, so each branded font function can sit in the table as it is;
        // one with another signature would not compile here.
        std::shared_ptr<UIFont> (*make)(CGFloat);
        const char* name;
    };
    for (auto [make, name] : {Case{lightBrandedFontOfSize, "HelveticaNeue-Light"},
                              Case{regularBrandedFontOfSize, "HelveticaNeue"},
                              Case{mediumBrandedFontOfSize, "HelveticaNeue-Medium"},
                              Case{boldBrandedFontOfSize, "HelveticaNeue-Bold"}}) {
        auto font = make(17);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->fontName(), name);
        EXPECT_EQ(font->pointSize(), 17);
    }
}

TEST(BrandingStyle, UnassignedAndUnknownStylesChangeNothing) {
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 100, 40));
    // A view that was never given a style reads as skipped, so applying the brand to it has to
    // leave background and corners as they were.
    EXPECT_EQ(brandingStyle(*view), SkippedBrandingStyle);
    applyInterfaceBrand(*view);
    EXPECT_EQ(view->backgroundColor(), nullptr);
    EXPECT_EQ(view->layer()->cornerRadius(), 0);

    for (NSInteger odd : {NSInteger(7), NSInteger(-1)}) {
        setBrandingStyle(*view, odd);
        // An unknown number is stored and read back unchanged; it just selects no look.
        EXPECT_EQ(brandingStyle(*view), odd);
        EXPECT_EQ(view->backgroundColor(), nullptr);
        EXPECT_FALSE(view->layer()->shouldRasterize());
    }
    // A foreground style on a plain view has nothing to colour.
    setBrandingStyle(*view, PrimaryForegroundStyle);
    EXPECT_EQ(view->backgroundColor(), nullptr);
}

TEST(BrandingStyle, ButtonStylesGiveTheLayerTheBackgroundAndTheTitleColours) {
    // Set before the style is applied, because the layer's rasterization scale checked below has
    // to match the screen's.
    UIScreen::mainScreen()->setScale(2);
    auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 200, 44));
    setBrandingStyle(*button, PrimaryButtonBrandingStyle);
    // The reference stays valid while the button lives, so the checks after each later style look
    // at the same layer.
    auto& layer = *button->layer();
    EXPECT_EQ(layer.cornerRadius(), 4);
    EXPECT_EQ(layer.borderWidth(), 0);
    EXPECT_FALSE(layer.borderColor().has_value());
    EXPECT_TRUE(layer.masksToBounds());
    EXPECT_TRUE(layer.shouldRasterize());
    EXPECT_EQ(layer.rasterizationScale(), 2);
    expectColor(button->backgroundColor(), kPrimary);
    expectColor(button->titleColorForState(UIControlStateNormal), {1, 1, 1, 1});
    // The highlighted title is the normal one with every component halved, alpha included: white
    // 1, 1, 1, 1 becomes 0.5 four times.
    expectColor(button->titleColorForState(UIControlStateHighlighted), {0.5f, 0.5f, 0.5f, 0.5f});

    // Outlined: a primary border on white; and back again, which removes the border.
    setBrandingStyle(*button, SecondaryButtonBrandingStyle);
    EXPECT_EQ(layer.borderWidth(), 2);
    ASSERT_TRUE(layer.borderColor().has_value());
    expectColor(UIColor::colorWithCGColor(*layer.borderColor()), kPrimary);
    expectColor(button->backgroundColor(), {1, 1, 1, 1});
    expectColor(button->titleColorForState(UIControlStateNormal), kPrimary);
    // Half of the primary colour: 1, 0.6, 0, 1 gives 0.5, 0.3, 0, 0.5.
    expectColor(button->titleColorForState(UIControlStateHighlighted), {0.5f, 0.3f, 0, 0.5f});
    // Going back has to reset the border width and colour explicitly, since the outlined style
    // left 2 points of primary colour on the layer.
    setBrandingStyle(*button, PrimaryButtonBrandingStyle);
    EXPECT_EQ(layer.borderWidth(), 0);
    EXPECT_FALSE(layer.borderColor().has_value());
    expectColor(button->backgroundColor(), kPrimary);

    // Skipped afterwards undoes nothing.
    setBrandingStyle(*button, SkippedBrandingStyle);
    EXPECT_EQ(layer.cornerRadius(), 4);
    expectColor(button->backgroundColor(), kPrimary);

    // A foreground style on a fresh button sets only its titles.
    auto plain = std::make_shared<UIButton>(CGRectMake(0, 0, 200, 44));
    setBrandingStyle(*plain, SecondaryForegroundStyle);
    expectColor(plain->titleColorForState(UIControlStateNormal), kSecondary);
    // Half of the secondary colour: 0, 0.6, 0.8, 1 gives 0, 0.3, 0.4, 0.5.
    expectColor(plain->titleColorForState(UIControlStateHighlighted), {0, 0.3f, 0.4f, 0.5f});
    EXPECT_EQ(plain->backgroundColor(), nullptr);
    EXPECT_EQ(plain->layer()->cornerRadius(), 0);
}

TEST(BrandingStyle, LabelsAndIndicatorsTakeTheForegroundColours) {
    auto label = std::make_shared<UILabel>();
    setBrandingStyle(*label, PrimaryForegroundStyle);
    expectColor(label->textColor(), kPrimary);
    // A label gets the same halved colour as a button title, but through its highlighted text
    // colour.
    expectColor(label->highlightedTextColor(), {0.5f, 0.3f, 0, 0.5f});
    // A button style on a label: the layer and background, not the text.
    auto outlined = std::make_shared<UILabel>();
    // Kept so that the check after styling can compare against the label's own default, whatever
    // that is.
    auto textColor = outlined->textColor();
    setBrandingStyle(*outlined, SecondaryButtonBrandingStyle);
    EXPECT_EQ(outlined->layer()->borderWidth(), 2);
    EXPECT_EQ(outlined->layer()->cornerRadius(), 4);
    expectColor(outlined->backgroundColor(), {1, 1, 1, 1});
    EXPECT_EQ(outlined->textColor(), textColor);

    auto indicator = std::make_shared<UIActivityIndicatorView>();
    setBrandingStyle(*indicator, SecondaryForegroundStyle);
    expectColor(indicator->color(), kSecondary);
    // Foreground and background styles touch separate properties, so the second style has to leave
    // the spinner's secondary colour from the first in place.
    setBrandingStyle(*indicator, PrimaryBackgroundStyle);
    expectColor(indicator->backgroundColor(), kPrimary);
    expectColor(indicator->color(), kSecondary);

    auto background = std::make_shared<UIView>();
    setBrandingStyle(*background, SecondaryBackgroundStyle);
    expectColor(background->backgroundColor(), kSecondary);
}

}  // namespace
