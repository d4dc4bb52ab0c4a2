#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BarcodeReading.h"
#include "BarcodeSamples.h"
#include "barcode/Barcode.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

namespace {

bool isSquare(std::string_view name) {
    return name == BarcodeNameQRCode || name == BarcodeNameAztec || name == BarcodeNameDataMatrix ||
           name == BarcodeNameMaxiCode;
}

std::shared_ptr<UIImage> renderForReading(const Barcode& row, const std::string& text) {
    CGFloat width = isSquare(*row.barcodeName()) ? 300 : 600;
    return row.barcodeImage(text, CGSize{width, 0});
}

// Reads the image back as the row's scanner would: zbar, or zxing-cpp for what zbar cannot decode.
void expectReadsBack(const Barcode& row, const UIImage& image, const std::string& expected) {
    bool zbarReads = row.zbarFormat() && *row.zbarFormat() != ZBarSymbolType::PDF417;
    if (!zbarReads) {
        EXPECT_EQ(readWithZXing(image, *row.writerFormat()), expected);
        return;
    }
    auto symbols = readWithZbar(image);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].text, expected);
    EXPECT_EQ(symbols[0].type, static_cast<int>(*row.zbarFormat()));
    // The scan flow turns the reported type back into this row.
    EXPECT_EQ(Barcode::Find(static_cast<ZBarSymbolType>(symbols[0].type)).get(), &row);
}

}  // namespace

// Every row renders, reads back as its text, and is left as a PNG in the build folder.
TEST(BarcodeRoundTrip, EveryRowReadsBackAsItsText) {
    std::filesystem::path folder = ZD_BARCODE_ARTIFACTS;
    std::filesystem::create_directories(folder);
    const auto& all = Barcode::All();
    ASSERT_EQ(all.size(), std::size(kBarcodeSamples));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Barcode& row = *all[i];
        const BarcodeSample& sample = kBarcodeSamples[i];
        ASSERT_EQ(*row.barcodeName(), sample.name);
        SCOPED_TRACE(sample.name);

        auto image = renderForReading(row, sample.text);
        ASSERT_TRUE(image);
        expectReadsBack(row, *image, sample.read);

        auto png = UIImagePNGRepresentation(image);
        ASSERT_TRUE(png);
        std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        std::ofstream out(folder / (number + "-" + std::string(sample.name) + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        EXPECT_TRUE(out.good());
    }
}

// The other forms of texts that a symbology takes, as people type them or scanners report them.
TEST(BarcodeRoundTrip, OtherTextFormsReadBackAsScannersReportThem) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string read;
    } cases[] = {
        {"barcode_EAN_13", "460123456789", "4601234567893"},  // the writer adds the check digit
        {"barcode_EAN_8", "9638507", "96385074"},
        {"barcode_UPC_A", "03600029145", "036000291452"},
        {"barcode_UPC_A", "0036000291452", "036000291452"},  // as read with UPC-A reported as EAN-13
        {"barcode_UPC_E", "123456", "01234565"},
        {"barcode_ITF", "12", "12"},
        {"barcode_RSS_14", "0001234567890", "0100012345678905"},
        {"barcode_RSS_14", "00012345678905", "0100012345678905"},
        {"barcode_RSS_14", "(01)00012345678905", "0100012345678905"},
        {"barcode_RSS_EXPANDED", "10123\x1d" "15991231", "10123\x1d" "15991231"},
        {"barcode_RSS_EXPANDED", "(01)98898765432106(10)ABC123", "019889876543210610ABC123"},
        {"barcode_RSS_EXPANDED", "[01]98898765432106[3202]012345", "01988987654321063202012345"},
        {"barcode_UPC_EAN_EXTENSION", "4601234567893+12345", "460123456789312345"},
        {"barcode_UPC_EAN_EXTENSION", "460123456789312345", "460123456789312345"},
        {"barcode_UPC_EAN_EXTENSION", "036000291452+12", "03600029145212"},
        {"barcode_QR_CODE", "Скидочная карта №7", "Скидочная карта №7"},
        {"barcode_PDF_417", "Карта 42", "Карта 42"},
        {"barcode_DATA_MATRIX", "Карта 42", "Карта 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        auto row = Barcode::Find(c.name);
        ASSERT_TRUE(row);
        auto image = renderForReading(*row, c.text);
        ASSERT_TRUE(image);
        expectReadsBack(*row, *image, c.read);
    }
}
