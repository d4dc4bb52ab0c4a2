#include <gtest/gtest.h>

#include <cmath>

#include "GraphicsTestSupport.h"
#include "graphics/CIImage.h"

using namespace gtest_graphics;

namespace {

TEST(CoreImage, ExtentTransformCropAndRender) {
    // 4 × 2 pixels: the top row red, the bottom row blue. In the image plane y points up, so the red row
    // lies at y in [1, 2).
    auto bitmap = makeBitmap(4, 2, [](int, int y) { return y == 0 ? kRed : kBlue; });
    auto image = CIImage::imageWithCGImage(bitmap);
    EXPECT_EQ(image->extent(), CGRectMake(0, 0, 4, 2));

    auto context = CIContext::context();
    auto whole = context->createCGImage(*image, image->extent());
    EXPECT_TRUE(near(whole->pixelAt(0, 0), kRed, 0));
    EXPECT_TRUE(near(whole->pixelAt(3, 1), kBlue, 0));

    // A quarter turn counter-clockwise in the y-up plane: the extent becomes 2 wide and 4 high, left of the axis.
    auto turned = image->imageByApplyingTransform(CGAffineTransformMakeRotation(static_cast<CGFloat>(M_PI / 2)));
    CGRect e = turned->extent();
    EXPECT_NEAR(e.origin.x, -2, 1e-4);
    EXPECT_NEAR(e.size.width, 2, 1e-4);
    EXPECT_NEAR(e.size.height, 4, 1e-4);
    auto turnedBitmap = context->createCGImage(*turned, CGRectMake(-2, 0, 2, 4));
    // The red row (the top) now runs along the left side.
    EXPECT_TRUE(near(turnedBitmap->pixelAt(0, 2), kRed, 0));
    EXPECT_TRUE(near(turnedBitmap->pixelAt(1, 2), kBlue, 0));

    // Cropping limits the extent; outside it the render is transparent.
    auto cropped = image->imageByCroppingToRect(CGRectMake(1, 0, 10, 10));
    EXPECT_EQ(cropped->extent(), CGRectMake(1, 0, 3, 2));
    auto wide = context->createCGImage(*cropped, CGRectMake(0, 0, 6, 2));
    EXPECT_EQ(wide->pixelAt(0, 0).a, 0);
    EXPECT_TRUE(near(wide->pixelAt(1, 0), kRed, 0));
    EXPECT_EQ(wide->pixelAt(5, 1).a, 0);
}

}  // namespace
