// Pictures from outside decoded within limits for their use: reduced to the pixels they are shown on, refused
// past a pixel budget before anything is allocated for them, a JPEG's scans and a GIF's frames bounded in work.
// Small files that declare huge pictures cost about what small pictures do; ordinary pictures look the same
// drawn from their reduced decoding as from their whole one.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PictureFiles.h"
#include "graphics/CGContext.h"
#include "graphics/ImageIO.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "testing/CostGrowth.h"
#include "testing/MemoryPeak.h"

using namespace gtest_graphics;

namespace {

// 43 bytes whatever the canvas it declares: a black pixel in the top-left corner of a width × height canvas.
NSData onePixelGIF(int width, int height) {
    NSData d = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(d, width);
    put16le(d, height);
    d.insert(d.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});       // two colours: black, white
    d.insert(d.end(), {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});  // graphics control
    d.insert(d.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00});         // a 1 × 1 frame at 0, 0
    // Codes of 3 bits: clear (4), colour 0, end (5).
    d.insert(d.end(), {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return d;
}

// A baseline JPEG of width × height pixels in four quadrants (red, green above; blue, white below), written by
// libjpeg a row at a time: a large picture costs the test its file, not its pixels.
NSData quadrantsJPEG(int width, int height) {
    std::vector<std::uint8_t> top(std::size_t(width) * 3), bottom(std::size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        const RGBA a = x < width / 2 ? kRed : kGreen, b = x < width / 2 ? kBlue : RGBA{255, 255, 255, 255};
        std::uint8_t* p = top.data() + 3 * x;
        std::uint8_t* q = bottom.data() + 3 * x;
        p[0] = a.r, p[1] = a.g, p[2] = a.b, q[0] = b.r, q[1] = b.g, q[2] = b.b;
    }
    JpegLayout layout;
    layout.quality = 80;
    layout.row = [&](int y, std::uint8_t* rgb) { std::memcpy(rgb, (y < height / 2 ? top : bottom).data(), top.size()); };
    return writeJPEG(width, height, layout);
}

// A logo of thin lettering, 1200 × 800: letters of a light face in the test palette's blue (index 2) on its white
// (index 3), every pixel one or the other, so that a GIF holds the same picture as a PNG does.
std::vector<std::uint8_t> letteringIndexes() {
    const int w = 1200, h = 800;
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(w, h), false, 1);
    NSAttributes attributes{{std::string(NSFontAttributeName), Value(UIFont::fontWithName("HelveticaNeue-Light", 150))},
                            {std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}};
    NSAttributedString("Zendarox\ncards & offers", attributes).drawInRect(CGRectMake(30, 60, w - 60, h - 120));
    auto ink = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    std::vector<std::uint8_t> indexes(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) indexes[std::size_t(y) * w + x] = ink->CGImage()->pixelAt(x, y).a > 96 ? 2 : 3;
    return indexes;
}

// The decoding and how far it made the process's memory rise.
struct Decoding {
    std::shared_ptr<UIImage> image;
    std::size_t grown = 0;
};
Decoding decodeMeasured(const NSData& data, const ImageIO::DecodeLimits& limits) {
    Decoding d;
    zdtest::MemoryPeak peak;
    d.image = UIImage::imageWithData(data, 1, limits);
    d.grown = peak.growth();
    return d;
}

double cpuOf(const NSData& data, const ImageIO::DecodeLimits& limits) {
    return zdtest::typicalCpuSeconds([&] { UIImage::imageWithData(data, 1, limits); });
}

// The image drawn on a width × height context, as a user sees it.
std::shared_ptr<const CGImage> drawn(const std::shared_ptr<UIImage>& image, int width, int height) {
    auto context = CGContext::createImageContext(CGSizeMake(width, height), false, 1);
    UIGraphicsPushContext(context);
    image->drawInRect(CGRectMake(0, 0, width, height));
    UIGraphicsPopContext();
    return context->makeImage();
}

struct Difference {
    double mean = 0;
    int largest = 0;
};
Difference differenceOf(const CGImage& a, const CGImage& b) {
    Difference d;
    long total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const RGBA p = a.pixelAt(x, y), q = b.pixelAt(x, y);
            for (int c : {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)}) {
                total += c;
                d.largest = std::max(d.largest, c);
            }
        }
    d.mean = static_cast<double>(total) / (4.0 * a.width() * a.height());
    return d;
}

// Limits of that work a pixel and besides, and none for the file's bytes.
ImageIO::DecodeLimits withWork(ImageIO::DecodeLimits limits, std::int64_t perPixel, std::int64_t fixed) {
    limits.workPerPixel = perPixel;
    limits.workPerByte = 0;
    limits.fixedWork = fixed;
    return limits;
}

}  // namespace

// 43 bytes declaring a canvas of 6324 × 6324 (40 M pixels, the most any picture may have) took 317 MB and
// seconds: shown on 300 × 300 pixels it is decoded small, costing what a 43-byte GIF of that size does; past a
// budget of 16 M pixels it is refused at once.
TEST(PictureLimits, AGIFDeclaringAHugeCanvasIsDecodedSmallOrRefused) {
    const NSData huge = onePixelGIF(6324, 6324), small = onePixelGIF(300, 300);
    ASSERT_EQ(huge.size(), 43u);
    const auto shown = limitsOf(300, 300, CGImage::kMaxPixels);

    auto reduced = decodeMeasured(huge, shown);
    ASSERT_TRUE(reduced.image);
    const int step = 21;  // the largest whole step that still covers 300 pixels
    EXPECT_EQ(reduced.image->CGImage()->width(), (6324 + step - 1) / step);
    EXPECT_EQ(reduced.image->size(), CGSizeMake(6324, 6324));  // it lays out as the whole picture would
    // Its black pixel is one of the top-left square's step × step.
    EXPECT_EQ(pixel(reduced.image, 0, 0), (RGBA{0, 0, 0, static_cast<std::uint8_t>((255 + step * step / 2) / (step * step))}));
    EXPECT_LT(reduced.grown, std::size_t(4) << 20) << "the decoding took " << reduced.grown << " bytes";
    const double hugeCost = cpuOf(huge, shown), smallCost = cpuOf(small, shown);
    EXPECT_LT(hugeCost, 4 * smallCost + 1e-3) << hugeCost << " s against " << smallCost << " s";

    auto refused = decodeMeasured(huge, limitsOf(300, 300, 16'000'000));
    EXPECT_EQ(refused.image, nullptr);
    EXPECT_LT(refused.grown, std::size_t(1) << 20);
}

// A progressive JPEG of 500 scans over 2048 × 2048 pixels spun for seconds: its work stops at the budget's
// scans × pixels, so it costs about what an ordinary progressive picture of the budget's size does (here ten
// scans) and is refused. The ordinary one is decoded small (an eighth, for 256 × 256 pixels).
TEST(PictureLimits, AJPEGOfManyScansIsRefusedAfterTheWorkOfAnOrdinaryOne) {
    const int side = 2048;
    const NSData manyScans = progressiveJPEG(side, side, 500), ordinary = progressiveJPEG(side, side, 10);
    const auto limits = limitsOf(256, 256, std::int64_t(side) * side);

    auto decoded = decodeMeasured(ordinary, limits);
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.image->CGImage()->width(), 256);
    EXPECT_EQ(decoded.image->size(), CGSizeMake(side, side));
    auto refused = decodeMeasured(manyScans, limits);
    EXPECT_EQ(refused.image, nullptr);
    // Every coefficient of a progressive picture is held while its scans come (2 bytes each): 8 MB here.
    const std::size_t coefficients = std::size_t(side) * side * 2;
    EXPECT_LT(refused.grown, coefficients + (std::size_t(2) << 20)) << refused.grown << " bytes";
    EXPECT_LT(decoded.grown, coefficients + (std::size_t(2) << 20)) << decoded.grown << " bytes";

    const double manyCost = cpuOf(manyScans, limits), ordinaryCost = cpuOf(ordinary, limits);
    EXPECT_LT(manyCost, 3 * ordinaryCost) << manyCost << " s against " << ordinaryCost << " s";
}

// A progressive colour picture of the budget's size holds 2 bytes a coefficient for each of its three
// full-resolution components while its scans come: it is decoded, not refused for want of memory.
TEST(PictureLimits, AProgressiveColourJPEGOfTheBudgetsSizeIsDecoded) {
    const int side = 2048;
    const auto limits = limitsOf(256, 256, std::int64_t(side) * side);
    auto decoded = decodeMeasured(progressiveJPEG(side, side, 2, 3), limits);
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.image->CGImage()->width(), 256);
    EXPECT_EQ(decoded.image->size(), CGSizeMake(side, side));
}

// A PNG of zeros (156 KB declaring 40 M pixels took 318 MB) and one cut after 64 bytes of its data (165 MB):
// shown small, only the reduced picture is held; past the budget nothing is allocated.
TEST(PictureLimits, APNGOfZerosHoldsOnlyItsReducedPicture) {
    const NSData zeros = transparentPNG(4000, 4000), cut = transparentPNG(4000, 4000, 64);
    const auto shown = limitsOf(300, 300, 16'000'000);

    auto reduced = decodeMeasured(zeros, shown);
    ASSERT_TRUE(reduced.image);
    EXPECT_LE(reduced.image->CGImage()->width(), 600);
    EXPECT_EQ(reduced.image->size(), CGSizeMake(4000, 4000));
    EXPECT_LT(reduced.grown, std::size_t(4) << 20) << reduced.grown << " bytes";

    auto damaged = decodeMeasured(cut, shown);
    EXPECT_EQ(damaged.image, nullptr);
    EXPECT_LT(damaged.grown, std::size_t(4) << 20) << damaged.grown << " bytes";

    auto refused = decodeMeasured(transparentPNG(6324, 6324), shown);
    EXPECT_EQ(refused.image, nullptr);
    EXPECT_LT(refused.grown, std::size_t(1) << 20) << refused.grown << " bytes";
}

// Ordinary pictures shown at a quarter of their size: a photograph (JPEG), a logo with transparent edges (PNG)
// and a flat logo (GIF) look the same drawn from their reduced decoding as from their whole one.
TEST(PictureLimits, OrdinaryPicturesLookTheSameDecodedForTheirView) {
    const int w = 1200, h = 800, shownW = 300, shownH = 200;
    auto photo = UIImage::imageWithCGImage(makeBitmap(w, h, [](int x, int y) {
        const double fx = x / 1200.0, fy = y / 800.0;
        return RGBA{static_cast<std::uint8_t>(127 + 120 * std::sin(6 * fx + 2 * fy)),
                    static_cast<std::uint8_t>(127 + 120 * std::cos(5 * fy - 3 * fx)),
                    static_cast<std::uint8_t>(255 * fx * fy), 255};
    }));
    auto logo = UIImage::imageWithCGImage(makeBitmap(w, h, [](int x, int y) {
        const int dx = x - 600, dy = y - 400;
        if (dx * dx + dy * dy < 300 * 300) return RGBA{200, 30, 40, 255};
        if (std::abs(dx) < 560 && std::abs(dy) < 360) return RGBA{20, 60, 200, 160};
        return RGBA{0, 0, 0, 0};
    }));
    // A four-colour GIF: diagonal stripes of 40 pixels and a square.
    std::vector<std::uint8_t> indexes(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indexes[std::size_t(y) * w + x] = std::abs(x - 600) < 200 && std::abs(y - 400) < 200
                                                  ? 3
                                                  : static_cast<std::uint8_t>((x / 40 + y / 40) % 3);
    const NSData flatLogo = makeGif(w, h, {{indexes, 0, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR}});
    struct Case {
        const char* name;
        NSData data;
    };
    const Case cases[] = {
        {"photograph", *UIImageJPEGRepresentation(photo, 0.9)},
        {"logo", *UIImagePNGRepresentation(logo)},
        {"flat logo", flatLogo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = UIImage::imageWithData(c.data);
        ImageIO::DecodeInfo info;
        auto reduced = UIImage::imageWithData(c.data, 1, limitsOf(shownW, shownH, 16'000'000), &info);
        ASSERT_TRUE(whole && reduced);
        EXPECT_EQ(whole->CGImage()->width(), w);
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_LE(reduced->CGImage()->width(), 2 * shownW);
        EXPECT_GE(reduced->CGImage()->width(), shownW);
        EXPECT_EQ(reduced->size(), whole->size());
        const auto a = drawn(whole, shownW, shownH), b = drawn(reduced, shownW, shownH);
        const Difference d = differenceOf(*a, *b);
        // Less than one level in 255 on average: the flat logo's stripe edges differ most (a GIF keeps every
        // step-th pixel, where drawing the whole one filters).
        EXPECT_LT(d.mean, 1.0) << "largest " << d.largest;
    }
}

// Compressed text (zTXt) before a PNG's image data inflates a thousand times: 8 KB of it to 8 MiB. libpng inflated
// and kept every such chunk, so that 64 of them in a 1 × 1 picture took seconds and half a gigabyte. No chunk the
// pictures do not need is read: a file with such chunks costs, in processor time and in memory, what the same file
// costs with those bytes in chunks of a kind nobody knows, in each reader (the palette one, the plain one and the
// reduced one), and its cost grows with its chunks as their bytes do (64 and 1,024 of them, 0.5 and 8 MB: fewer
// cost too little to measure, and so does the plain reader's picture under 128 × 128 pixels). The growth is
// measured only once the comparison with unknown chunks holds: read as before, 1,024 such chunks would take
// gigabytes. Their bytes are let past the work a picture may do besides its pixels (a megabyte), which would stop
// the reading of 1,024 of them at the eighth (PictureLimits.EachDecoderStopsAtItsWorkBudget).
TEST(PictureLimits, CompressedTextInAPNGIsSkippedUnread) {
    std::vector<std::uint8_t> blueIndex = {2};  // the test palette's blue
    PngLayout palette;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    struct Case {
        const char* name;
        NSData picture;
        ImageIO::DecodeLimits limits;
        int decodedWidth;
        RGBA topLeft;
    };
    auto withRoomForText = [](ImageIO::DecodeLimits limits) {
        limits.fixedWork = std::int64_t(64) << 20;
        return limits;
    };
    const Case cases[] = {
        {"palette", encodeWithLibpng(1, 1, palette, blueIndex, 1), withRoomForText(limitsOf(0, 0, CGImage::kMaxPixels)),
         1, kBlue},
        {"RGBA", *UIImagePNGRepresentation(quadrants(128, 128)), withRoomForText(limitsOf(0, 0, CGImage::kMaxPixels)),
         128, kRed},
        {"RGBA reduced", *UIImagePNGRepresentation(quadrants(128, 128)),
         withRoomForText(limitsOf(16, 16, CGImage::kMaxPixels)), 16, kRed},
    };
    const NSData& text = compressedTextBody();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NSData withText = withChunksAfterHeader(c.picture, "zTXt", text, 64);
        const NSData withUnknown = withChunksAfterHeader(c.picture, "prVt", text, 64);
        ASSERT_EQ(withText.size(), withUnknown.size());

        auto read = decodeMeasured(withText, c.limits), unknown = decodeMeasured(withUnknown, c.limits);
        ASSERT_TRUE(read.image && unknown.image);
        EXPECT_EQ(read.image->CGImage()->width(), c.decodedWidth);
        EXPECT_EQ(pixel(read.image, 0, 0), c.topLeft);
        ASSERT_LT(read.grown, unknown.grown + (std::size_t(64) << 10))
            << read.grown << " bytes against " << unknown.grown << " for chunks of an unknown kind";
        const double textCost = cpuOf(withText, c.limits), unknownCost = cpuOf(withUnknown, c.limits);
        ASSERT_LT(textCost, 3 * unknownCost) << textCost << " s against " << unknownCost << " s";

        EXPECT_TRUE(zdtest::costGrowsLinearly(
            std::string(c.name) + " with zTXt chunks",
            [&](std::size_t count) {
                auto file = std::make_shared<NSData>(withChunksAfterHeader(c.picture, "zTXt", text, count));
                return [file, limits = c.limits] { UIImage::imageWithData(*file, 1, limits); };
            },
            64));
    }
}

// libjpeg saved every APP1 segment by walking the list of those saved before it: 200,000 segments of 14 bytes
// (3.6 MB) took minutes. Only the first EXIF segment is kept, for the orientation; the others are skipped as
// they are read, so their cost grows as their bytes do.
TEST(PictureLimits, ManyAPP1SegmentsCostTheirBytes) {
    const NSData picture = *UIImageJPEGRepresentation(quadrants(64, 64), 0.9);
    const NSData one = segment(0xE1, exifBody(0));
    auto withSegments = [&](std::size_t count) {
        NSData run;
        run.reserve(count * one.size());
        for (std::size_t i = 0; i < count; ++i) run.insert(run.end(), one.begin(), one.end());
        return withSegmentsAfterStart(picture, {run});
    };
    auto decoded = UIImage::imageWithData(withSegments(12'500));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), CGSizeMake(64, 64));
    EXPECT_TRUE(near(pixel(decoded, 8, 8), kRed, 12));
    EXPECT_TRUE(zdtest::costGrowsLinearly(
        "14-byte EXIF segments",
        [&](std::size_t count) {
            auto file = std::make_shared<NSData>(withSegments(count));
            return [file] { UIImage::imageWithData(*file); };
        },
        12'500));
}

// A photograph turned by its EXIF orientation shows turned, whether its EXIF segment comes first among the APP1
// segments, after one of other data (XMP), or before further EXIF segments (the first one counts).
TEST(PictureLimits, AnEXIFOrientationIsKeptAmongOtherSegments) {
    const NSData picture = *UIImageJPEGRepresentation(quadrants(64, 32), 0.9);
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    NSData xmpBody(xmp.begin(), xmp.end());
    xmpBody.push_back(0);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    xmpBody.insert(xmpBody.end(), packet.begin(), packet.end());
    std::vector<NSData> laterExif = {segment(0xE1, exifBody(6))};
    for (int i = 0; i < 1000; ++i) laterExif.push_back(segment(0xE1, exifBody(3)));
    struct Case {
        const char* name;
        std::vector<NSData> segments;
    };
    const Case cases[] = {
        {"one EXIF segment", {segment(0xE1, exifBody(6))}},
        {"after XMP", {segment(0xE1, xmpBody), segment(0xE1, exifBody(6))}},
        {"before other EXIF segments", laterExif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = UIImage::imageWithData(withSegmentsAfterStart(picture, c.segments));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->imageOrientation(), UIImageOrientation::Right);
        ASSERT_EQ(image->size(), CGSizeMake(32, 64));
        // Turned a quarter clockwise: blue on the top left, red on the top right, white and green below.
        const auto shown = drawn(image, 32, 64);
        EXPECT_TRUE(near(shown->pixelAt(8, 16), kBlue, 12));
        EXPECT_TRUE(near(shown->pixelAt(24, 16), kRed, 12));
        EXPECT_TRUE(near(shown->pixelAt(8, 48), RGBA{255, 255, 255, 255}, 12));
        EXPECT_TRUE(near(shown->pixelAt(24, 48), kGreen, 12));
    }
}

// A picture thin in one direction, 16384 × 1024, shown on a screen of 750 × 1334 pixels: no whole step reduces it
// and still covers the screen both ways, and it was decoded whole (67 MB). It is decoded within four times the
// area it is shown on (a picture of the screen's shape, reduced to cover it, always is), still covering the
// screen's width, and holds no more memory than that while decoded (a progressive JPEG's coefficients aside).
TEST(PictureLimits, APictureThinInOneDirectionIsDecodedForTheAreaItIsShownOn) {
    const int width = 16384, height = 1024, screenWidth = 750, screenHeight = 1334;
    const auto screen = limitsOf(screenWidth, screenHeight, std::int64_t(4096) * 4096);
    const std::int64_t shownArea = std::int64_t(screenWidth) * screenHeight;
    struct Case {
        const char* name;
        NSData file;
        std::size_t held;  // what the format's decoder holds besides the result
    };
    const Case cases[] = {
        {"PNG", transparentPNG(width, height), 0},
        {"GIF", onePixelGIF(width, height), 0},
        {"progressive JPEG", progressiveJPEG(width, height, 2), std::size_t(width) * height * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeMeasured(c.file, screen);
        ASSERT_TRUE(decoded.image);
        // It lays out as the whole picture would, within a square of the reduction.
        EXPECT_EQ(decoded.image->size().width, width);
        EXPECT_NEAR(decoded.image->size().height, height, 8);
        const auto& bitmap = *decoded.image->CGImage();
        EXPECT_LE(std::int64_t(bitmap.width()) * bitmap.height(), 4 * shownArea)
            << bitmap.width() << " x " << bitmap.height();
        EXPECT_GE(bitmap.width(), screenWidth);
        // The result and a copy of it (a GIF's canvas), a few rows, and what the format holds.
        const std::size_t bound = 2 * 4 * std::size_t(4 * shownArea) + c.held + (std::size_t(2) << 20);
        EXPECT_LT(decoded.grown, bound) << decoded.grown << " bytes";
    }
}

// A logo's thin lettering reduced by keeping one pixel of each square broke into dashes (a GIF, and an interlaced
// PNG, whose rows come pass by pass): every kind of picture is reduced by averaging its squares, and looks the
// same drawn from its reduced decoding as from its whole one, as a plain PNG does.
TEST(PictureLimits, ThinLetteringLooksTheSameDecodedForItsView) {
    const int w = 1200, h = 800, shownW = 300, shownH = 200;
    const std::vector<std::uint8_t> indexes = letteringIndexes();
    std::vector<std::uint8_t> rgba(indexes.size() * 4);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const RGBA c = indexes[i] == 2 ? kBlue : RGBA{255, 255, 255, 255};
        rgba[4 * i] = c.r, rgba[4 * i + 1] = c.g, rgba[4 * i + 2] = c.b, rgba[4 * i + 3] = c.a;
    }
    PngLayout interlaced;
    interlaced.interlaced = true;
    GifFrame frame{indexes, 0, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR};
    GifFrame interlacedFrame = frame, onClear = frame;
    interlacedFrame.interlaced = true;
    onClear.transparent = 3;  // the letters alone, on a transparent background
    struct Case {
        const char* name;
        NSData data;
    };
    const Case cases[] = {
        {"PNG", encodeWithLibpng(w, h, PngLayout{}, rgba, std::size_t(w) * 4)},
        {"interlaced PNG", encodeWithLibpng(w, h, interlaced, rgba, std::size_t(w) * 4)},
        {"GIF", makeGif(w, h, {frame})},
        {"interlaced GIF", makeGif(w, h, {interlacedFrame})},
        {"GIF on a transparent background", makeGif(w, h, {onClear})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = UIImage::imageWithData(c.data);
        auto reduced = UIImage::imageWithData(c.data, 1, limitsOf(shownW, shownH, 16'000'000));
        ASSERT_TRUE(whole && reduced);
        EXPECT_EQ(whole->CGImage()->width(), w);
        EXPECT_EQ(reduced->CGImage()->width(), shownW);
        const Difference d = differenceOf(*drawn(whole, shownW, shownH), *drawn(reduced, shownW, shownH));
        EXPECT_LT(d.mean, 0.25) << "largest " << d.largest;
    }
}

// A photograph of 24 megapixels (6000 × 4000) is past a budget of 16 M pixels, yet libjpeg decodes it by eighths
// into 750 × 500: shown on 450 × 300 pixels it is decoded so, holding only that, and shows its picture. The
// budget bounds what is decoded: whole, or for a view as large as itself, it is still refused before anything is
// allocated for it.
TEST(PictureLimits, AJPEGPastTheBudgetIsDecodedByEighthsWithinIt) {
    const NSData photo = quadrantsJPEG(6000, 4000);
    const std::int64_t budget = std::int64_t(4096) * 4096;

    auto shown = decodeMeasured(photo, limitsOf(450, 300, budget));
    ASSERT_TRUE(shown.image);
    EXPECT_EQ(shown.image->size(), CGSizeMake(6000, 4000));
    EXPECT_EQ(shown.image->CGImage()->width(), 750);
    EXPECT_EQ(shown.image->CGImage()->height(), 500);
    EXPECT_LT(shown.grown, std::size_t(750) * 500 * 4 + (std::size_t(2) << 20)) << shown.grown << " bytes";
    const auto view = drawn(shown.image, 300, 200);
    EXPECT_TRUE(near(view->pixelAt(75, 50), kRed, 12));
    EXPECT_TRUE(near(view->pixelAt(225, 50), kGreen, 12));
    EXPECT_TRUE(near(view->pixelAt(75, 150), kBlue, 12));
    EXPECT_TRUE(near(view->pixelAt(225, 150), RGBA{255, 255, 255, 255}, 12));

    for (const auto& limits : {limitsOf(0, 0, budget), limitsOf(6000, 4000, budget)}) {
        auto refused = decodeMeasured(photo, limits);
        EXPECT_EQ(refused.image, nullptr) << "shown on " << limits.fitWidth << " x " << limits.fitHeight;
        EXPECT_LT(refused.grown, std::size_t(1) << 20) << refused.grown << " bytes";
    }
}


// A GIF of one pixel and a mebibyte of LZW clear codes, at each of which giflib resets its table of 4,096 codes
// without giving a pixel, took 1.4 s to decode, and one of 15 MiB 19 s. A frame whose data is longer than its
// pixels can need is refused before it is decompressed: either costs about nothing, the larger within a linear
// factor of the smaller, each far under a second.
TEST(PictureLimits, AGIFOfClearCodesIsRefusedBeforeItIsDecompressed) {
    const auto limits = limitsOf(300, 300, std::int64_t(4096) * 4096);
    auto refusal = [&](std::size_t bytes) {
        auto file = std::make_shared<NSData>(clearCodeGIF(bytes));
        return [file, limits] {
            ImageIO::DecodeInfo info;
            EXPECT_EQ(UIImage::imageWithData(*file, 1, limits, &info), nullptr);
            EXPECT_TRUE(info.refused);
        };
    };
    const std::size_t mebibyte = std::size_t(1) << 20;
    const double once = zdtest::typicalCpuSeconds(refusal(mebibyte), zdtest::CostClock::Thread, 1, 0);
    ASSERT_LT(once, 0.1) << "a mebibyte of clear codes took " << once << " s";
    zdtest::GrowthOptions growth;
    growth.factor = 15;
    growth.leastSmallSeconds = 0;  // a refusal costs microseconds; what is compared is that it stays so
    const auto figures = zdtest::measureGrowth(refusal, mebibyte, growth);
    EXPECT_LT(figures.largeSeconds, 0.1);
    EXPECT_TRUE(zdtest::costGrowsLinearly("a frame of clear codes", refusal, mebibyte, growth));
}

// A frame's data may be no longer than its pixels could need and still hold nothing but clear codes: 1024 × 1024
// pixels and 2 MiB of them were 5.6 million resets of giflib's table. A clear code now only sets the table's
// length back: the frame is decoded, costing its codes, and found damaged (its data ends before its pixels), not
// refused; a frame of as many pixels from the least compressing writers, a clear code every 254 codes, decodes.
TEST(PictureLimits, AFrameOfClearCodesWithinItsDataLengthIsDamagedNotRefused) {
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    const int side = 1024;
    ImageIO::DecodeInfo info;
    EXPECT_EQ(UIImage::imageWithData(clearCodeGIF(std::size_t(2) * side * side, side), 1, limits, &info), nullptr);
    EXPECT_FALSE(info.refused);

    std::vector<std::uint8_t> greys(std::size_t(side) * side);
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<std::uint8_t>(i * 7);
    ImageIO::DecodeInfo ordinary;
    auto decoded = UIImage::imageWithData(uncompressedGIF(side, side, greys), 1, limits, &ordinary);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(ordinary.refused);
    for (int i : {0, 253, 254, 255, 1000, side * side - 1}) {
        const std::uint8_t grey = greys[static_cast<std::size_t>(i)];
        EXPECT_EQ(pixel(decoded, i % side, i / side), (RGBA{grey, grey, grey, 255})) << "pixel " << i;
    }
}

// libjpeg decodes arithmetic coding, whose decoder does the whole work of every block in every scan however few
// bytes the scan has (a 3 KB file held a worker 5.5 s), and takes a scan that refines nothing (a band scanned
// again). Both are refused; the same pictures Huffman-coded, each scan refining, decode.
TEST(PictureLimits, ArithmeticCodingAndScansThatRefineNothingAreRefused) {
    JpegLayout arithmetic, progressiveArithmetic;
    arithmetic.arithmetic = progressiveArithmetic.arithmetic = true;
    progressiveArithmetic.progressive = true;
    const std::vector<HandScan> refining = {{1, 0, 0, 0, 1}, {1, 1, 63, 0, 1}, {1, 0, 0, 1, 0}, {1, 1, 63, 1, 0}};
    auto withScan = [&](HandScan again) {
        std::vector<HandScan> scans = refining;
        scans.insert(scans.begin() + 2, again);
        return handJPEG(64, 64, 1, scans);
    };
    struct Case {
        const char* name;
        NSData data;
    };
    const Case refused[] = {
        {"arithmetic coding", writeJPEG(64, 64, arithmetic)},
        {"arithmetic coding, progressive", writeJPEG(64, 64, progressiveArithmetic)},
        {"the DC scan again", withScan({1, 0, 0, 0, 1})},
        {"the AC scan again", withScan({1, 1, 63, 0, 1})},
        {"a band already known to its bit", withScan({1, 5, 9, 0, 2})},
    };
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ImageIO::DecodeInfo info;
        EXPECT_EQ(UIImage::imageWithData(c.data, 1, limits, &info), nullptr);
        EXPECT_TRUE(info.refused);
    }
    for (const auto& data : {photoJPEG(64, 64, false), photoJPEG(64, 64, true), handJPEG(64, 64, 1, refining)}) {
        ImageIO::DecodeInfo info;
        auto image = UIImage::imageWithData(data, 1, limits, &info);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->CGImage()->width(), 64);
    }
}

// Valid pictures that libraries decode in milliseconds were refused by budgets that counted a scan at least a
// 256 × 256 picture's work and a file's bytes against its pixels alone: progressive CMYK (18 scans) at 32 and 48
// pixels a side, scripts of 18 scans at 16 to 64, of 35 and 66 scans at 1200 × 800, a small PNG carrying 1.5 MB
// of XMP text. Each decodes whole, as it does without a budget.
TEST(PictureLimits, EveryValidPictureDecodesWhole) {
    auto scripted = [&](int width, int height, std::vector<jpeg_scan_info> scans) {
        JpegLayout layout;
        layout.script = std::move(scans);
        return writeJPEG(width, height, layout);
    };
    const auto eighteen = scanScript(3, 3, 5, 1), thirtyFive = scanScript(3, 2, 11, 1), sixtySix = scanScript(3, 3, 7, 3);
    EXPECT_EQ(eighteen.size(), 18u);
    EXPECT_EQ(thirtyFive.size(), 35u);
    EXPECT_EQ(sixtySix.size(), 66u);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:Description>a shop's card</rdf:Description>\n";
    NSData text = {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o', 'b', 'e', '.', 'x', 'm', 'p', 0, 0, 0, 0, 0};
    while (text.size() < 1'500'000) text.insert(text.end(), xmp.begin(), xmp.end());
    const NSData smallPNG = *UIImagePNGRepresentation(quadrants(64, 64));
    struct Case {
        std::string name;
        NSData data;
    };
    std::vector<Case> cases = {
        {"progressive CMYK, 32 x 32", photoJPEG(32, 32, true, true)},
        {"progressive CMYK, 48 x 48", photoJPEG(48, 48, true, true)},
        {"35 scans, 1200 x 800", scripted(1200, 800, thirtyFive)},
        {"66 scans, 1200 x 800", scripted(1200, 800, sixtySix)},
        {"64 x 64 PNG with 1.5 MB of XMP text", withChunksAfterHeader(smallPNG, "iTXt", text, 1)},
    };
    for (int side : {16, 32, 48, 64}) cases.push_back({"18 scans, " + std::to_string(side), scripted(side, side, eighteen)});
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    const auto unbounded = withWork(limits, std::int64_t(1) << 20, std::int64_t(1) << 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageIO::DecodeInfo info;
        auto budgeted = UIImage::imageWithData(c.data, 1, limits, &info);
        auto whole = UIImage::imageWithData(c.data, 1, unbounded);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(budgeted) << (info.refused ? "refused" : "damaged");
        const auto& a = *budgeted->CGImage();
        const auto& b = *whole->CGImage();
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        EXPECT_EQ(std::memcmp(a.pixels(), b.pixels(), std::size_t(a.width()) * a.height() * 4), 0);
    }
}

// Pictures of every kind and layout, those that cost their decoders the most for their size among them, decode
// within the work budget as they do without one.
TEST(PictureLimits, OrdinaryPicturesDecodeWithinTheirWorkBudget) {
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    const auto unbounded = withWork(limits, std::int64_t(1) << 20, std::int64_t(1) << 40);
    for (const auto& picture : ordinaryPictures()) {
        SCOPED_TRACE(picture.name);
        ImageIO::DecodeInfo info;
        auto budgeted = UIImage::imageWithData(picture.data, 1, limits, &info);
        auto whole = UIImage::imageWithData(picture.data, 1, unbounded);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(budgeted);
        EXPECT_FALSE(info.refused);
        const auto& a = *budgeted->CGImage();
        const auto& b = *whole->CGImage();
        ASSERT_EQ(a.width(), 600);
        ASSERT_EQ(a.height(), 400);
        EXPECT_EQ(std::memcmp(a.pixels(), b.pixels(), std::size_t(600) * 400 * 4), 0);
    }
}

// Each decoder counts its work where its library calls back (libpng's read function, libjpeg's progress monitor,
// giflib's input function and each frame): with the budget made small, each stops at it, refused, after a small
// part of the whole decode's work. Damaged data is no refusal.
TEST(PictureLimits, EachDecoderStopsAtItsWorkBudget) {
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    const auto small = withWork(limits, 0, 4096);
    for (const auto& picture : ordinaryPictures()) {
        SCOPED_TRACE(picture.name);
        ImageIO::DecodeInfo info;
        EXPECT_EQ(UIImage::imageWithData(picture.data, 1, small, &info), nullptr);
        EXPECT_TRUE(info.refused);
        const double stopped = cpuOf(picture.data, small), whole = cpuOf(picture.data, limits);
        EXPECT_LT(stopped, whole / 4) << picture.name << ": " << stopped << " s against " << whole << " s for the whole decode";

        NSData damaged(picture.data.begin(), picture.data.begin() + static_cast<long>(picture.data.size() / 2));
        info = {};
        EXPECT_EQ(UIImage::imageWithData(damaged, 1, limits, &info), nullptr);
        EXPECT_FALSE(info.refused);
    }
    // A PNG whose compressed data cannot be inflated: the quick reader gives it up to libpng, and its bytes,
    // within the budget once, are not counted twice. Damaged, not refused.
    NSData png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    NSData header;
    put32be(header, 64);
    put32be(header, 64);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    putChunk(png, "IHDR", header);
    NSData stream = {0x78, 0x9C};
    stream.resize(3000, 0xFF);  // a final block of the reserved type
    putChunk(png, "IDAT", stream);
    putChunk(png, "IEND", {});
    ImageIO::DecodeInfo info;
    EXPECT_EQ(UIImage::imageWithData(png, 1, small, &info), nullptr);
    EXPECT_FALSE(info.refused);
}
