/*
 * Draws small scenes into image contexts and reads single pixels back to fix the geometry, colour
 * and state rules of the drawing layer. Most tests go through one helper that opens a context,
 * draws, takes the image and closes the context again. Points times the scale give pixels, so the
 * checked pixels lie just inside or just outside a computed edge. Contexts sit on a stack per
 * thread, and a test must leave that stack as it found it. Many colour checks allow no tolerance,
 * so their pixels are chosen away from blended edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "GraphicsTestSupport.h"
#include "graphics/CGContext.h"
#include "graphics/CGPath.h"
#include "graphics/UIBezierPath.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

using namespace gtest_graphics;

namespace {

// The rounded rectangle of the card renderer: tangent arcs of radius 1 in a space scaled by the radii.
void addRoundedRect(const CGContextRef& c, CGRect r, CGFloat rx, CGFloat ry) {
    CGContextSaveGState(c);
    // In the scaled space a circle of radius 1 shows as an ellipse of rx by ry. For the 100 × 60
    // rectangle with radii 20 and 10, fw is 100 / 20 = 5 and fh is 60 / 10 = 6.
    CGContextTranslateCTM(c, r.origin.x, r.origin.y);
    CGContextScaleCTM(c, rx, ry);
    CGFloat fw = r.size.width / rx, fh = r.size.height / ry;
    // Starts in the middle of the right side, so the first arc has a straight piece before it and
    // the closing line falls on a straight side, not in a corner.
    CGContextMoveToPoint(c, fw, fh / 2);
    CGContextAddArcToPoint(c, fw, fh, fw / 2, fh, 1);
    CGContextAddArcToPoint(c, 0, fh, 0, fh / 2, 1);
    CGContextAddArcToPoint(c, 0, 0, fw / 2, 0, 1);
    CGContextAddArcToPoint(c, fw, 0, fw, fh / 2, 1);
    CGContextClosePath(c);
    // Points enter the path through the transform in force when they are added, so undoing the
    // scale now does not move the outline. It also keeps the scale from distorting whatever the
    // caller draws next.
    CGContextRestoreGState(c);
}

// Runs draw in a fresh image context and answers the image.
template <class F>
std::shared_ptr<UIImage> render(CGSize size, CGFloat scale, F draw, bool opaque = false) {
    UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
    draw(UIGraphicsGetCurrentContext());
    // The image must be taken before the context ends, since afterwards the current context is
    // another one or none.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST(Context, ImageContextsHaveTheRequestedSizeScaleAndOpacity) {
    UIGraphicsSetMainScreenScale(3);
    // Scale 0 stands for the main screen's scale, set to 3 just above: 10 × 5 points become 30 ×
    // 15 pixels, while size() still answers in points.
    auto screen = render({10, 5}, 0, [](const CGContextRef&) {});
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->scale(), 3);
    EXPECT_EQ(screen->CGImage()->width(), 30);
    EXPECT_EQ(screen->size(), CGSizeMake(10, 5));
    EXPECT_EQ(pixel(screen, 0, 0), kClear);  // a context that keeps transparency starts transparent
    // Fractional sizes round up to whole pixels.
    auto fractional = render({141.42f, 0.5f}, 1, [](const CGContextRef&) {}, true);
    EXPECT_EQ(fractional->CGImage()->width(), 142);
    EXPECT_EQ(fractional->CGImage()->height(), 1);
    EXPECT_FALSE(fractional->CGImage()->hasAlpha());
}

TEST(Context, AnEmptySizeOpensNoContextAndKeepsTheStackBalanced) {
    UIGraphicsBeginImageContextWithOptions({20, 20}, false, 1);
    auto outer = UIGraphicsGetCurrentContext();
    ASSERT_TRUE(outer);
    for (CGSize bad : {CGSizeMake(0, 0), CGSizeMake(-5, 10), CGSizeMake(10, NAN)}) {
        // A size that is empty, negative or not a number opens no context, yet the call still has
        // to be paired with an end. In between there is no current context, so drawing cannot leak
        // into the outer one, which the end then brings back.
        UIGraphicsBeginImageContextWithOptions(bad, false, 0);
        EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
        EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
        UIGraphicsEndImageContext();
        EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    }
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    // Drawing calls on no context do nothing.
    CGContextFillRect(nullptr, CGRectMake(0, 0, 1, 1));
    // Setting the fill colour acts on the current context, and here there is none; reaching this
    // line without a crash is the check.
    UIColor::redColor()->setFill();
}

TEST(Context, RoundedRectangleLeavesItsCornersTransparent) {
    // At scale 2 the image has 200 × 120 pixels and each corner spans 40 × 20. The centre of pixel
    // (12, 1) lies 27.5 and 18.5 pixels from the corner's centre (40, 20): (27.5/40)² + (18.5/20)²
    // is about 1.33, more than 1, so it is outside the ellipse.
    auto image = render({100, 60}, 2, [](const CGContextRef& c) {
        addRoundedRect(c, CGRectMake(0, 0, 100, 60), 20, 10);
        CGContextSetFillColorWithColor(c, UIColor::redColor()->CGColor());
        CGContextFillPath(c);
    });
    EXPECT_EQ(pixel(image, 1, 1).a, 0);      // the corner is cut off
    EXPECT_EQ(pixel(image, 198, 118).a, 0);  // so is the opposite one
    EXPECT_TRUE(near(pixel(image, 100, 60), kRed, 0));
    EXPECT_TRUE(near(pixel(image, 100, 1), kRed, 0));   // the straight top edge is filled to the rim
    EXPECT_TRUE(near(pixel(image, 1, 60), kRed, 0));    // so is the left edge
    // The corner is a quarter ellipse: 40 pixels wide, 20 high at scale 2.
    EXPECT_EQ(pixel(image, 12, 1).a, 0);
    // x = 42 is just past the 40 pixels of the corner, and y = 22 in the next check just below its
    // 20. Both lie on the straight edges, so full colour is expected; swapped radii would fail
    // here.
    EXPECT_TRUE(near(pixel(image, 42, 1), kRed, 0));
    EXPECT_TRUE(near(pixel(image, 1, 22), kRed, 0));
}

TEST(Context, StrokedBorderLiesOnTheOutline) {
    auto image = render({40, 40}, 1, [](const CGContextRef& c) {
        CGContextSetFillColorWithColor(c, UIColor::whiteColor()->CGColor());
        CGContextFillRect(c, CGRectMake(0, 0, 40, 40));
        CGContextAddRect(c, CGRectMake(10, 10, 20, 20));
        CGContextSetStrokeColorWithColor(c, UIColor::blueColor()->CGColor());
        CGContextSetLineWidth(c, 2);
        CGContextDrawPath(c, kCGPathStroke);
    });
    // A 2-point line centred on x = 10 covers pixels 9 and 10.
    EXPECT_TRUE(near(pixel(image, 9, 20), kBlue, 0));
    EXPECT_TRUE(near(pixel(image, 10, 20), kBlue, 0));
    EXPECT_TRUE(near(pixel(image, 8, 20), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(pixel(image, 11, 20), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(pixel(image, 20, 20), {255, 255, 255, 255}, 0));
    // The bottom edge at y = 30 covers rows 29 and 30. The centre checked above stays white,
    // because the stroke mode does not fill the inside.
    EXPECT_TRUE(near(pixel(image, 20, 30), kBlue, 0));
}

TEST(Context, ImageDrawnIntoARectangleLandsThere) {
    // Left half red, right half blue, drawn scaled into (10, 5, 20, 10) at scale 2.
    auto source = UIImage::imageWithCGImage(makeBitmap(4, 2, [](int x, int) { return x < 2 ? kRed : kBlue; }));
    // In pixels the rectangle covers x from 20 to 59 and y from 10 to 29. The transparent pixels
    // checked below lie one step outside each of its four sides, and the seam falls at x = 40, ten
    // pixels from the nearest checked colours.
    auto image = render({40, 20}, 2, [&](const CGContextRef&) { source->drawInRect(CGRectMake(10, 5, 20, 10)); });
    EXPECT_EQ(pixel(image, 19, 15).a, 0);
    // Smooth scaling blends near the middle seam; the edges of the rectangle stay sharp.
    EXPECT_TRUE(near(pixel(image, 20, 10), kRed, 0));
    EXPECT_TRUE(near(pixel(image, 30, 29), kRed, 0));
    EXPECT_TRUE(near(pixel(image, 50, 10), kBlue, 0));
    EXPECT_TRUE(near(pixel(image, 59, 29), kBlue, 0));
    EXPECT_EQ(pixel(image, 60, 15).a, 0);
    EXPECT_EQ(pixel(image, 30, 9).a, 0);
    EXPECT_EQ(pixel(image, 30, 30).a, 0);
}

TEST(Context, PlatformImageDrawingIsFlippedUnlessTheSpaceIsFlipped) {
    auto topRed = makeBitmap(2, 2, [](int, int y) { return y == 0 ? kRed : kBlue; });
    // The raw image call follows Core Graphics, whose y axis points up, so in this space with y
    // pointing down the top row lands at the bottom.
    auto plain = render({2, 2}, 1, [&](const CGContextRef& c) { CGContextDrawImage(c, CGRectMake(0, 0, 2, 2), topRed); });
    EXPECT_TRUE(near(pixel(plain, 0, 0), kBlue, 0));
    EXPECT_TRUE(near(pixel(plain, 0, 1), kRed, 0));
    auto flipped = render({2, 2}, 1, [&](const CGContextRef& c) {
        // Together the two calls map y to 2 - y, where 2 is the height. That second flip cancels
        // the one made by the image call; the shift has to come first, or the picture would land
        // above the context.
        CGContextTranslateCTM(c, 0, 2);
        CGContextScaleCTM(c, 1, -1);
        CGContextDrawImage(c, CGRectMake(0, 0, 2, 2), topRed);
    });
    EXPECT_TRUE(near(pixel(flipped, 0, 0), kRed, 0));
}

TEST(Context, OrientedImagesDrawAsDisplayed) {
    // One red pixel in a 4 × 2 bitmap is enough to tell all eight orientations apart, as long as
    // the output size is checked along with it.
    auto bitmap = makeBitmap(4, 2, [](int x, int y) { return y == 0 && x == 0 ? kRed : kBlue; });
    struct Case {
        UIImageOrientation orientation;
        int redX, redY;  // where the raw top-left pixel shows
    };
    const Case cases[] = {
        {UIImageOrientation::Up, 0, 0},          {UIImageOrientation::Down, 3, 1},
        {UIImageOrientation::Right, 1, 0},       {UIImageOrientation::Left, 0, 3},
        {UIImageOrientation::UpMirrored, 3, 0},  {UIImageOrientation::DownMirrored, 0, 1},
        {UIImageOrientation::LeftMirrored, 0, 0}, {UIImageOrientation::RightMirrored, 1, 3},
    };
    for (const auto& c : cases) {
        auto image = UIImage::imageWithCGImage(bitmap, 1, c.orientation);
        // Already the displayed size: orientations that turn by a quarter give 2 × 4 instead of 4
        // × 2. Turned right, the raw top-left pixel shows at the top right, which is (1, 0) in an
        // image two pixels wide.
        CGSize s = image->size();
        auto out = render(s, 1, [&](const CGContextRef&) { image->drawAtPoint({0, 0}); });
        EXPECT_TRUE(near(pixel(out, c.redX, c.redY), kRed, 0)) << static_cast<int>(c.orientation);
    }
}

TEST(Context, EvenOddClipLeavesTheWindowOpen) {
    // The crop overlay: the clip box plus a window, clipped by the even-odd rule, dims everything but the window.
    auto image = render({60, 40}, 1, [](const CGContextRef& c) {
        CGContextSaveGState(c);
        // A point in the window lies inside both rectangles, an even number, so it is clipped
        // away; elsewhere it lies inside one and can be painted.
        CGContextAddRect(c, CGContextGetClipBoundingBox(c));
        CGContextAddRect(c, CGRectMake(20, 10, 20, 20));
        CGContextEOClip(c);
        CGContextSetFillColorWithColor(c, UIColor::colorWithWhite(0, 0.7f)->CGColor());
        CGContextFillRect(c, CGRectMake(0, 0, 60, 40));
        CGContextRestoreGState(c);
        // The clip ends with the restore.
        EXPECT_EQ(CGContextGetClipBoundingBox(c), CGRectMake(0, 0, 60, 40));
    });
    EXPECT_EQ(pixel(image, 30, 20).a, 0);
    // 0.7 of 255 is 178.5, hence the tolerance of 1 for rounding either way.
    EXPECT_NEAR(pixel(image, 5, 5).a, 178, 1);
    EXPECT_NEAR(pixel(image, 45, 35).a, 178, 1);
}

TEST(Context, StateSaveAndRestoreCoversColoursTransformAndAlpha) {
    auto image = render({30, 10}, 1, [](const CGContextRef& c) {
        CGContextSetFillColorWithColor(c, UIColor::redColor()->CGColor());
        CGContextSaveGState(c);
        CGContextSetFillColorWithColor(c, UIColor::blueColor()->CGColor());
        CGContextTranslateCTM(c, 10, 0);
        // The alpha multiplies with the colour's own when something is drawn: opaque blue at 0.5
        // gives about 128 of 255.
        CGContextSetAlpha(c, 0.5f);
        CGContextFillRect(c, CGRectMake(0, 0, 10, 10));
        EXPECT_NEAR(CGContextGetCTM(c).tx, 10, 1e-6);
        CGContextRestoreGState(c);
        // Uses x = 20 as seen from the original origin. If the translation survived the restore,
        // the rectangle would start at 30, outside the image, and the red check would fail.
        CGContextFillRect(c, CGRectMake(20, 0, 10, 10));
        CGContextRestoreGState(c);  // unbalanced: ignored
    });
    EXPECT_EQ(pixel(image, 5, 5).a, 0);
    EXPECT_TRUE(near(pixel(image, 15, 5), {0, 0, 255, 128}, 2));
    EXPECT_TRUE(near(pixel(image, 25, 5), kRed, 0));
}

TEST(Context, PathsFillWithTheirRuleAndFillRectKeepsThePath) {
    auto image = render({40, 20}, 1, [](const CGContextRef& c) {
        // The inner rectangle lies inside the outer one, so the even-odd rule counts two there and
        // leaves a hole. Both run in the same direction, so the nonzero rule would have filled it.
        CGContextAddRect(c, CGRectMake(0, 0, 20, 20));
        CGContextAddRect(c, CGRectMake(5, 5, 10, 10));
        CGContextSetFillColorWithColor(c, UIColor::greenColor()->CGColor());
        CGContextFillRect(c, CGRectMake(30, 0, 10, 10));  // the path built so far stays
        EXPECT_FALSE(CGContextIsPathEmpty(c));
        CGContextSetFillColorWithColor(c, UIColor::redColor()->CGColor());
        // Filling uses the path up, unlike the rectangle fill before it. Otherwise the next fill
        // would paint these shapes again.
        CGContextEOFillPath(c);
        EXPECT_TRUE(CGContextIsPathEmpty(c));
    });
    EXPECT_TRUE(near(pixel(image, 2, 2), kRed, 0));
    EXPECT_EQ(pixel(image, 10, 10).a, 0);
    EXPECT_TRUE(near(pixel(image, 35, 5), kGreen, 0));
}

TEST(Context, ArcsAndBezierPathsFollowTheirDirections) {
    // The notch shape: corners by clockwise arcs (on screen), a quadratic curve cutting into the bottom edge.
    auto path = UIBezierPath::bezierPath();
    const CGFloat r = 2, minX = 0, minY = 0, maxX = 100, maxY = 50, midX = 50;
    path->moveToPoint({minX, maxY - r});
    path->addLineToPoint({minX, minY + r});
    // With y pointing down, -π is the left side of the circle and -π/2 its top, so this arc joins
    // the left edge to the top edge. Each later arc likewise starts where the line before it
    // ended.
    path->addArcWithCenter({minX + r, minY + r}, r, static_cast<CGFloat>(-M_PI), static_cast<CGFloat>(-M_PI / 2), true);
    path->addLineToPoint({maxX - r, minY});
    path->addArcWithCenter({maxX - r, minY + r}, r, static_cast<CGFloat>(-M_PI / 2), 0, true);
    path->addLineToPoint({maxX, maxY - r});
    path->addArcWithCenter({maxX - r, maxY - r}, r, 0, static_cast<CGFloat>(M_PI / 2), true);
    path->addLineToPoint({midX + 30, maxY});
    // The curve's lowest reach into the shape is at its middle: a quarter of each end's y plus
    // half of the control point's, 12.5 + 12.5 + 12.5 = 37.5. Hence y = 36 is still inside the
    // shape and y = 45 is not.
    path->addQuadCurveToPoint({midX - 30, maxY}, {midX, maxY - 25});
    path->addLineToPoint({minX + r, maxY});
    path->addArcWithCenter({minX + r, maxY - r}, r, static_cast<CGFloat>(M_PI / 2), static_cast<CGFloat>(M_PI), true);
    // The control point (50, 25) lies within the shape's box, so it cannot widen these bounds.
    CGRect bounds = path->bounds();
    EXPECT_NEAR(bounds.size.width, 100, 1e-3);
    EXPECT_NEAR(bounds.size.height, 50, 1e-3);
    EXPECT_TRUE(path->containsPoint({50, 20}));
    EXPECT_FALSE(path->containsPoint({50, 45}));  // inside the notch, whose top is at 37.5
    EXPECT_TRUE(path->containsPoint({50, 36}));
    EXPECT_TRUE(path->containsPoint({10, 45}));
    // The corner's circle has its centre at (2, 2) and radius 2. This point is 1.8 away in both
    // directions, about 2.55 in all, and so falls outside.
    EXPECT_FALSE(path->containsPoint({0.2f, 0.2f}));  // the rounded corner

    // A Core Graphics arc with clockwise set sweeps towards smaller angles: from 0 to π/2 the long way round.
    CGPath longWay;
    // The long way covers three quarters of the circle, passing -π/2 and π, so the box reaches -10
    // on both axes. The short quarter would begin at 0.
    longWay.addArc({0, 0}, 10, 0, static_cast<CGFloat>(M_PI / 2), true);
    CGRect box = longWay.pathBoundingBox();
    EXPECT_NEAR(box.origin.x, -10, 1e-3);
    EXPECT_NEAR(box.origin.y, -10, 1e-3);
}

TEST(Context, ResizableImagesKeepTheirCapsAndStretchTheCentre) {
    // 3 × 3 pixels: red corners and edges, a blue centre; caps of one pixel all round.
    auto source = UIImage::imageWithCGImage(makeBitmap(3, 3, [](int x, int y) { return x == 1 && y == 1 ? kBlue : kRed; }));
    for (auto mode : {UIImageResizingMode::Stretch, UIImageResizingMode::Tile}) {
        auto resizable = source->resizableImageWithCapInsets(UIEdgeInsetsMake(1, 1, 1, 1), mode);
        // The caps keep their one pixel, so the centre has to fill x from 1 to 18 and y from 1 to
        // 8. As it is a single blue pixel, stretching and tiling must look the same, and pixel (2,
        // 2) shows that the caps did not grow.
        auto image = render({20, 10}, 1, [&](const CGContextRef&) { resizable->drawInRect(CGRectMake(0, 0, 20, 10)); });
        EXPECT_TRUE(near(pixel(image, 0, 0), kRed, 0));
        EXPECT_TRUE(near(pixel(image, 10, 0), kRed, 0));
        EXPECT_TRUE(near(pixel(image, 19, 9), kRed, 0));
        EXPECT_TRUE(near(pixel(image, 10, 5), kBlue, 0));
        EXPECT_TRUE(near(pixel(image, 2, 2), kBlue, 0));
    }
}

TEST(Context, PatternColoursTileTheirImage) {
    auto tile = UIImage::imageWithCGImage(makeBitmap(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; }));
    auto pattern = UIColor::colorWithPatternImage(tile);
    auto image = render({6, 2}, 1, [&](const CGContextRef& c) {
        CGContextSetFillColorWithColor(c, pattern->CGColor());
        // The tile is two pixels wide and one high, so even columns are red and odd ones blue, and
        // the second row repeats the first. Pixels 4 and 5 belong to the third tile.
        CGContextFillRect(c, CGRectMake(0, 0, 6, 2));
    });
    EXPECT_TRUE(near(pixel(image, 4, 1), kRed, 0));
    EXPECT_TRUE(near(pixel(image, 5, 1), kBlue, 0));
}

TEST(Context, EachThreadHasItsOwnContextStack) {
    // Opened before the threads start, so that they have something to see by mistake. It must
    // still be current, and closed here, when they are done.
    UIGraphicsBeginImageContextWithOptions({4, 4}, false, 1);
    auto mainContext = UIGraphicsGetCurrentContext();
    const RGBA colors[4] = {kRed, kGreen, kBlue, {255, 255, 255, 255}};
    std::shared_ptr<UIImage> results[4];
    bool sawOtherContext[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while the threads run. Each thread
        // writes to its own array elements alone, and the main thread reads them after the join,
        // so no lock is needed.
        threads.emplace_back([&, i] {
            sawOtherContext[i] = UIGraphicsGetCurrentContext() != nullptr;
            for (int round = 0; round < 20; ++round) {
                UIGraphicsBeginImageContextWithOptions({8, 8}, false, 2);
                UIColor::colorWithRed(colors[i].r / 255.0f, colors[i].g / 255.0f, colors[i].b / 255.0f, 1)->setFill();
                UIRectFill(CGRectMake(0, 0, 8, 8));
                // Gives the other threads a chance to run between the fill and the taking of the
                // image, where a shared stack would mix up their colours.
                std::this_thread::yield();
                // Each round replaces the image of the round before, so the checks see the last
                // one. At scale 2 it is 16 × 16 pixels, and (15, 15) is the last of them.
                results[i] = UIGraphicsGetImageFromCurrentImageContext();
                UIGraphicsEndImageContext();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(sawOtherContext[i]);
        ASSERT_TRUE(results[i]);
        EXPECT_TRUE(near(pixel(results[i], 15, 15), colors[i], 0));
    }
    EXPECT_EQ(UIGraphicsGetCurrentContext(), mainContext);
    UIGraphicsEndImageContext();
}

TEST(Context, PushedContextsBecomeCurrentUntilPopped) {
    auto own = CGContext::createImageContext({5, 5}, false, 1);
    UIGraphicsPushContext(own);
    EXPECT_EQ(UIGraphicsGetCurrentContext(), own);
    UIColor::blueColor()->setFill();
    UIRectFill(CGRectMake(0, 0, 5, 5));
    // A pushed context is not an image context: no image comes from it.
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
    UIGraphicsPopContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    // Popping takes the context off the stack but does not end it: the test still owns it and can
    // make an image from what was drawn.
    EXPECT_TRUE(near(own->makeImage()->pixelAt(2, 2), kBlue, 0));
}

TEST(Context, APixelContextDrawsIntoTheCallersMemoryAndStaysInsideItsRows) {
    // 4 × 3 pixels at scale 2 (2 × 1.5 points), rows of 6 words: the last two of each row are padding.
    constexpr std::uint32_t kUntouched = 0x12345678;
    // The words start with a recognisable value, so a write into the padding shows up. A row takes
    // 6 * 4 = 24 bytes, of which the 4 pixels use 16.
    std::vector<std::uint32_t> memory(6 * 3, kUntouched);
    auto ctx = CGContext::createForPixels(memory.data(), 4, 3, 6 * 4, true, 2);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->size(), CGSizeMake(2, 1.5));
    EXPECT_EQ(ctx->pixelWidth(), 4);
    ctx->setFillColor(UIColor::redColor()->CGColor());
    ctx->fillRect(CGRectMake(0, 0, 1, 1.5));  // the left half: two pixel columns
    // The context is released before the memory is read, so nothing can still be drawing into it;
    // the memory belongs to the test and outlives it.
    ctx.reset();
    for (int y = 0; y < 3; ++y) {
        // The mask drops the top byte and compares the three colour bytes. The index steps by 6
        // words per row, not by the 4 visible pixels.
        for (int x = 0; x < 2; ++x) EXPECT_EQ(memory[y * 6 + x] & 0xFFFFFF, 0xFF0000u) << x << "," << y;
        EXPECT_NE(memory[y * 6 + 2] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(memory[y * 6 + 4], kUntouched);
        EXPECT_EQ(memory[y * 6 + 5], kUntouched);
    }

    // What cannot describe the memory opens no context.
    EXPECT_FALSE(CGContext::createForPixels(nullptr, 4, 3, 16, true, 1));
    // Four pixels of 4 bytes need 16, so 12 is too short, and 18 in the next check is long enough
    // but no multiple of 4. The other refusals use a valid 16, so what is wrong there is the
    // pointer, the width or the scale.
    EXPECT_FALSE(CGContext::createForPixels(memory.data(), 4, 3, 12, true, 1));  // shorter than a row
    EXPECT_FALSE(CGContext::createForPixels(memory.data(), 4, 3, 18, true, 1));  // not whole words
    EXPECT_FALSE(CGContext::createForPixels(memory.data(), 0, 3, 16, true, 1));
    EXPECT_FALSE(CGContext::createForPixels(memory.data(), 4, 3, 16, true, 0));
}

}  // namespace
