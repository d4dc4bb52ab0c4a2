// The renderer: what a view tree looks like in pixels, checked at a few points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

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

// A one-line label that shrinks its text to fit draws a text a little wider than itself whole and smaller,
// not cut with an ellipsis: a row through the upper half of its capitals crosses both stems of every letter
// (an ellipsis has no ink there).
TEST(Renderer, AShrinkingLabelDrawsATextALittleTooWideWhole) {
    const std::string letters(12, 'H');
    auto label = std::make_shared<UILabel>();
    label->setText(letters);
    label->setFont(UIFont::systemFontOfSize(20));
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.5f);
    const CGSize natural = label->sizeThatFits(CGSizeZero);
    for (CGFloat narrower : {1, 2, 3, 5, 8, 13}) {
        label->setFrame(CGRectMake(0, 0, natural.width - narrower, natural.height));
        auto image = UIViewRenderer::imageOfView(*label, 2);
        ASSERT_TRUE(image);
        const int width = image->CGImage()->width(), height = image->CGImage()->height();
        int top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(image, x, y).a > 128) top = std::min(top, y), bottom = std::max(bottom, y);
        ASSERT_LT(top, bottom) << narrower;
        const int row = top + (bottom - top) / 4;
        int stems = 0;
        for (int x = 0; x < width; ++x) stems += at(image, x, row).a > 128 && (x == 0 || at(image, x - 1, row).a <= 128);
        EXPECT_EQ(stems, 2 * int(letters.size())) << narrower << " points narrower";
    }
}

// A one-line label whose text is or goes on in a cluster wider than the label (thousands of Hangul jamo make one,
// which no line break may cut) ends with an ellipsis inside its width, as a longer text of words does: what it
// draws is what it draws for the text shortened to its start and the mark (after Korean text, the midline ⋯).
TEST(Renderer, ALabelCutInsideAClusterEndsWithAnEllipsisInsideItsWidth) {
    auto drawn = [](const std::string& text) {
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 400, 40));
        auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 200, 40));
        label->setText(text);
        root->addSubview(label);
        return UIViewRenderer::imageOfView(*root, 1);
    };
    std::string jamo;
    for (int i = 0; i < 4000; ++i) jamo += "\u1100";
    const struct {
        std::string text, shortened;
    } cases[] = {{jamo, "\u22EF"}, {"Скидка " + jamo, "Скидка \u22EF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortened);
        auto image = drawn(c.text);
        int inked = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 400; ++x) {
                if (at(image, x, y).a == 0) continue;
                ++inked;
                ASSERT_LT(x, 200) << "ink past the label at " << x << ", " << y;
            }
        EXPECT_GT(inked, 10);
        auto shortened = drawn(c.shortened);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x) ASSERT_EQ(at(image, x, y), at(shortened, x, y)) << x << ", " << y;
    }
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

TEST(Renderer, APictureOfTheScreenIsDrawnInTheBitmapPreparedForIt) {
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    window->addSubview(box(CGRectMake(0, 0, 375, 100), UIColor::redColor()));
    window->makeKeyAndVisible();
    for (CGFloat scale : {2.0f, 3.0f}) {
        pixelbuffers::releaseAll();
        UIViewRenderer::prepareScreenImage(scale);
        auto picture = UIViewRenderer::imageOfScreen(scale);
        ASSERT_TRUE(picture);
        EXPECT_EQ(at(picture, 10, 10), kRed);
        EXPECT_EQ(at(picture, 10, static_cast<int>(200 * scale)), (CGImage::RGBA{0, 0, 0, 255}));  // the screen's black
        picture.reset();
        // Time for a bitmap made beside the prepared one to turn up: there is none.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(pixelbuffers::keptBuffers(), 1u) << scale;
        EXPECT_EQ(pixelbuffers::keptBytes(), std::size_t(375 * scale) * std::size_t(667 * scale) * 4) << scale;
    }
}

// An icon-like picture: a disc with soft edges on a translucent square.
std::shared_ptr<UIImage> icon(CGSize size, CGFloat scale) {
    UIGraphicsBeginImageContextWithOptions(size, false, scale);
    auto ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(UIColor::colorWithRed(0.2f, 0.6f, 0.3f, 0.5f)->CGColor());
    ctx->fillRect(CGRectMake(0, 0, size.width, size.height));
    ctx->setFillColor(UIColor::colorWithRed(0.9f, 0.1f, 0.4f, 1)->CGColor());
    ctx->fillEllipseInRect(CGRectMake(1.5, 2.25, size.width - 3, size.height - 4));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// A view drawn with an alpha below 1 goes through a group cut down to what the view draws; the pixels are the
// ones a group of the whole picture gives (a layer of its own, even an empty one, keeps the whole-picture group).
TEST(Renderer, DimmedViewsLookTheSameWhateverTheSizeOfTheirGroup) {
    struct Case {
        const char* name;
        CGFloat scale;
        std::function<std::shared_ptr<UIView>()> dimmed;  // placed on a coloured page
    };
    auto imageView = [](CGRect frame, CGSize imageSize, UIViewContentMode mode) {
        auto v = std::make_shared<UIImageView>(icon(imageSize, 2));
        v->setFrame(frame);
        v->setContentMode(mode);
        v->setAlpha(0.6f);
        return v;
    };
    const Case cases[] = {
        {"an icon centred in a smaller frame, off the pixel grid", 2,
         [&] { return std::static_pointer_cast<UIView>(imageView(CGRectMake(20.3, 30.7, 18.5, 11.25), {30, 24}, UIViewContentMode::Center)); }},
        {"a turned icon at scale 3", 3,
         [&] {
             auto v = imageView(CGRectMake(40, 20, 25, 25), {25, 25}, UIViewContentMode::ScaleAspectFit);
             v->setTransform(CGAffineTransformMakeRotation(0.4));
             return std::static_pointer_cast<UIView>(v);
         }},
        {"a dimmed view holding a turned icon", 3,
         [&] {
             auto v = box(CGRectMake(30, 10, 40, 40), nullptr);
             v->setAlpha(0.6f);
             auto turned = imageView(CGRectMake(5, 5, 25, 25), {25, 25}, UIViewContentMode::ScaleAspectFit);
             turned->setAlpha(1);
             turned->setTransform(CGAffineTransformMakeRotation(0.4));
             v->addSubview(turned);
             return v;
         }},
        {"a view with corners, border and subviews reaching out of it", 2,
         [&] {
             auto v = box(CGRectMake(15.5, 25.25, 40, 30), UIColor::colorWithRed(0.1f, 0.2f, 0.9f, 0.8f));
             v->layer()->setCornerRadius(6);
             v->layer()->setBorderWidth(1.5);
             v->layer()->setBorderColor(UIColor::blackColor()->CGColor());
             v->setAlpha(0.5f);
             auto inner = imageView(CGRectMake(30, -12.5, 20, 20), {26, 26}, UIViewContentMode::Center);
             inner->setAlpha(0.7f);  // a group inside the group
             v->addSubview(inner);
             v->addSubview(box(CGRectMake(-10, 20, 15, 30), UIColor::redColor()));
             return v;
         }},
        {"a clipping view with an overflowing subview", 1,
         [&] {
             auto v = box(CGRectMake(10.5, 10.5, 30, 30), UIColor::whiteColor());
             v->setClipsToBounds(true);
             v->setAlpha(0.4f);
             v->addSubview(imageView(CGRectMake(20, 20, 30, 30), {40, 40}, UIViewContentMode::Center));
             return v;
         }},
    };
    for (const auto& c : cases) {
        auto draw = [&](bool wholePictureGroup) {
            auto page = box(CGRectMake(0, 0, 100, 80), UIColor::colorWithRed(0.95f, 0.8f, 0.3f, 1));
            auto dimmed = c.dimmed();
            if (wholePictureGroup) dimmed->layer()->addSublayer(std::make_shared<CALayer>());
            page->addSubview(dimmed);
            return UIViewRenderer::imageOfView(*page, c.scale, true);
        };
        auto cut = draw(false), whole = draw(true);
        ASSERT_TRUE(cut && whole) << c.name;
        const CGImage& a = *cut->CGImage();
        const CGImage& b = *whole->CGImage();
        ASSERT_EQ(a.width(), b.width()) << c.name;
        ASSERT_EQ(a.height(), b.height()) << c.name;
        int differing = 0, largest = 0, shown = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                std::uint32_t p = a.pixels()[y * a.width() + x], q = b.pixels()[y * b.width() + x];
                if (p != a.pixels()[0]) ++shown;
                if (p == q) continue;
                ++differing;
                for (int shift = 0; shift < 32; shift += 8)
                    largest = std::max(largest, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
            }
        EXPECT_EQ(differing, 0) << c.name << ": largest difference " << largest;
        // The dimmed view shows: the page's colour is not everywhere.
        EXPECT_GT(shown, 100) << c.name;
    }
}

}  // namespace
