// The blur effect view: what lies beneath it is blurred and tinted, what lies outside it stays as drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/CGImage.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIVisualEffectView.h"

namespace {

// One-point black and white stripes across the whole view: the sharpest pattern there is.
std::shared_ptr<UIView> stripes(CGRect frame) {
    auto root = std::make_shared<UIView>(frame);
    root->setBackgroundColor(UIColor::whiteColor());
    for (CGFloat x = 0; x < frame.size.width; x += 2) {
        auto bar = std::make_shared<UIView>(CGRectMake(x, 0, 1, frame.size.height));
        bar->setBackgroundColor(UIColor::blackColor());
        root->addSubview(bar);
    }
    return root;
}

// The lowest and the highest grey level along a row, between two columns (pixels).
std::pair<int, int> rowRange(const CGImage& image, int y, int from, int to) {
    auto gray = image.copyGray();
    int low = 255, high = 0;
    for (int x = from; x < to; ++x) {
        int v = gray[static_cast<std::size_t>(y * image.width() + x)];
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return {low, high};
}

}  // namespace

TEST(VisualEffect, ABlurRunsTheStripesBeneathTogetherAndTintsThem) {
    struct Case {
        UIBlurEffectStyle style;
        int lowest, highest;  // the grey levels the covered stripes may take
    };
    const Case cases[] = {
        {UIBlurEffectStyle::Light, 150, 215},
        {UIBlurEffectStyle::ExtraLight, 180, 240},
        {UIBlurEffectStyle::Dark, 30, 90},
    };
    for (const auto& c : cases) {
        auto root = stripes(CGRectMake(0, 0, 300, 100));
        // The cover from the middle on, with stripes on both sides of it.
        auto cover = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(c.style));
        cover->setFrame(CGRectMake(100, 0, 100, 100));
        root->addSubview(cover);
        auto image = UIViewRenderer::imageOfView(*root, 2)->CGImage();
        ASSERT_TRUE(image);
        // Left half: the stripes as drawn.
        auto [sharpLow, sharpHigh] = rowRange(*image, 100, 20, 180);
        EXPECT_LT(sharpLow, 10);
        EXPECT_GT(sharpHigh, 245);
        // Covered: one even grey from edge to edge, in the tint's tone; right of the cover the stripes again.
        for (int y : {10, 100, 190}) {
            auto [low, high] = rowRange(*image, y, 200, 400);
            EXPECT_LE(high - low, 6) << static_cast<int>(c.style) << " row " << y;
            EXPECT_GE(low, c.lowest) << static_cast<int>(c.style);
            EXPECT_LE(high, c.highest) << static_cast<int>(c.style);
        }
        auto [rightLow, rightHigh] = rowRange(*image, 100, 420, 580);
        EXPECT_LT(rightLow, 10);
        EXPECT_GT(rightHigh, 245);
    }
}

TEST(VisualEffect, WithoutABlurEffectNothingIsDrawn) {
    auto root = stripes(CGRectMake(0, 0, 100, 50));
    auto plain = std::make_shared<UIVisualEffectView>(nullptr);
    plain->setFrame(root->bounds());
    root->addSubview(plain);
    auto image = UIViewRenderer::imageOfView(*root, 1)->CGImage();
    auto [low, high] = rowRange(*image, 25, 10, 90);
    EXPECT_LT(low, 10);
    EXPECT_GT(high, 245);
}
