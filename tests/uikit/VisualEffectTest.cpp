// The blur effect view: what lies beneath it is blurred and tinted, what lies outside it stays as drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/CGImage.h"
#include "uikit/UIKitInternal.h"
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

// The blur's passes against their definition, computed the slow way: each channel of a pixel becomes the
// rounded mean of the window around it, the end pixels repeated past the edges.
TEST(VisualEffect, TheBoxBlurIsTheRoundedMeanOfEachWindow) {
    struct Case {
        int width, height, padding, radius, passes;
    };
    const Case cases[] = {
        {40, 30, 0, 3, 1},  {57, 23, 5, 24, 3},  // the screen's radius at scale 2, wider than the picture is high
        {1, 9, 0, 2, 2},    {12, 1, 3, 40, 1},   // a window far wider than the line
        {33, 17, 0, 1, 3},
    };
    for (const auto& c : cases) {
        const int stride = c.width + c.padding;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride) * c.height);
        std::uint32_t state = 12345u + static_cast<std::uint32_t>(c.radius);
        for (auto& p : pixels) {
            state = state * 1664525u + 1013904223u;
            // Long runs of extremes now and then, so that sums reach the window's largest.
            p = (state >> 28) < 4 ? 0xFFFFFFFFu * ((state >> 27) & 1) : state;
        }
        std::vector<std::uint32_t> expected = pixels;
        auto pass = [&](int count, auto index) {
            std::vector<std::uint32_t> line(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = expected[index(i)];
            const std::uint32_t window = 2 * static_cast<std::uint32_t>(c.radius) + 1;
            for (int i = 0; i < count; ++i) {
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    std::uint32_t sum = 0;
                    for (int k = i - c.radius; k <= i + c.radius; ++k)
                        sum += (line[static_cast<std::size_t>(std::clamp(k, 0, count - 1))] >> shift) & 0xFF;
                    out |= ((sum + window / 2) / window) << shift;
                }
                expected[index(i)] = out;
            }
        };
        for (int p = 0; p < c.passes; ++p) {
            for (int y = 0; y < c.height; ++y) pass(c.width, [&](int x) { return static_cast<std::size_t>(y * stride + x); });
            for (int x = 0; x < c.width; ++x) pass(c.height, [&](int y) { return static_cast<std::size_t>(y * stride + x); });
        }
        zdBoxBlur(pixels.data(), c.width, c.height, stride, c.radius, c.passes);
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                differing += pixels[static_cast<std::size_t>(y * stride + x)] != expected[static_cast<std::size_t>(y * stride + x)];
        EXPECT_EQ(differing, 0) << c.width << "x" << c.height << " radius " << c.radius;
    }
}
