#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "BarcodeReading.h"
#include "BarcodeSamples.h"
#include "barcode/Barcode.h"
#include "barcode/BarcodeWriter.h"
#include "foundation/Log.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

namespace {

std::shared_ptr<UIImage> render(std::string_view name, const std::string& text, CGFloat width, CGFloat height) {
    auto row = Barcode::Find(name);
    EXPECT_TRUE(row) << name;
    if (!row) return nullptr;
    std::shared_ptr<UIImage> image;
    EXPECT_NO_THROW(image = row->barcodeImage(text, CGSize{width, height})) << name << " " << text;
    return image;
}

// The pixel size the image has, or 0 × 0 for none.
std::pair<int, int> pixelSize(const std::shared_ptr<UIImage>& image) {
    if (!image) return {0, 0};
    return {image->CGImage()->width(), image->CGImage()->height()};
}

}  // namespace

// The requested size becomes the image's size; a missing side comes from the row's aspect ratio and is
// truncated, not rounded.
TEST(BarcodeRendering, SizesFollowTheAspectRatio) {
    struct Case {
        std::string_view name;
        std::string text;
        CGFloat width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {"barcode_EAN_13", "4601234567893", 300, 0, 300, 142},      // 300 / 2.1 = 142.86
        {"barcode_EAN_8", "96385074", 320, 0, 320, 177},            // 320 / 1.8 = 177.78
        {"barcode_CODE_128", "ZENDAROX-0123456789A", 0, 100, 600, 100},  // 20 characters: 6.0
        {"barcode_CODE_128", "AB12", 0, 100, 180, 100},             // 4 characters: 1.2, so 1.8
        {"barcode_CODE_39", "ABCDEFGHIJ", 0, 100, 300, 100},        // 0.3 × 10
        {"barcode_CODE_93", "ABCDEFGHIJKLMNOPQRST", 0, 100, 500, 100},  // 0.25 × 20
        {"barcode_ITF", "12345678901234", 0, 100, 350, 100},        // 0.25 × 14
        {"barcode_RSS_EXPANDED", "0198898765432106", 0, 100, 400, 100},
        {"barcode_QR_CODE", "https://zendarox.example/c/42", 200, 0, 200, 200},
        {"barcode_DATA_MATRIX", "Zendarox", 0, 120, 120, 120},
        {"barcode_PDF_417", "Zendarox", 0, 150, 300, 150},
        {"barcode_RSS_14", "0100012345678905", 0, 100, 210, 100},
        {"barcode_UPC_A", "036000291452", 420, 0, 420, 200},
        {"barcode_UPC_E", "01234565", 360, 0, 360, 200},
        {"barcode_UPC_EAN_EXTENSION", "12", 0, 100, 210, 100},
        {"barcode_MAXICODE", "Zendarox", 0, 300, 300, 300},
    };
    for (const auto& c : cases) {
        auto image = render(c.name, c.text, c.width, c.height);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(pixelSize(image), std::make_pair(c.expectedWidth, c.expectedHeight)) << c.name << " " << c.text;
        EXPECT_EQ(image->scale(), 1);
    }
}

TEST(BarcodeRendering, BothSidesGivenAreUsedWhateverTheRatio) {
    for (const auto& sample : kBarcodeSamples) {
        auto image = render(sample.name, sample.text, 320, 200);
        ASSERT_TRUE(image) << sample.name;
        EXPECT_EQ(pixelSize(image), std::make_pair(320, 200)) << sample.name;
    }
}

// With no size at all the writer draws one pixel per module with the quiet zones; a request smaller than
// the symbol is raised to that.
TEST(BarcodeRendering, NoSizeOrTooSmallGivesTheSymbolsOwnSize) {
    // EAN-13: 95 modules and 10 of quiet zone on each side, zint's height of 50 modules.
    EXPECT_EQ(pixelSize(render("barcode_EAN_13", "4601234567893", 0, 0)), std::make_pair(115, 50));
    EXPECT_EQ(pixelSize(render("barcode_EAN_13", "4601234567893", 60, 20)), std::make_pair(115, 20));
    // QR version 1: 21 modules and 4 of quiet zone on each side.
    EXPECT_EQ(pixelSize(render("barcode_QR_CODE", "1", 0, 0)), std::make_pair(29, 29));
    EXPECT_EQ(pixelSize(render("barcode_QR_CODE", "1", 10, 0)), std::make_pair(29, 29));
    // Every row renders something readable-sized at 0 × 0.
    for (const auto& sample : kBarcodeSamples) {
        auto [w, h] = pixelSize(render(sample.name, sample.text, 0, 0));
        EXPECT_GT(w, 20) << sample.name;
        EXPECT_GT(h, 0) << sample.name;
    }
}

// Modules are whole pixels: with room for twice the symbol every bar is twice as wide, and the symbol sits
// in the middle.
TEST(BarcodeRendering, LinearSymbolsScaleByWholeModules) {
    auto small = render("barcode_EAN_13", "4601234567893", 115, 10);
    auto large = render("barcode_EAN_13", "4601234567893", 231, 10);  // one spare pixel
    ASSERT_TRUE(small && large);
    // 115 pixels hold the 115 modules once (the symbol from x = 10); 231 hold them twice, centred (from
    // x = 20).
    for (int m = 0; m < 95; ++m) {
        bool dark = small->CGImage()->pixelAt(10 + m, 5).r < 128;
        EXPECT_EQ(large->CGImage()->pixelAt(20 + 2 * m, 5).r < 128, dark) << m;
        EXPECT_EQ(large->CGImage()->pixelAt(21 + 2 * m, 5).r < 128, dark) << m;
    }
    // The quiet zone is light and the guard bar starts right after it.
    EXPECT_EQ(small->CGImage()->pixelAt(9, 0), (CGImage::RGBA{255, 255, 255, 255}));
    EXPECT_EQ(small->CGImage()->pixelAt(10, 0), (CGImage::RGBA{0, 0, 0, 255}));
    EXPECT_EQ(large->CGImage()->pixelAt(19, 9), (CGImage::RGBA{255, 255, 255, 255}));
    EXPECT_EQ(large->CGImage()->pixelAt(20, 9), (CGImage::RGBA{0, 0, 0, 255}));
}

TEST(BarcodeRendering, CodabarGetsStartAndStopCharactersOnlyWhenItHasNone) {
    // 12345678 has 8 characters: ratio 2.0, so (0, 50) asks for 100 × 50; the symbol A12345678A needs more
    // width than that, and the writer widens it to its minimum.
    auto image = render("barcode_CODABAR", "12345678", 0, 50);
    ASSERT_TRUE(image);
    auto natural = BarcodeWriter().encode("A12345678A", BarcodeFormat::Codabar, 0, 0);
    ASSERT_TRUE(natural);
    EXPECT_EQ(pixelSize(image), std::make_pair(std::max(100, natural->width()), 50));

    struct Case {
        std::string text;
        std::optional<std::string> read;  // none: no image
    } cases[] = {
        {"12345678", "A12345678A"},
        {"A12345678A", "A12345678A"},  // as scanned: not wrapped again
        {"B98765C", "B98765C"},
        {"D0-$:/.+D", "D0-$:/.+D"},
        {"A123", std::nullopt},        // a start without a stop: wrapped, and A inside is not allowed
        {"12B34", std::nullopt},
        {"a123a", std::nullopt},       // only capital start and stop characters count
    };
    for (const auto& c : cases) {
        auto rendered = render("barcode_CODABAR", c.text, 600, 0);
        if (!c.read) {
            EXPECT_FALSE(rendered) << c.text;
            continue;
        }
        ASSERT_TRUE(rendered) << c.text;
        auto symbols = readWithZbar(*rendered);
        ASSERT_EQ(symbols.size(), 1u) << c.text;
        EXPECT_EQ(symbols[0].text, *c.read);
    }
}

// A text the symbology cannot carry, an empty text or an impossible size gives no image and raises
// nothing.
TEST(BarcodeRendering, WriterFailuresGiveNoImage) {
    struct Case {
        std::string_view name;
        std::string text;
    } texts[] = {
        {"barcode_EAN_13", "46012345678AB"},       // letters
        {"barcode_EAN_13", "4601234567890"},       // wrong check digit
        {"barcode_EAN_13", "12345"},               // wrong length (the writer would make an add-on of it)
        {"barcode_EAN_13", "123456789"},           // wrong length (the writer would pad it)
        {"barcode_EAN_8", "123"},
        {"barcode_EAN_8", "96385075"},
        {"barcode_UPC_A", "03600029145A"},
        {"barcode_UPC_A", "1036000291452"},        // 13 digits that are no UPC-A read as EAN-13
        {"barcode_UPC_E", "21234565"},             // number system 2 does not exist
        {"barcode_ITF", "12345"},                  // odd count: would read back as 012345
        {"barcode_CODE_39", "card abc"},           // small letters: would read back in capitals
        {"barcode_CODE_128", "Карта"},             // beyond Latin-1
        {"barcode_RSS_14", "12345"},
        {"barcode_RSS_14", "0100012345678900"},    // wrong check digit
        {"barcode_RSS_EXPANDED", "99"},
        {"barcode_RSS_EXPANDED", "(01)123"},
        {"barcode_RSS_EXPANDED", "0598898765432106"},  // no such AI
        {"barcode_UPC_EAN_EXTENSION", "123"},
        {"barcode_UPC_EAN_EXTENSION", "4601234567893+1"},
        {"barcode_QR_CODE", std::string(8000, 'x')},
        {"barcode_QR_CODE", std::string("\xff\xfe", 2)},  // not UTF-8
    };
    for (const auto& c : texts) EXPECT_FALSE(render(c.name, c.text, 300, 0)) << c.name << " " << c.text;

    for (const auto& sample : kBarcodeSamples) EXPECT_FALSE(render(sample.name, "", 300, 0)) << sample.name;

    const CGFloat inf = std::numeric_limits<CGFloat>::infinity(), nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const std::pair<CGFloat, CGFloat> sizes[] = {
        {-10, 0}, {0, -5}, {-300, -100}, {nan, 0}, {0, nan}, {inf, 100}, {1e12f, 0}, {100000, 100000},
        {std::numeric_limits<CGFloat>::max(), 1},
    };
    for (const auto& sample : kBarcodeSamples) {
        for (auto [w, h] : sizes) EXPECT_FALSE(render(sample.name, sample.text, w, h)) << sample.name << " " << w << "×" << h;
    }
}

TEST(BarcodeRendering, WriterReportsWhyItFailed) {
    BarcodeWriter writer;
    struct Case {
        std::string text;
        BarcodeFormat format;
        std::int32_t width, height;
        long code;
    } cases[] = {
        {"46012345678AB", BarcodeFormat::EAN13, 300, 100, BarcodeWriter::InvalidContents},
        {"", BarcodeFormat::QRCode, 100, 100, BarcodeWriter::InvalidContents},
        {"4601234567893", BarcodeFormat::EAN13, -1, 100, BarcodeWriter::InvalidSize},
        {"4601234567893", BarcodeFormat::EAN13, 100000, 100000, BarcodeWriter::InvalidSize},
        {"4601234567893", static_cast<BarcodeFormat>(17), 100, 100, BarcodeWriter::UnsupportedFormat},
    };
    for (const auto& c : cases) {
        NSError error;
        EXPECT_FALSE(writer.encode(c.text, c.format, c.width, c.height, &error));
        EXPECT_EQ(error.domain, BarcodeWriterErrorDomain);
        EXPECT_EQ(error.code, c.code) << c.text;
        // The text may be a card number: the description does not repeat it.
        if (!c.text.empty()) {
            EXPECT_EQ(error.localizedDescription().find(c.text), std::string::npos);
        }
    }
}

// The encoder's library is opened by the first barcode drawn. On a machine without it, every row fails as
// an encoder failure (no image, nothing raised) after a single log line, and a text the symbology cannot
// carry is still reported as such.
TEST(BarcodeRendering, WithoutTheEncoderLibraryNoBarcodeIsDrawnAndTheLogSaysWhy) {
    setBarcodeEncoderLibraryNamesForTesting({"libzint-not-installed.so.2.11"});
    Log::clearCaptured();
    for (const auto& sample : kBarcodeSamples) EXPECT_FALSE(render(sample.name, sample.text, 300, 0)) << sample.name;

    BarcodeWriter writer;
    NSError error;
    EXPECT_FALSE(writer.encode("4601234567893", BarcodeFormat::EAN13, 300, 100, &error));
    EXPECT_EQ(error.code, BarcodeWriter::EncodingFailed);
    EXPECT_FALSE(writer.encode("46012345678AB", BarcodeFormat::EAN13, 300, 100, &error));
    EXPECT_EQ(error.code, BarcodeWriter::InvalidContents);

    const auto entries = Log::captured();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const Log::Entry& e) {
                                return e.level == LogLevel::Error &&
                                       e.message.find("libzint-not-installed.so.2.11") != std::string::npos;
                            }),
              1);
}
