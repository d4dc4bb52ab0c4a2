// PNG files: the plain reader gives exactly libpng's pixels for every file it takes and leaves the others
// (and damaged ones) to libpng; files written here read back pixel for pixel.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "PngWriter.h"
#include "graphics/ImageIO.h"
#include "graphics/PNGFile.h"

using namespace gtest_graphics;

namespace {

// A pseudo-random picture in that layout, with fully transparent, opaque and translucent pixels.
NSData writeWithLibpng(int w, int h, const PngLayout& layout, unsigned seed) {
    // Sizes are in whole bytes, so the bit depth has to be 8 or 16: anything below 8 would divide
    // to 0 and leave the buffer empty.
    const int channels = channelsOf(layout.colorType), bytes = layout.bitDepth / 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels * bytes);
    unsigned state = seed;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // A linear congruential step in unsigned arithmetic, which may wrap. The byte comes from
        // bits 16 to 23, as the lowest bits of such a generator repeat after a few steps. The same
        // seed gives the same picture, so a failure can be repeated.
        state = state * 1103515245u + 12345u;
        pixels[i] = static_cast<std::uint8_t>(state >> 16);
    }
    if (layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA && bytes == 1)
        for (std::size_t p = 0; p < pixels.size() / 4; ++p) {
            // Two pixels in five get a fixed alpha and the rest keep a random one: of 253 pixels
            // (23 × 11), 51 become fully transparent and 51 opaque.
            if (p % 5 == 0) pixels[p * 4 + 3] = 0;
            if (p % 5 == 1) pixels[p * 4 + 3] = 255;
        }
    // Each byte is a palette index here, so it is brought into 0 to 3 (a random 7 becomes 3) and
    // four palette entries are enough.
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
        for (auto& v : pixels) v %= 4;
    // The last argument is the length of a row in bytes, without padding: 23 pixels of 8-bit RGBA
    // give 92.
    return encodeWithLibpng(w, h, layout, pixels, static_cast<std::size_t>(w) * channels * bytes);
}

// A failed ASSERT leaves only this function, so a caller's loop goes on to its next case. The
// label has to name the case, since the reported line is the same for all of them.
void expectSamePixels(const std::shared_ptr<const CGImage>& a, const std::shared_ptr<const CGImage>& b,
                      const std::string& label) {
    // These come first because the comparison below dereferences both pictures and reads as many
    // pixels from b as a has.
    ASSERT_TRUE(a && b) << label;
    ASSERT_EQ(a->width(), b->width()) << label;
    ASSERT_EQ(a->height(), b->height()) << label;
    EXPECT_EQ(a->hasAlpha(), b->hasAlpha()) << label;
    const std::size_t n = static_cast<std::size_t>(a->width()) * a->height();
    // Compares the stored 4 bytes of every pixel, so a difference in the colour of a fully
    // transparent pixel counts as well.
    EXPECT_EQ(std::memcmp(a->pixels(), b->pixels(), n * 4), 0) << label;
}

// The offset of the first chunk of that type.
std::size_t chunkAt(const NSData& file, const char* type) {
    // Chunks start after the 8-byte signature, and the smallest takes 12 bytes: length, type and
    // CRC around no data. The condition keeps the reads of length and type inside the file.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        // The length is big-endian. The casts come before the shifts so that a first byte of 128
        // or more does not shift into the sign bit of an int.
        std::size_t length = (std::size_t(file[pos]) << 24) | (std::size_t(file[pos + 1]) << 16) |
                             (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
        // The offset returned is that of the length field, so the type is at +4 and the data at
        // +8.
        if (std::memcmp(file.data() + pos + 4, type, 4) == 0) return pos;
        // The length counts the data alone. The header chunk at 8 holds 13 bytes, so the next
        // chunk is at 8 + 12 + 13 = 33.
        pos += 12 + length;
    }
    return std::string::npos;
}

}  // namespace

TEST(PNGFile, PlainReaderGivesLibpngsPixelsForEveryFilter) {
    struct Filter {
        const char* name;
        int flags;
    };
    const Filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                              {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};
    struct Size {
        int w, h;
    };
    // A single pixel has no neighbour to the left or above, which the filters must take as zeros;
    // the larger sizes give them real neighbours on both sides.
    const Size sizes[] = {{1, 1}, {5, 3}, {37, 9}, {300, 4}};
    // The seed also picks the IDAT size below. With four sizes a round its parity follows the
    // size: 1×1 and 37×9 always get 64-byte chunks, 5×3 and 300×4 get 8192. Adding or removing a
    // size changes that pairing.
    unsigned seed = 1;
    for (int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA})
        for (auto& f : filters)
            for (auto& s : sizes) {
                PngLayout layout;
                layout.colorType = colorType;
                layout.filters = f.flags;
                // Small IDAT chunks for some: the reader joins them.
                layout.idatSize = seed % 2 ? 64 : 8192;
                auto file = writeWithLibpng(s.w, s.h, layout, seed++);
                std::string label = std::string(colorType == PNG_COLOR_TYPE_RGB ? "RGB " : "RGBA ") + f.name + " " +
                                    std::to_string(s.w) + "x" + std::to_string(s.h);
                // Calls the plain reader directly, as read() would give libpng's picture if it
                // refused the file and the test would prove nothing about it.
                auto plain = pngfile::readPlain(file.data(), file.size());
                ASSERT_TRUE(plain) << label;
                expectSamePixels(plain, pngfile::readWithLibpng(file.data(), file.size()), label);
            }
}

TEST(PNGFile, OtherFilesAndDamagedOnesAreLeftToLibpng) {
    struct Variant {
        const char* name;
        PngLayout layout;
        bool plain;  // whether the plain reader takes it
    };
    std::vector<Variant> variants;
    // Every variant starts from a fresh default layout, so it differs from the default only in
    // what its lambda sets.
    auto add = [&](const char* name, bool plain, auto change) {
        PngLayout s;
        change(s);
        variants.push_back({name, s, plain});
    };
    add("palette", false, [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_PALETTE; });
    add("grey", false, [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_GRAY; });
    add("grey and alpha", false, [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA; });
    add("16 bits", false, [](PngLayout& s) { s.bitDepth = 16; });
    add("interlaced", false, [](PngLayout& s) { s.interlaced = true; });
    // The colour type is set as well, because PNG allows a transparent colour only in types
    // without an alpha channel.
    add("RGB with a transparent colour", false, [](PngLayout& s) {
        s.colorType = PNG_COLOR_TYPE_RGB;
        s.transparencyKey = true;
    });
    add("ancillary chunks around the data", true, [](PngLayout& s) { s.ancillary = true; });
    unsigned seed = 100;
    for (auto& v : variants) {
        auto file = writeWithLibpng(23, 11, v.layout, seed++);
        auto reference = pngfile::readWithLibpng(file.data(), file.size());
        ASSERT_TRUE(reference) << v.name;
        // The two checks are separate: this one tells which reader takes the file, the next that
        // read() gives libpng's pixels whichever it was.
        EXPECT_EQ(pngfile::readPlain(file.data(), file.size()) != nullptr, v.plain) << v.name;
        expectSamePixels(pngfile::read(file.data(), file.size()), reference, v.name);
    }

    // Damage: each reads as libpng reads it (a picture when the pixels were complete, else none).
    PngLayout ancillary;
    ancillary.ancillary = true;
    const NSData good = writeWithLibpng(23, 11, ancillary, 7);
    const std::size_t idat = chunkAt(good, "IDAT"), text = chunkAt(good, "tEXt"), iend = chunkAt(good, "IEND");
    // A missing chunk would give npos, and the edits below would then index far outside the file.
    ASSERT_NE(idat, std::string::npos);
    ASSERT_NE(text, std::string::npos);
    ASSERT_NE(iend, std::string::npos);
    struct Damage {
        const char* name;
        NSData file;
        bool picture;
    };
    std::vector<Damage> damages;
    NSData badCRC = good;
    // Skips the 8 bytes of length and type and the 2-byte zlib header, so the flipped bit is in
    // the first byte of the deflate stream itself.
    badCRC[idat + 10] ^= 0x01;  // data changed under an unchanged CRC
    damages.push_back({"image data under a wrong CRC", badCRC, false});
    NSData wrongCRC = good;
    // The length of the first IDAT leads to its CRC, which follows 8 + length bytes after the
    // chunk's start.
    const std::size_t idatLength = (std::size_t(good[idat]) << 24) | (std::size_t(good[idat + 1]) << 16) |
                                   (std::size_t(good[idat + 2]) << 8) | good[idat + 3];
    wrongCRC[idat + 8 + idatLength] ^= 0x01;  // sound data, wrong CRC
    damages.push_back({"a wrong CRC over sound image data", wrongCRC, false});
    // Ends just before the tEXt chunk, which has to come after all the image data for the picture
    // to be complete.
    NSData cutAfterData(good.begin(), good.begin() + static_cast<long>(text));
    damages.push_back({"cut after the image data", cutAfterData, true});
    NSData badAncillary = good;
    // The second byte of the text. By default libpng drops an ancillary chunk whose CRC is wrong
    // with a warning, so the picture remains.
    badAncillary[text + 9] ^= 0x01;
    damages.push_back({"an ancillary chunk under a wrong CRC", badAncillary, true});
    NSData trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    damages.push_back({"bytes after the end", trailing, true});
    // Unlike the cut after the image data, this one keeps the text chunk and loses only IEND.
    NSData noEnd(good.begin(), good.begin() + static_cast<long>(iend));
    damages.push_back({"no end chunk", noEnd, true});
    for (auto& d : damages) {
        auto reference = pngfile::readWithLibpng(d.file.data(), d.file.size());
        // Pins down what libpng itself does with the damage, so that a change there shows here and
        // does not silently move the reference.
        EXPECT_EQ(reference != nullptr, d.picture) << d.name;
        auto read = pngfile::read(d.file.data(), d.file.size());
        // Without a reference read() must give nothing either: a picture would mean that the plain
        // reader accepted data libpng rejects.
        if (reference) expectSamePixels(read, reference, d.name);
        else EXPECT_EQ(read, nullptr) << d.name;
    }
}

// Read reduced, a picture is its whole reading averaged over each step × step square (premultiplied, rounded),
// an interlaced one, whose rows come pass by pass, too.
TEST(PNGFile, AReducedReadingAveragesEachSquareOfTheWholeOne) {
    struct Variant {
        const char* name;
        PngLayout layout;
    };
    std::vector<Variant> variants;
    auto add = [&](const char* name, auto change) {
        PngLayout s;
        change(s);
        variants.push_back({name, s});
    };
    add("RGBA", [](PngLayout&) {});
    add("RGB", [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_RGB; });
    add("palette", [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_PALETTE; });
    add("grey and alpha", [](PngLayout& s) { s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA; });
    add("16 bits", [](PngLayout& s) { s.bitDepth = 16; });
    add("interlaced", [](PngLayout& s) { s.interlaced = true; });
    unsigned seed = 300;
    for (auto& v : variants)
        for (int step : {2, 3, 5}) {
            // Neither side is a multiple of 2, 3 or 5, so at every step the last column and the
            // last row of squares are cut by the edge.
            const int w = 37, h = 23;
            auto file = writeWithLibpng(w, h, v.layout, seed++);
            const std::string label = std::string(v.name) + " by " + std::to_string(step);
            auto whole = pngfile::readWithLibpng(file.data(), file.size());
            auto reduced = pngfile::readReduced(file.data(), file.size(), step);
            ASSERT_TRUE(whole && reduced) << label;
            // Rounded up, so that a partial square still gives a pixel: by 5, 37 × 23 becomes 8 ×
            // 5.
            const int rw = (w + step - 1) / step, rh = (h + step - 1) / step;
            ASSERT_EQ(reduced->width(), rw) << label;
            ASSERT_EQ(reduced->height(), rh) << label;
            EXPECT_EQ(reduced->hasAlpha(), whole->hasAlpha()) << label;
            int wrong = 0;
            for (int Y = 0; Y < rh; ++Y)
                for (int X = 0; X < rw; ++X) {
                    std::uint32_t sums[4] = {0, 0, 0, 0}, n = 0;
                    // The bounds stop at the picture's edge and n counts the pixels really added.
                    // By 5, the bottom right square covers x 35 to 36 and y 20 to 22, so its sums
                    // are divided by 6, not 25.
                    for (int y = Y * step; y < std::min(h, (Y + 1) * step); ++y)
                        for (int x = X * step; x < std::min(w, (X + 1) * step); ++x, ++n)
                            for (int c = 0; c < 4; ++c) sums[c] += (whole->pixels()[std::size_t(y) * w + x] >> (8 * c)) & 0xFF;
                    std::uint32_t expected = 0;
                    // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives
                    // (10 + 2) / 4 = 3, where plain division gives 2.
                    for (int c = 0; c < 4; ++c) expected |= ((sums[c] + n / 2) / n) << (8 * c);
                    // Wrong pixels are counted and checked once a picture, so a broken reading
                    // gives one message instead of hundreds.
                    wrong += reduced->pixels()[std::size_t(Y) * rw + X] != expected;
                }
            EXPECT_EQ(wrong, 0) << label;
        }

    // Step 1 is the whole reading; a damaged file gives nothing, as it does whole.
    auto file = writeWithLibpng(16, 16, PngLayout{}, 9);
    expectSamePixels(pngfile::readReduced(file.data(), file.size(), 1), pngfile::read(file.data(), file.size()), "step 1");
    // Half the file ends inside the image data, so some rows can never be completed.
    NSData cut(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
    EXPECT_EQ(pngfile::readReduced(cut.data(), cut.size(), 2), nullptr);
}

TEST(PNGFile, WrittenPicturesReadBackPixelForPixel) {
    struct Picture {
        const char* name;
        std::shared_ptr<const CGImage> image;
    };
    const Picture pictures[] = {
        {"translucent", makeBitmap(61, 17, [](int x, int y) {
             // The factors keep red and green within a byte (60 × 4 and 16 × 15 are both 240),
             // while alpha wraps through the whole range.
             return RGBA{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 15),
                         static_cast<std::uint8_t>((x * y) % 256), static_cast<std::uint8_t>((x * 37 + y * 11) % 256)};
         })},
        {"opaque", makeBitmap(33, 20, [](int x, int y) {
             return RGBA{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(255 - y * 9), 77, 255};
         })},
        {"one pixel", makeBitmap(1, 1, [](int, int) { return RGBA{1, 2, 3, 4}; })},
        // Many batches of rows at the fastest level, with bands of noise that does not compress (the output
        // grows past every first guess) between flat ones.
        {"screen of noise and flat bands", makeBitmap(750, 1334, [](int x, int y) {
             // Bands are 97 rows high and start with noise: rows 0 to 96 are noise, 97 to 193
             // flat, and so on through 14 bands.
             if ((y / 97) % 2 == 1) return RGBA{30, 144, 200, 255};
             // The noise is a hash of x and y with no state kept between calls, so a pixel's
             // colour does not depend on the order in which the bitmap is filled.
             unsigned v = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
             v ^= v >> 13;
             v *= 0x5bd1e995u;
             v ^= v >> 15;
             return RGBA{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16), 255};
         })},
        {"translucent, the widest rows", makeBitmap(CGImage::kMaxDimension, 9, [](int x, int y) {
             return RGBA{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y),
                         static_cast<std::uint8_t>(x * 7 + y)};
         })},
    };
    for (auto& p : pictures)
        for (int level : {0, 1, 6, 12}) {
            std::string label = std::string(p.name) + " at level " + std::to_string(level);
            auto file = pngfile::write(*p.image, level);
            ASSERT_TRUE(file) << label;
            // libpng checks every CRC and the stream's checksum.
            expectSamePixels(pngfile::readWithLibpng(file->data(), file->size()), p.image, label);
            // A null picture fails in expectSamePixels, so this also requires that the plain
            // reader takes every file written here, at each level.
            expectSamePixels(pngfile::readPlain(file->data(), file->size()), p.image, label);
        }
    // What ImageIO writes by default is such a file.
    auto file = ImageIO::encodePNG(*pictures[0].image);
    ASSERT_TRUE(file);
    expectSamePixels(ImageIO::decodePNG(file->data(), file->size()), pictures[0].image, "default level");
}
