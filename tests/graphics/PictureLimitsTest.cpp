// Pictures from outside decoded within limits for their use: reduced to the pixels they are shown on, refused
// past a pixel budget before anything is allocated for them, a JPEG's scans and a GIF's frames bounded in work.
// Small files that declare huge pictures cost about what small pictures do; ordinary pictures look the same
// drawn from their reduced decoding as from their whole one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GifWriter.h"
#include "GraphicsTestSupport.h"
#include "graphics/CGContext.h"
#include "graphics/ImageIO.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "testing/CostGrowth.h"
#include "testing/MemoryPeak.h"

using namespace gtest_graphics;

namespace {

void put16le(NSData& d, int v) {
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put16be(NSData& d, int v) {
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put32be(NSData& d, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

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

// Bits of entropy-coded data, most significant first, with 0xFF bytes stuffed.
class BitWriter {
public:
    explicit BitWriter(NSData& out) : out_(out) {}
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(byte_);
                if (byte_ == 0xFF) out_.push_back(0);
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    void flush() {
        while (filled_ != 0) put(1, 1);
    }

private:
    NSData& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// A progressive JPEG of `scans` scans a component, written by hand: grey, or of three full-resolution
// components (4:4:4 colour). A DC scan, then AC scans of one coefficient each (a first scan and its successive
// refinements), every block zero, coded as runs of empty blocks. Each scan is a few bytes, and each visits every
// block of its component.
NSData progressiveJPEG(int width, int height, int scans, int components = 1) {
    NSData d = {0xFF, 0xD8};
    d.insert(d.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    d.insert(d.end(), 64, 1);
    d.insert(d.end(), {0xFF, 0xC2, 0x00, static_cast<std::uint8_t>(8 + 3 * components), 0x08});
    put16be(d, height);
    put16be(d, width);
    d.push_back(static_cast<std::uint8_t>(components));
    for (int c = 1; c <= components; ++c) d.insert(d.end(), {static_cast<std::uint8_t>(c), 0x11, 0x00});
    // DC table: one code, "0", for category 0. AC table: end-of-band runs EOB0 to EOB14, 4-bit codes 0 to 14.
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    d.insert(d.end(), {0xFF, 0xC4, 0x00, 0x22, 0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (int r = 0; r <= 14; ++r) d.push_back(static_cast<std::uint8_t>(r << 4));
    const std::uint32_t blocks = static_cast<std::uint32_t>(((width + 7) / 8) * ((height + 7) / 8));
    auto componentScan = [&](int component, int band, int ah, int al) {
        d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, static_cast<std::uint8_t>(component), 0x00});
        d.insert(d.end(), {static_cast<std::uint8_t>(band), static_cast<std::uint8_t>(band),
                           static_cast<std::uint8_t>((ah << 4) | al)});
        BitWriter bits(d);
        if (band == 0) {
            for (std::uint32_t b = 0; b < blocks; ++b) bits.put(0, 1);
        } else {
            for (std::uint32_t left = blocks; left > 0;) {
                const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
                const int r = static_cast<int>(std::floor(std::log2(run)));
                bits.put(static_cast<std::uint32_t>(r), 4);
                bits.put(run - (1u << r), r);
                left -= run;
            }
        }
        bits.flush();
    };
    auto scan = [&](int band, int ah, int al) {
        for (int c = 1; c <= components; ++c) componentScan(c, band, ah, al);
    };
    scan(0, 0, 0);
    int made = 1;
    for (int band = 1; band <= 63 && made < scans; ++band) {
        scan(band, 0, 7);
        ++made;
        for (int al = 6; al >= 0 && made < scans; --al, ++made) scan(band, al + 1, al);
    }
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

// An RGBA PNG of zeros (transparent), compressed a row at a time: a fraction of a percent of its pixels' size.
// Cut after `dataBytes` of its compressed data when given.
NSData transparentPNG(int width, int height, std::size_t dataBytes = 0) {
    std::string compressed;
    z_stream zs{};
    deflateInit(&zs, 9);
    const std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4 + 1, 0);
    std::vector<std::uint8_t> out(1 << 16);
    for (int y = 0; y < height; ++y) {
        zs.next_in = const_cast<Bytef*>(row.data());
        zs.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    if (dataBytes) compressed.resize(std::min(dataBytes, compressed.size()));
    NSData d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::string& body) {
        put32be(d, static_cast<std::uint32_t>(body.size()));
        const std::size_t start = d.size();
        d.insert(d.end(), type, type + 4);
        d.insert(d.end(), body.begin(), body.end());
        put32be(d, static_cast<std::uint32_t>(crc32(0, d.data() + start, static_cast<uInt>(4 + body.size()))));
    };
    NSData header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", std::string(header.begin(), header.end()));
    chunk("IDAT", compressed);
    if (!dataBytes) chunk("IEND", "");
    return d;
}

ImageIO::DecodeLimits limitsOf(int fitWidth, int fitHeight, std::int64_t maxPixels) {
    ImageIO::DecodeLimits limits;
    limits.fitWidth = fitWidth;
    limits.fitHeight = fitHeight;
    limits.maxPixels = maxPixels;
    return limits;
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
    EXPECT_LE(reduced.image->CGImage()->width(), 600);
    EXPECT_EQ(reduced.image->size(), CGSizeMake(6324, 6324));  // it lays out as the whole picture would
    EXPECT_EQ(pixel(reduced.image, 0, 0), (RGBA{0, 0, 0, 255}));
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
