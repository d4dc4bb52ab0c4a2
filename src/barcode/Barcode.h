#pragma once
// Barcode: one row of the fixed table of the seventeen barcode symbologies the wallet knows. A row ties
// together the name that cards and brands store ("barcode_EAN_13"), the writer's format number and the
// symbol type under which the camera scanner (zbar) reports it, and renders texts as barcode images.
//
// The table is built once, on the first read of All(), and never changes; the lookups walk it in order.
// Its order matters: screens that know no symbology for a card try the rows in this order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "barcode/BarcodeWriter.h"
#include "graphics/CGGeometry.h"

class UIImage;

// zbar's symbol types (zbar_symbol_type_e) under their zbar names, so that this header needs no zbar.
enum class ZBarSymbolType : std::int32_t {
    NONE = 0,
    PARTIAL = 1,
    EAN2 = 2,
    EAN5 = 5,
    EAN8 = 8,
    UPCE = 9,
    ISBN10 = 10,
    UPCA = 12,
    EAN13 = 13,
    ISBN13 = 14,
    COMPOSITE = 15,
    I25 = 25,
    DATABAR = 34,
    DATABAR_EXP = 35,
    CODABAR = 38,
    CODE39 = 39,
    PDF417 = 57,
    QRCODE = 64,
    SQCODE = 80,
    CODE93 = 93,
    CODE128 = 128,
};

// The names of the rows whose symbols are shown in place (not in the full-screen barcode view).
inline constexpr std::string_view BarcodeNameQRCode = "barcode_QR_CODE";
inline constexpr std::string_view BarcodeNameAztec = "barcode_AZTEC";
inline constexpr std::string_view BarcodeNameDataMatrix = "barcode_DATA_MATRIX";
inline constexpr std::string_view BarcodeNameMaxiCode = "barcode_MAXICODE";

class Barcode {
public:
    Barcode() = default;

    std::optional<BarcodeFormat> writerFormat() const { return writerFormat_; }
    void setWriterFormat(std::optional<BarcodeFormat> writerFormat) { writerFormat_ = writerFormat; }
    // Empty for Aztec, Data Matrix and MaxiCode, which the scanner does not read.
    std::optional<ZBarSymbolType> zbarFormat() const { return zbarFormat_; }
    void setZbarFormat(std::optional<ZBarSymbolType> zbarFormat) { zbarFormat_ = zbarFormat; }
    // "barcode_" followed by the symbology's key.
    const std::optional<std::string>& barcodeName() const { return barcodeName_; }
    void setBarcodeName(std::optional<std::string> barcodeName) { barcodeName_ = std::move(barcodeName); }

    // The seventeen rows in table order; every call answers the same rows.
    static const std::vector<std::shared_ptr<const Barcode>>& All();

    // The text as this row's barcode, as an image of scale 1. Size: a width alone takes the height from
    // the row's aspect ratio, a height alone the width; both are used as they are; neither leaves the size
    // to the writer. Codabar texts get the start and stop character A on both ends unless they already
    // start and end with one of A to D. Nothing when the writer cannot make the symbol (a text the
    // symbology cannot carry, an empty text, a size that is negative, not finite or too large); never
    // throws for that.
    std::shared_ptr<UIImage> barcodeImage(const std::string& string, const CGSize& bounds) const;

    // The first row with exactly this name, writer format or scanner type; null when no row has it.
    static std::shared_ptr<const Barcode> Find(std::string_view barcodeName);
    static std::shared_ptr<const Barcode> Find(BarcodeFormat writerFormat);
    static std::shared_ptr<const Barcode> Find(ZBarSymbolType zbarFormat);

private:
    // Width / height of this row's symbol for the text.
    double barcodeScale(const std::string& string) const;

    std::optional<BarcodeFormat> writerFormat_;
    std::optional<ZBarSymbolType> zbarFormat_;
    std::optional<std::string> barcodeName_;
};
