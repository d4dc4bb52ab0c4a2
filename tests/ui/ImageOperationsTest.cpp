#include <gtest/gtest.h>

#include <cmath>

#include "graphics/CGImage.h"
#include "ui/Categories/UIImage+Operations.h"

namespace {

using RGBA = CGImage::RGBA;
constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};

// A w × h pixel image: the top quarter red, the rest blue.
std::shared_ptr<UIImage> picture(int w, int h, CGFloat scale = 1) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            bool top = y < h / 4;
            p[0] = top ? 255 : 0, p[1] = 0, p[2] = top ? 0 : 255;
        }
    return UIImage::imageWithCGImage(CGImage::createFromRGB(w, h, rgb.data(), static_cast<std::size_t>(w) * 3), scale);
}

TEST(ImageOperations, ResizeFitsTheTargetKeepingAspectAndScale) {
    struct Case {
        int w, h;
        CGSize target, expected;
    } cases[] = {
        {400, 200, {100, 100}, {100, 50}},
        {20, 10, {100, 100}, {100, 50}},  // enlarged
        {50, 100, {100, 100}, {50, 100}},
        {300, 100, {100, 100}, {100, 33.333332f}},  // the fitted size is not rounded
    };
    for (const auto& c : cases) {
        auto out = resized(picture(c.w, c.h), c.target);
        ASSERT_TRUE(out);
        EXPECT_NEAR(out->size().width, c.expected.width, 0.7) << c.w << "x" << c.h;
        EXPECT_NEAR(out->size().height, c.expected.height, 0.7) << c.w << "x" << c.h;
        EXPECT_EQ(out->scale(), 1);
    }
    // A 2× image of 400 × 200 points resized to 100 × 50 points has 200 × 100 pixels.
    auto retina = resized(picture(800, 400, 2), CGSize{100, 100});
    EXPECT_EQ(retina->scale(), 2);
    EXPECT_EQ(retina->CGImage()->width(), 200);
    EXPECT_EQ(retina->CGImage()->height(), 100);
    EXPECT_EQ(retina->CGImage()->pixelAt(100, 5), kRed);
    EXPECT_EQ(retina->CGImage()->pixelAt(100, 90), kBlue);
    EXPECT_EQ(resized(picture(10, 10), CGSize{0, 10}), nullptr);
}

TEST(ImageOperations, ResizeToALimitRedrawsOnlyWhenTheLimitIsReached) {
    auto big = picture(1000, 500);
    EXPECT_EQ(resized(big, 800.0f)->size(), CGSizeMake(800, 400));
    auto exact = picture(800, 600);
    auto redrawn = resized(exact, 800.0f);
    EXPECT_NE(redrawn, exact);
    EXPECT_EQ(redrawn->size(), CGSizeMake(800, 600));
    auto small = picture(600, 400);
    EXPECT_EQ(resized(small, 800.0f), small);  // the very same object
}

TEST(ImageOperations, RotationTurnsClockwiseInABoundingCanvasAtScaleOne) {
    auto turned = rotated(picture(300, 100), static_cast<CGFloat>(M_PI / 2));
    ASSERT_TRUE(turned);
    EXPECT_NEAR(turned->size().width, 100, 1);
    EXPECT_NEAR(turned->size().height, 300, 1);
    EXPECT_EQ(turned->scale(), 1);
    // A positive angle turns clockwise: the red top edge of the picture is now its right edge.
    const CGImage& px = *turned->CGImage();
    EXPECT_EQ(px.pixelAt(px.width() - 3, 150), kRed);
    EXPECT_EQ(px.pixelAt(3, 150), kBlue);
    EXPECT_EQ(px.pixelAt(50, 2), kBlue);

    auto diagonal = rotated(picture(100, 100), static_cast<CGFloat>(M_PI / 4));
    EXPECT_NEAR(diagonal->size().width, 141.4, 1);
    EXPECT_NEAR(diagonal->size().height, 141.4, 1);
    EXPECT_EQ(diagonal->CGImage()->pixelAt(2, 2).a, 0);  // the corners are transparent
    EXPECT_EQ(diagonal->CGImage()->pixelAt(70, 100).a, 255);

    // Angle 0 gives an upright copy; a 2× source comes out at one pixel per point.
    auto upright = rotated(picture(200, 200, 2), 0);
    EXPECT_EQ(upright->CGImage()->width(), 100);
    EXPECT_EQ(upright->scale(), 1);
    EXPECT_EQ(upright->CGImage()->pixelAt(50, 5), kRed);
    EXPECT_EQ(upright->CGImage()->pixelAt(50, 90), kBlue);
}

}  // namespace
