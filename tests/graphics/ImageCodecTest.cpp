#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GifWriter.h"
#include "GraphicsTestSupport.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"

using namespace gtest_graphics;

namespace {

TEST(ImageCodec, PNGKeepsPixelsAndTransparency) {
    for (std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(128)}) {
        auto image = quadrants(8, 6, alpha);
        auto data = UIImagePNGRepresentation(image);
        ASSERT_TRUE(data);
        auto back = UIImage::imageWithData(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), CGSizeMake(8, 6));
        EXPECT_EQ(back->CGImage()->hasAlpha(), alpha != 255);
        int tolerance = alpha == 255 ? 0 : 2;  // premultiplying loses a little at half alpha
        EXPECT_TRUE(near(pixel(back, 0, 0), {255, 0, 0, alpha}, tolerance));
        EXPECT_TRUE(near(pixel(back, 7, 0), {0, 255, 0, alpha}, tolerance));
        EXPECT_TRUE(near(pixel(back, 0, 5), {0, 0, 255, alpha}, tolerance));
        EXPECT_TRUE(near(pixel(back, 7, 5), {255, 255, 255, alpha}, tolerance));
    }
}

TEST(ImageCodec, JPEGRoundTripsWithQualityAndOrientation) {
    auto image = quadrants(64, 32);
    auto best = UIImageJPEGRepresentation(image, 1.0f);
    auto small = UIImageJPEGRepresentation(image, 0.1f);
    ASSERT_TRUE(best && small);
    EXPECT_LT(small->size(), best->size());
    auto back = UIImage::imageWithData(*best);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), CGSizeMake(64, 32));
    EXPECT_TRUE(near(pixel(back, 8, 8), kRed, 12));
    EXPECT_TRUE(near(pixel(back, 56, 24), {255, 255, 255, 255}, 12));

    // The orientation travels in the file's EXIF data and turns the displayed size.
    auto turned = UIImage::imageWithCGImage(image->CGImage(), 1, UIImageOrientation::Right);
    auto turnedData = UIImageJPEGRepresentation(turned, 0.75f);
    ASSERT_TRUE(turnedData);
    auto turnedBack = UIImage::imageWithData(*turnedData);
    ASSERT_TRUE(turnedBack);
    EXPECT_EQ(turnedBack->imageOrientation(), UIImageOrientation::Right);
    EXPECT_EQ(turnedBack->size(), CGSizeMake(32, 64));
}

TEST(ImageCodec, PNGOfAnOrientedImageIsWrittenAsDisplayed) {
    auto image = UIImage::imageWithCGImage(quadrants(4, 2)->CGImage(), 1, UIImageOrientation::Right);
    auto back = UIImage::imageWithData(*UIImagePNGRepresentation(image));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), CGSizeMake(2, 4));
    // Turned a quarter clockwise: the red top-left quadrant is now at the top right.
    EXPECT_TRUE(near(pixel(back, 1, 0), kRed, 0));
    EXPECT_TRUE(near(pixel(back, 0, 0), kBlue, 0));
}

TEST(ImageCodec, DamagedOrForgedDataGivesNoImage) {
    NSData png = *UIImagePNGRepresentation(quadrants(16, 16));
    NSData jpeg = *UIImageJPEGRepresentation(quadrants(16, 16), 0.8f);
    NSData gif = makeGif(4, 4, {{std::vector<std::uint8_t>(16, 1), 10, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR}});
    ASSERT_TRUE(UIImage::imageWithData(gif));

    // A PNG header announcing 100000 × 100000 pixels, with a valid checksum.
    NSData huge = png;
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(16, 100000);
    put32(20, 100000);
    put32(29, static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17)));

    NSData flipped = png;
    flipped[png.size() / 2] ^= 0xFF;  // a damaged compressed block fails its checksum

    const std::pair<const char*, NSData> cases[] = {
        {"empty", {}},
        {"garbage", NSData(100, 0x42)},
        {"png cut in half", NSData(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
        {"png with a damaged block", flipped},
        {"png announcing a huge size", huge},
        {"jpeg cut short", NSData(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3))},
        {"jpeg header only", NSData(jpeg.begin(), jpeg.begin() + 20)},
        {"gif cut short", NSData(gif.begin(), gif.begin() + static_cast<long>(gif.size() - 8))},
    };
    for (const auto& [name, data] : cases) {
        EXPECT_EQ(UIImage::imageWithData(data), nullptr) << name;
        EXPECT_EQ(UIImage::animatedImageWithGIFData(data), nullptr) << name;
    }
}

TEST(ImageCodec, GIFFramesComposeWithTheirDelays) {
    const int w = 2, h = 2;
    // Frame 1 all red; frame 2 paints blue only on the top row (index 3 is transparent), keeping the rest;
    // frame 2 is disposed to the background, so frame 3 (green top-left only) shows on a cleared canvas.
    std::vector<GifFrame> frames = {
        {{0, 0, 0, 0}, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},
        {{2, 2, 3, 3}, 20, DISPOSE_BACKGROUND, 3},
        {{1, 3, 3, 3}, 0, DISPOSE_DO_NOT, 3},
    };
    NSData data = makeGif(w, h, frames);
    auto animated = UIImage::animatedImageWithGIFData(data);
    ASSERT_TRUE(animated);
    ASSERT_EQ(animated->images().size(), 3u);
    // A delay under 2/100 s plays as 1/10 s.
    EXPECT_NEAR(animated->duration(), 0.1 + 0.2 + 0.1, 1e-9);
    EXPECT_TRUE(near(pixel(animated->images()[1], 0, 0), kBlue, 0));
    EXPECT_TRUE(near(pixel(animated->images()[1], 0, 1), kRed, 0));
    EXPECT_TRUE(near(pixel(animated->images()[2], 0, 0), kGreen, 0));
    EXPECT_EQ(pixel(animated->images()[2], 1, 1).a, 0);
    // Read as a plain image, a GIF is its first frame.
    auto still = UIImage::imageWithData(data);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->images().empty());
    EXPECT_TRUE(near(pixel(still, 1, 1), kRed, 0));
}

TEST(ImageCodec, NamedImagesPreferTheScreensScaleVariant) {
    std::string folder = zdtest::makeTempFolder("bundle");
    auto write = [&](const std::string& name, int side, RGBA c) {
        NSFileManager::defaultManager().writeAtomically(folder + "/" + name,
                                                        *UIImagePNGRepresentation(solidImage(side, side, c)));
    };
    write("icon.png", 10, kRed);
    write("icon@2x.png", 20, kBlue);
    write("only.png", 10, kGreen);
    NSBundle::setMainBundlePath(folder);
    UIGraphicsSetMainScreenScale(2);

    auto icon = UIImage::imageNamed("icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->scale(), 2);
    EXPECT_EQ(icon->size(), CGSizeMake(10, 10));
    EXPECT_TRUE(near(pixel(icon, 0, 0), kBlue, 0));
    EXPECT_EQ(UIImage::imageNamed("icon.png"), UIImage::imageNamed("icon.png"));
    // Without a variant for the scale the plain file serves, at scale 1.
    auto only = UIImage::imageNamed("only");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->scale(), 1);
    EXPECT_EQ(UIImage::imageNamed("missing"), nullptr);
    EXPECT_EQ(UIImage::imageNamed("../icon"), nullptr);

    auto fromFile = UIImage::imageWithContentsOfFile(folder + "/icon@2x.png");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->scale(), 2);
    NSBundle::setMainBundlePath(zdtest::bundlePath());
}

TEST(ImageCodec, AFileShownTwiceIsDecodedOnceUntilItChanges) {
    std::string folder = zdtest::makeTempFolder("pictures");
    std::string path = folder + "/cover.png";
    auto& fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm.writeAtomically(path, *UIImagePNGRepresentation(solidImage(4, 4, kRed))));
    auto first = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(first);
    // Every row that shows the file gets the one picture.
    EXPECT_EQ(UIImage::imageWithContentsOfFile(path), first);

    // Replaced (a new file under the name) or written over in place with another picture of the same size: the
    // file's picture is read again.
    ASSERT_TRUE(fm.writeAtomically(path, *UIImagePNGRepresentation(solidImage(4, 4, kBlue))));
    auto replaced = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(near(pixel(replaced, 0, 0), kBlue, 0));
    auto green = *UIImagePNGRepresentation(solidImage(4, 4, kGreen));
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fwrite(green.data(), 1, green.size(), f);
        std::fclose(f);
    }
    auto overwritten = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(overwritten);
    EXPECT_TRUE(near(pixel(overwritten, 0, 0), kGreen, 0));
    // Removed: nothing, as before.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(UIImage::imageWithContentsOfFile(path), nullptr);
    EXPECT_TRUE(near(pixel(first, 0, 0), kRed, 0));  // what was handed out stays as it was
}

}  // namespace
