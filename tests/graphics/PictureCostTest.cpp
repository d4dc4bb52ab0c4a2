// What a picture within the decoders' limits may cost: no more than 8 times the processor time of the costliest
// ordinary picture of its size, measured in one run. Its size is its pixels and its file's bytes: an ordinary
// picture may carry as many bytes of metadata (profiles, XMP text, comments) as a costly shape packs. Each reader
// is measured against the shapes that cost its library the most for their size, those found so far and the
// shapes any budget has to see (work that gives no pixel, work a small file asks for).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PictureFiles.h"
#include "graphics/ImageIO.h"
#include "graphics/UIImage.h"
#include "testing/CostGrowth.h"

using namespace gtest_graphics;

namespace {

constexpr int kSide = 512;
constexpr double kMostTimesOrdinary = 8;

double decodeSeconds(const NSData& data) {
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    return zdtest::typicalCpuSeconds([&] { UIImage::imageWithData(data, 1, limits); });
}

std::size_t largest(const std::vector<Picture>& pictures) {
    std::size_t most = 0;
    for (const auto& p : pictures) most = std::max(most, p.data.size());
    return most;
}

// Every ordinary picture decodes; no shape costs more than kMostTimesOrdinary times the costliest of them.
void expectNoShapePastTheOrdinary(const std::vector<Picture>& ordinary, const std::vector<Picture>& shapes) {
    double costliest = 0;
    std::string which;
    const auto limits = limitsOf(0, 0, std::int64_t(4096) * 4096);
    for (const auto& picture : ordinary) {
        ImageIO::DecodeInfo info;
        auto image = UIImage::imageWithData(picture.data, 1, limits, &info);
        ASSERT_TRUE(image) << picture.name << (info.refused ? " was refused" : " did not decode");
        ASSERT_EQ(image->CGImage()->width(), kSide) << picture.name;
        const double seconds = decodeSeconds(picture.data);
        std::printf("  ordinary %-40s %8zu bytes %9.6f s\n", picture.name, picture.data.size(), seconds);
        if (seconds > costliest) costliest = seconds, which = picture.name;
    }
    for (const auto& shape : shapes) {
        const double seconds = decodeSeconds(shape.data);
        std::printf("  shape    %-40s %8zu bytes %9.6f s, %5.2f times the ordinary\n", shape.name, shape.data.size(),
                    seconds, seconds / costliest);
        EXPECT_LE(seconds, kMostTimesOrdinary * costliest)
            << shape.name << " (" << shape.data.size() << " bytes) took " << seconds << " s, " << seconds / costliest
            << " times the costliest ordinary picture of its size, " << which << " (" << costliest << " s)";
    }
}

std::vector<Picture> ofKind(std::vector<Picture> pictures, ImageIO::Format format) {
    std::erase_if(pictures, [&](const Picture& p) { return ImageIO::sniff(p.data.data(), p.data.size()) != format; });
    return pictures;
}

// The PNG with `count` copies of a chunk after its header.
NSData withChunks(const NSData& png, const char* type, const NSData& body, std::size_t bytes) {
    NSData chunk;
    putChunk(chunk, type, body);
    return withChunksAfterHeader(png, type, body, std::max<std::size_t>(1, bytes / chunk.size()));
}

// The PNG's image data in IDAT chunks of `each` bytes.
NSData withImageDataIn(const NSData& png, std::size_t each) {
    NSData stream;
    NSData out(png.begin(), png.begin() + 33);
    for (std::size_t at = 33; at + 12 <= png.size();) {
        const std::uint32_t length = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                                     (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT"))
            stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    for (std::size_t at = 0; at < stream.size(); at += each)
        putChunk(out, "IDAT", NSData(stream.begin() + at, stream.begin() + std::min(stream.size(), at + each)));
    putChunk(out, "IEND", {});
    return out;
}

// XMP-like text of `bytes` bytes.
NSData xmpText(std::size_t bytes) {
    const std::string head = "XML:com.adobe.xmp";
    NSData body(head.begin(), head.end());
    body.insert(body.end(), {0, 0, 0, 0, 0});
    const std::string packet = "<rdf:li xml:lang='x-default'>a card of the shop</rdf:li>\n";
    while (body.size() < bytes) body.insert(body.end(), packet.begin(), packet.end());
    return body;
}

// The scans of a JPEG of `components` components that refine every coefficient bit by bit: DC and the whole AC
// band each from bit `top` down to bit 0.
std::vector<HandScan> bitByBit(int components, int top) {
    std::vector<HandScan> scans;
    for (int c = 1; c <= components; ++c) {
        scans.push_back({c, 0, 0, 0, top});
        scans.push_back({c, 1, 63, 0, top});
        for (int bit = top - 1; bit >= 0; --bit) {
            scans.push_back({c, 0, 0, bit + 1, bit});
            scans.push_back({c, 1, 63, bit + 1, bit});
        }
    }
    return scans;
}

}  // namespace

// PNGs: shapes of chunks (many small ones, compressed text, image data in chunks of a byte) against pictures of the
// same pixels written by libpng and by this platform, the costliest of them noise in 16 bits a channel, and one
// carrying as many bytes of XMP text as the largest shape.
TEST(PictureCost, NoPNGCostsMoreThanEightTimesAnOrdinaryOneOfItsSize) {
    std::vector<Picture> ordinary = ofKind(ordinaryPictures(kSide, kSide), ImageIO::Format::PNG);
    const NSData& photo = ordinary.front().data;
    const std::size_t bytes = largest(ordinary);
    std::vector<Picture> shapes = {
        {"image data in chunks of a byte", withImageDataIn(photo, 1)},
        {"empty chunks of an unknown kind", withChunks(photo, "prVt", {}, bytes)},
        {"compressed text chunks", withChunks(photo, "zTXt", compressedTextBody(), bytes)},
        {"suggested palettes", withChunks(photo, "sPLT", {'p', 0, 8, 1, 2, 3, 4, 0, 0}, bytes)},
        {"international text chunks of a byte", withChunks(photo, "iTXt", {'k', 0, 0, 0, 0, 0, 'x'}, bytes)},
    };
    ordinary.push_back({"PNG with XMP text", withChunksAfterHeader(photo, "iTXt", xmpText(largest(shapes)), 1)});
    expectNoShapePastTheOrdinary(ordinary, shapes);
}

// JPEGs: arithmetic coding (its decoder works on every coefficient of every scan however few its bytes), scans
// that refine every bit of every coefficient, more scans than the budget takes, scans that refine nothing and
// APP1 segments, against photographs baseline and progressive, in colour and CMYK, noise at quality 100, and a
// photograph carrying as many bytes of XMP segments as the largest shape.
TEST(PictureCost, NoJPEGCostsMoreThanEightTimesAnOrdinaryOneOfItsSize) {
    std::vector<Picture> ordinary = ofKind(ordinaryPictures(kSide, kSide), ImageIO::Format::JPEG);
    JpegLayout noise, progressiveNoise, arithmetic;
    noise.noise = progressiveNoise.noise = true;
    noise.quality = progressiveNoise.quality = 100;
    progressiveNoise.progressive = true;
    arithmetic.arithmetic = true;
    arithmetic.script = scanScript(3, 1, 1, 11);
    ordinary.push_back({"noise at quality 100", writeJPEG(kSide, kSide, noise)});
    ordinary.push_back({"progressive noise at quality 100", writeJPEG(kSide, kSide, progressiveNoise)});
    const NSData photo = photoJPEG(kSide, kSide, false);
    std::vector<HandScan> again;
    for (int i = 0; i < 200; ++i) {
        again.push_back({1, 0, 0, 0, 0});
        again.push_back({1, 1, 63, 0, 0});
    }
    std::vector<Picture> shapes = {
        {"arithmetic coding, every bit in a scan", writeJPEG(kSide, kSide, arithmetic)},
        {"every bit of every coefficient in a scan", handJPEG(kSide, kSide, 3, bitByBit(3, 13))},
        {"a scan for each bit of each coefficient", progressiveJPEG(kSide, kSide, 505, 3)},
        {"the same scans again", handJPEG(kSide, kSide, 1, again)},
        {"14-byte APP1 segments", withSegmentsAfterStart(photo, std::vector<NSData>(largest(ordinary) / 18, segment(0xE1, exifBody(0))))},
    };
    std::vector<NSData> xmp(largest(shapes) / 65536 + 1, segment(0xE1, xmpText(65000)));
    ordinary.push_back({"JPEG with XMP segments", withSegmentsAfterStart(photo, xmp)});
    expectNoShapePastTheOrdinary(ordinary, shapes);
}

// GIFs: clear codes, at which giflib emptied its table of 4,096 codes without giving a pixel (a clear code every
// second pixel, as a writer of 3-bit codes that does not compress puts them, as many as the budget took, and as
// many as the frame's data may hold), and extensions of a byte, against pictures written by giflib, interlaced,
// animated, and by a writer that does not compress (codes of 9 bits), and one carrying as many bytes of comments as
// the largest shape.
TEST(PictureCost, NoGIFCostsMoreThanEightTimesAnOrdinaryOneOfItsSize) {
    std::vector<Picture> ordinary = ofKind(ordinaryPictures(kSide, kSide), ImageIO::Format::GIF);
    const std::size_t pixels = std::size_t(kSide) * kSide;
    std::vector<std::uint8_t> indexes(pixels);
    for (std::size_t i = 0; i < pixels; ++i) indexes[i] = static_cast<std::uint8_t>((i / kSide / 40 + i % kSide / 40) % 4);
    GifFrame first{indexes, 10, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR}, second = first;
    std::reverse(second.indexes.begin(), second.indexes.end());
    ordinary.push_back({"animated GIF", makeGif(kSide, kSide, {first, second, first})});
    // Two colours in codes of 3 bits, as a writer that does not compress makes them: a clear code before every
    // second pixel, so that the codes never widen.
    NSData threeBits = clearCodeGIF(0, kSide);
    threeBits.resize(threeBits.size() - 5);  // its data (clear, a pixel, end) and the trailer
    {
        std::vector<std::uint8_t> codes;
        std::uint32_t bits = 0;
        int held = 0;
        auto put = [&](std::uint32_t code) {
            bits |= code << held;
            for (held += 3; held >= 8; held -= 8, bits >>= 8) codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        };
        for (std::size_t i = 0; i < pixels; ++i) {
            if (i % 2 == 0) put(4);
            put(indexes[i] & 1);
        }
        put(5);
        if (held > 0) codes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        putGifBlocks(threeBits, codes);
        threeBits.push_back(0x3B);
    }

    NSData extensions(ordinary.front().data.begin(), ordinary.front().data.begin() + 13 + 12);
    for (std::size_t i = 0; i < largest(ordinary) / 5; ++i) extensions.insert(extensions.end(), {0x21, 0xFE, 0x01, 'x', 0x00});
    extensions.insert(extensions.end(), ordinary.front().data.begin() + 13 + 12, ordinary.front().data.end());
    // It decodes, as any writer's picture does; giflib paid for its clear codes as for 17 pixels each.
    ASSERT_TRUE(UIImage::imageWithData(threeBits, 1, limitsOf(0, 0, std::int64_t(4096) * 4096)));
    std::vector<Picture> shapes = {
        {"3-bit codes, a clear code every second one", threeBits},
        {"0.9 clear codes a pixel", clearCodeGIF(pixels * 9 / 10 * 3 / 8, kSide)},
        {"clear codes up to the data's limit", clearCodeGIF(2 * pixels, kSide)},
        {"comments of a byte", extensions},
    };
    NSData comment(ordinary.front().data.begin(), ordinary.front().data.begin() + 13 + 12);
    comment.insert(comment.end(), {0x21, 0xFE});
    putGifBlocks(comment, std::vector<std::uint8_t>(largest(shapes), 'c'));
    comment.insert(comment.end(), ordinary.front().data.begin() + 13 + 12, ordinary.front().data.end());
    ordinary.push_back({"GIF with comments", comment});
    expectNoShapePastTheOrdinary(ordinary, shapes);
}
