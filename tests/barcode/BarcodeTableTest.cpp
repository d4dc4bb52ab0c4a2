/*
 * Checks the table of barcode formats that Barcode::All() hands out and the lookups by name,
 * writer format and scanner type that search it. The expected rows are written out in kTable and
 * compared with the table index by index, so a row that moves fails even when its contents are
 * right. The other tests name rows by fixed index, such as all[11] for the QR code, and so depend
 * on the same order. Scanner types are compared as plain integers with zbar's own constants.
 */
#include <gtest/gtest.h>
#include <zbar.h>

#include <optional>
#include <set>

#include "barcode/Barcode.h"

namespace {

struct ExpectedRow {
    const char* name;
    int writerFormat;
    // Empty for a format that must report no scanner type.
    std::optional<int> zbarType;  // zbar's own constants
};

// The index of a row is not its writer number: Codabar stands at index 3 with number 1, and Aztec
// at index 7 with number 0.
const ExpectedRow kTable[] = {
    {"barcode_CODE_39", 2, zbar::ZBAR_CODE39},
    {"barcode_CODE_93", 3, zbar::ZBAR_CODE93},
    {"barcode_CODE_128", 4, zbar::ZBAR_CODE128},
    {"barcode_CODABAR", 1, zbar::ZBAR_CODABAR},
    {"barcode_EAN_8", 6, zbar::ZBAR_EAN8},
    {"barcode_EAN_13", 7, zbar::ZBAR_EAN13},
    {"barcode_ITF", 8, zbar::ZBAR_I25},
    {"barcode_AZTEC", 0, std::nullopt},
    {"barcode_DATA_MATRIX", 5, std::nullopt},
    {"barcode_MAXICODE", 9, std::nullopt},
    {"barcode_PDF_417", 10, zbar::ZBAR_PDF417},
    {"barcode_QR_CODE", 11, zbar::ZBAR_QRCODE},
    {"barcode_RSS_14", 12, zbar::ZBAR_DATABAR},
    {"barcode_RSS_EXPANDED", 13, zbar::ZBAR_DATABAR_EXP},
    {"barcode_UPC_A", 14, zbar::ZBAR_UPCA},
    {"barcode_UPC_E", 15, zbar::ZBAR_UPCE},
    {"barcode_UPC_EAN_EXTENSION", 16, zbar::ZBAR_COMPOSITE},
};

// Keeps an absent type absent, so that two empty optionals compare equal and a missing type can't
// pass for the number 0.
std::optional<int> number(std::optional<ZBarSymbolType> type) {
    if (!type) return std::nullopt;
    return static_cast<int>(*type);
}

}  // namespace

TEST(BarcodeTable, HoldsTheSeventeenRowsInOrder) {
    const auto& all = Barcode::All();
    // Fatal on a mismatch, because the loop uses the size of one table to index the other.
    ASSERT_EQ(all.size(), std::size(kTable));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(kTable[i].name);
        ASSERT_TRUE(all[i]->barcodeName());
        EXPECT_EQ(*all[i]->barcodeName(), kTable[i].name);
        ASSERT_TRUE(all[i]->writerFormat());
        EXPECT_EQ(static_cast<int>(*all[i]->writerFormat()), kTable[i].writerFormat);
        EXPECT_EQ(number(all[i]->zbarFormat()), kTable[i].zbarType);
    }
}

TEST(BarcodeTable, EveryReadAnswersTheSameRowObjects) {
    const auto& first = Barcode::All();
    std::vector<const Barcode*> rows;
    // Plain pointers are kept so that the second read is compared by identity; an equal copy of a
    // row would fail.
    for (const auto& row : first) rows.push_back(row.get());
    const auto& second = Barcode::All();
    EXPECT_EQ(&first, &second);
    ASSERT_EQ(second.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(second[i].get(), rows[i]);
    // Lookups hand out the table's own rows.
    EXPECT_EQ(Barcode::Find("barcode_QR_CODE").get(), rows[11]);
    EXPECT_EQ(Barcode::Find(BarcodeFormat::QRCode).get(), rows[11]);
    EXPECT_EQ(Barcode::Find(ZBarSymbolType::QRCODE).get(), rows[11]);
}

TEST(BarcodeTable, NameConstantsAreTheNamesOfTheirRows) {
    const auto& all = Barcode::All();
    EXPECT_EQ(BarcodeNameQRCode, *all[11]->barcodeName());
    EXPECT_EQ(BarcodeNameAztec, *all[7]->barcodeName());
    EXPECT_EQ(BarcodeNameDataMatrix, *all[8]->barcodeName());
    EXPECT_EQ(BarcodeNameMaxiCode, *all[9]->barcodeName());
}

TEST(BarcodeTable, ScannerTypeNumbersAreZbars) {
    // Apart from COMPOSITE, these types belong to no row of kTable, so the row comparison doesn't
    // cover their numbers.
    const std::pair<ZBarSymbolType, int> types[] = {
        {ZBarSymbolType::NONE, zbar::ZBAR_NONE},         {ZBarSymbolType::PARTIAL, zbar::ZBAR_PARTIAL},
        {ZBarSymbolType::EAN2, zbar::ZBAR_EAN2},         {ZBarSymbolType::EAN5, zbar::ZBAR_EAN5},
        {ZBarSymbolType::ISBN10, zbar::ZBAR_ISBN10},     {ZBarSymbolType::ISBN13, zbar::ZBAR_ISBN13},
        {ZBarSymbolType::SQCODE, zbar::ZBAR_SQCODE},     {ZBarSymbolType::COMPOSITE, zbar::ZBAR_COMPOSITE},
    };
    for (auto [ours, theirs] : types) EXPECT_EQ(static_cast<int>(ours), theirs);
}

TEST(BarcodeTable, FindsByExactName) {
    const auto& all = Barcode::All();
    struct Case {
        const char* name;
        const Barcode* row;
    } cases[] = {
        {"barcode_EAN_13", all[5].get()},
        {"barcode_UPC_EAN_EXTENSION", all[16].get()},
        {"barcode_ean_13", nullptr},
        {"EAN_13", nullptr},
        {"barcode_EAN_13 ", nullptr},
        {"", nullptr},
    };
    // The match is exact: another letter case, a missing prefix, a trailing space and an empty
    // name each find no row.
    for (const auto& c : cases) EXPECT_EQ(Barcode::Find(std::string_view(c.name)).get(), c.row) << c.name;
    for (const auto& row : all) EXPECT_EQ(Barcode::Find(*row->barcodeName()), row);
}

TEST(BarcodeTable, FindsByWriterFormat) {
    const auto& all = Barcode::All();
    EXPECT_EQ(Barcode::Find(static_cast<BarcodeFormat>(0)), all[7]);   // Aztec
    EXPECT_EQ(Barcode::Find(static_cast<BarcodeFormat>(16)), all[16]); // the add-on
    for (const auto& row : all) EXPECT_EQ(Barcode::Find(*row->writerFormat()), row);
    // The writer numbers run from 0 to 16, so 17 and -1 are the nearest values outside them.
    EXPECT_EQ(Barcode::Find(static_cast<BarcodeFormat>(17)), nullptr);
    EXPECT_EQ(Barcode::Find(static_cast<BarcodeFormat>(-1)), nullptr);
}

TEST(BarcodeTable, FindsByScannerType) {
    const auto& all = Barcode::All();
    EXPECT_EQ(Barcode::Find(static_cast<ZBarSymbolType>(38)), all[3]);  // Codabar
    EXPECT_EQ(Barcode::Find(static_cast<ZBarSymbolType>(zbar::ZBAR_ISBN13)), nullptr);
    EXPECT_EQ(Barcode::Find(static_cast<ZBarSymbolType>(zbar::ZBAR_EAN2)), nullptr);
    EXPECT_EQ(Barcode::Find(static_cast<ZBarSymbolType>(zbar::ZBAR_NONE)), nullptr);

    std::set<std::string> found;
    // Sweeps far past the plain type numbers. A hit must carry the very number asked for, so a
    // value that merely contains a known type's bits may not find that type's row.
    for (int type = -1; type <= 0x7ff; ++type) {
        auto row = Barcode::Find(static_cast<ZBarSymbolType>(type));
        if (!row) continue;
        ASSERT_TRUE(row->zbarFormat());
        EXPECT_EQ(static_cast<int>(*row->zbarFormat()), type);
        found.insert(*row->barcodeName());
    }
    // Seventeen rows less the three without a scanner type. The set holds names, so 14 means 14
    // different rows.
    EXPECT_EQ(found.size(), 14u);
    for (auto name : {BarcodeNameAztec, BarcodeNameDataMatrix, BarcodeNameMaxiCode}) {
        EXPECT_EQ(found.count(std::string(name)), 0u) << name;
    }
}
