// The renderer: what a view tree looks like in pixels, checked at a few points.
#include <gtest/gtest.h>

#include "graphics/PixelBuffers.h"
#include "graphics/UIGraphics.h"
#include "uikit/CALayer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

CGImage::RGBA at(const std::shared_ptr<UIImage>& image, int x, int y) { return image->CGImage()->pixelAt(x, y); }
const CGImage::RGBA kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

std::shared_ptr<UIView> box(CGRect f, std::shared_ptr<UIColor> c) {
    auto v = std::make_shared<UIView>(f);
    v->setBackgroundColor(std::move(c));
    return v;
}

TEST(Renderer, BackgroundsSubviewsHiddenAlphaAndClipping) {
    auto root = box(CGRectMake(0, 0, 100, 100), UIColor::whiteColor());
    auto red = box(CGRectMake(10, 10, 40, 40), UIColor::redColor());
    auto hidden = box(CGRectMake(60, 10, 30, 30), UIColor::blueColor());
    hidden->setHidden(true);
    auto faded = box(CGRectMake(60, 60, 30, 30), UIColor::blueColor());
    faded->setAlpha(0.5f);
    auto clipper = box(CGRectMake(10, 60, 20, 20), UIColor::whiteColor());
    clipper->setClipsToBounds(true);
    auto overflowing = box(CGRectMake(10, 10, 30, 30), UIColor::blueColor());  // reaches past the clipper
    clipper->addSubview(overflowing);
    for (auto& v : {red, hidden, faded, clipper}) root->addSubview(v);
    auto image = UIViewRenderer::imageOfView(*root, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->CGImage()->width(), 100);
    EXPECT_EQ(at(image, 20, 20), kRed);
    EXPECT_EQ(at(image, 70, 20), kWhite);
    auto half = at(image, 75, 75);
    EXPECT_NEAR(half.r, 127, 2);
    EXPECT_EQ(half.b, 255);
    EXPECT_EQ(at(image, 25, 75), kBlue);
    EXPECT_EQ(at(image, 35, 85), kWhite);  // outside the clipper: cut off

    // A scrolled view shows its content moved; a scale of 2 doubles the pixels.
    root->setBounds(CGRectMake(0, 20, 100, 100));
    auto scrolled = UIViewRenderer::imageOfView(*root, 2);
    EXPECT_EQ(scrolled->CGImage()->width(), 200);
    EXPECT_EQ(at(scrolled, 40, 10), kRed);
    EXPECT_EQ(at(scrolled, 40, 70), kWhite);
}

TEST(Renderer, CornersBordersMasksImagesAndText) {
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto rounded = box(CGRectMake(0, 0, 100, 50), UIColor::redColor());
    rounded->layer()->setCornerRadius(20);
    rounded->layer()->setBorderWidth(4);
    rounded->layer()->setBorderColor(UIColor::blueColor()->CGColor());
    root->addSubview(rounded);
    UIGraphicsBeginImageContextWithOptions({10, 10}, true, 1);
    UIGraphicsGetCurrentContext()->setFillColor(UIColor::blueColor()->CGColor());
    UIRectFill(CGRectMake(0, 0, 10, 10));
    auto blue = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto picture = std::make_shared<UIImageView>(CGRectMake(0, 50, 100, 50));
    picture->setImage(blue);
    picture->setContentMode(UIViewContentMode::ScaleAspectFit);  // 50 × 50 in the middle
    root->addSubview(picture);
    auto image = UIViewRenderer::imageOfView(*root, 1);
    EXPECT_EQ(at(image, 1, 1), kClear);   // outside the corner
    EXPECT_EQ(at(image, 2, 25), kBlue);   // the border
    EXPECT_EQ(at(image, 50, 25), kRed);
    EXPECT_EQ(at(image, 10, 75), kClear); // beside the fitted picture
    EXPECT_EQ(at(image, 50, 75), kBlue);

    // A shape mask shows only its path.
    auto mask = CAShapeLayer::layer();
    CGPath left;
    left.addRect(CGRectMake(0, 0, 50, 50));
    mask->setPath(left);
    mask->setFrame(CGRectMake(0, 0, 100, 50));
    rounded->layer()->setMask(mask);
    auto masked = UIViewRenderer::imageOfView(*root, 1);
    EXPECT_EQ(at(masked, 30, 25), kRed);
    EXPECT_EQ(at(masked, 75, 25), kClear);

    // A label draws dark pixels where its text is, and none when hidden.
    auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 100, 40));
    label->setText("WWWW");
    label->setFont(UIFont::boldSystemFontOfSize(30));
    auto text = UIViewRenderer::imageOfView(*label, 1);
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) dark += at(text, x, y).a > 200;
    EXPECT_GT(dark, 200);
    label->setHidden(true);
    auto none = UIViewRenderer::imageOfView(*label, 1);
    EXPECT_EQ(at(none, 20, 20), kClear);
}

TEST(Renderer, APictureOfTheScreenLeavesOneScreenSizedBitmapBehind) {
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    window->addSubview(box(CGRectMake(0, 0, 375, 100), UIColor::redColor()));
    window->makeKeyAndVisible();
    pixelbuffers::releaseAll();
    auto picture = UIViewRenderer::imageOfScreen(2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(at(picture, 10, 10), kRed);
    picture.reset();
    // The picture took the bitmap it was drawn in; no second one was made for it.
    EXPECT_EQ(pixelbuffers::keptBuffers(), 1u);
    EXPECT_EQ(pixelbuffers::keptBytes(), std::size_t(750) * 1334 * 4);
}

}  // namespace
