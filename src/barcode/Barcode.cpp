/*
 * Holds the symbology table and turns a text into an image. The lookups are linear walks over the
 * shared table and return its own rows, which are const and so can be handed out freely. Drawing
 * goes from the text, completed for Codabar, through a size worked out from the row's aspect
 * ratio, to the writer's bit matrix and then to an image. A failure on the way ends in a null
 * image and a verbose log line that leaves out the text.
 */
#include "barcode/Barcode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Log.h"
#include "graphics/UIImage.h"
#include "util/LanguageExtensions.h"
#include "util/String+Extensions.h"

namespace {

constexpr std::string_view kCodabarName = "barcode_CODABAR";

struct Row {
    BarcodeFormat writerFormat;
    std::optional<ZBarSymbolType> zbarFormat;
    const char* name;
};

// Names, writer formats and scanner types each occur once here, so the first match of a lookup is
// also the only one. A new row must keep that.
std::vector<std::shared_ptr<const Barcode>> buildTable() {
    const Row rows[] = {
        {BarcodeFormat::Code39, ZBarSymbolType::CODE39, "barcode_CODE_39"},
        {BarcodeFormat::Code93, ZBarSymbolType::CODE93, "barcode_CODE_93"},
        {BarcodeFormat::Code128, ZBarSymbolType::CODE128, "barcode_CODE_128"},
        {BarcodeFormat::Codabar, ZBarSymbolType::CODABAR, "barcode_CODABAR"},
        {BarcodeFormat::EAN8, ZBarSymbolType::EAN8, "barcode_EAN_8"},
        {BarcodeFormat::EAN13, ZBarSymbolType::EAN13, "barcode_EAN_13"},
        {BarcodeFormat::ITF, ZBarSymbolType::I25, "barcode_ITF"},
        {BarcodeFormat::Aztec, std::nullopt, "barcode_AZTEC"},
        {BarcodeFormat::DataMatrix, std::nullopt, "barcode_DATA_MATRIX"},
        {BarcodeFormat::MaxiCode, std::nullopt, "barcode_MAXICODE"},
        {BarcodeFormat::PDF417, ZBarSymbolType::PDF417, "barcode_PDF_417"},
        {BarcodeFormat::QRCode, ZBarSymbolType::QRCODE, "barcode_QR_CODE"},
        {BarcodeFormat::RSS14, ZBarSymbolType::DATABAR, "barcode_RSS_14"},
        {BarcodeFormat::RSSExpanded, ZBarSymbolType::DATABAR_EXP, "barcode_RSS_EXPANDED"},
        {BarcodeFormat::UPCA, ZBarSymbolType::UPCA, "barcode_UPC_A"},
        {BarcodeFormat::UPCE, ZBarSymbolType::UPCE, "barcode_UPC_E"},
        // zbar reports an EAN/UPC symbol with its add-on as one composite symbol.
        {BarcodeFormat::UPCEANExtension, ZBarSymbolType::COMPOSITE, "barcode_UPC_EAN_EXTENSION"},
    };
    std::vector<std::shared_ptr<const Barcode>> table;
    table.reserve(std::size(rows));
    for (const Row& row : rows) {
        auto barcode = std::make_shared<Barcode>();
        barcode->setWriterFormat(row.writerFormat);
        if (row.zbarFormat) barcode->setZbarFormat(row.zbarFormat);
        barcode->setBarcodeName(std::string(row.name));
        table.push_back(std::move(barcode));
    }
    return table;
}

bool isCodabarStartStop(char c) { return c >= 'A' && c <= 'D'; }

// A requested side as whole pixels for the writer; nothing when it is not a finite 32-bit number.
std::optional<std::int32_t> pixels(double value) {
    // This test and the range test come before the cast because converting a NaN or an
    // out-of-range double to an integer is undefined. Fractions are cut off: 142.86 gives 142, and
    // 0.7 gives 0, which the writer takes as no request for that side.
    if (!std::isfinite(value)) return std::nullopt;
    double truncated = std::trunc(value);
    if (truncated < std::numeric_limits<std::int32_t>::min() || truncated > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(truncated);
}

}  // namespace

const std::vector<std::shared_ptr<const Barcode>>& Barcode::All() {
    static const auto& table = *new std::vector<std::shared_ptr<const Barcode>>(buildTable());  // never freed: other threads may use it during exit
    return table;
}

std::shared_ptr<const Barcode> Barcode::Find(std::string_view barcodeName) {
    for (const auto& row : All()) {
        if (row->barcodeName() && *row->barcodeName() == barcodeName) return row;
    }
    return nullptr;
}

std::shared_ptr<const Barcode> Barcode::Find(BarcodeFormat writerFormat) {
    for (const auto& row : All()) {
        if (row->writerFormat() == writerFormat) return row;
    }
    return nullptr;
}

std::shared_ptr<const Barcode> Barcode::Find(ZBarSymbolType zbarFormat) {
    for (const auto& row : All()) {
        // An empty optional never equals a value, so rows without a scanner type are passed over.
        if (row->zbarFormat() == zbarFormat) return row;
    }
    return nullptr;
}

// The result is at least 1.0 in every branch, so barcodeImage can divide by it.
double Barcode::barcodeScale(const std::string& string) const {
    double n = static_cast<double>(characterCount(string));
    switch (writerFormat_.value_or(BarcodeFormat::QRCode)) {
    case BarcodeFormat::Aztec:
    case BarcodeFormat::DataMatrix:
    case BarcodeFormat::MaxiCode:
    case BarcodeFormat::QRCode:
        return 1.0;
    case BarcodeFormat::EAN8:
    case BarcodeFormat::UPCE:
        return 1.8;
    case BarcodeFormat::EAN13:
    case BarcodeFormat::RSS14:
    case BarcodeFormat::UPCA:
    case BarcodeFormat::UPCEANExtension:
        return 2.1;
    case BarcodeFormat::PDF417:
        return 2.0;
    case BarcodeFormat::Code39:
    case BarcodeFormat::Code128:
        // Linear symbols grow with their text, so the ratio does too: 10 characters give 3.0,
        // while 5 would give 1.5 and are raised to 1.8.
        return std::max(1.8, 0.3 * n);
    case BarcodeFormat::Codabar:
    case BarcodeFormat::Code93:
    case BarcodeFormat::ITF:
    case BarcodeFormat::RSSExpanded:
        // The same with a smaller step: 14 characters give 3.5, and up to 7 stay at 1.8.
        return std::max(1.8, 0.25 * n);
    }
    return 1.0;
}

std::shared_ptr<UIImage> Barcode::barcodeImage(const std::string& string, const CGSize& bounds) const {
    if (!writerFormat_ || !barcodeName_) return nullptr;

    // Texts scanned from a Codabar symbol already carry their start and stop characters.
    std::string contents = string;
    // "12345" becomes "A12345A", while "A123B" stays as it is. The length test comes first: it
    // keeps front() and back() off an empty string and stops a single letter from counting as both
    // start and stop.
    if (*barcodeName_ == kCodabarName &&
        !(string.size() >= 2 && isCodabarStartStop(string.front()) && isCodabarStartStop(string.back()))) {
        contents = "A" + string + "A";
    }

    // Measured on the text as given, without an added start and stop character.
    double ratio = barcodeScale(string);
    double w0 = bounds.width, h0 = bounds.height;
    double width = w0, height = h0;
    // Only a single missing side is derived. For EAN-13 a width of 300 gives 300 / 2.1 = 142.86,
    // so 142 pixels; a height of 100 gives a width of 210. Two zeros pass through unchanged.
    if (w0 != 0 && h0 == 0) {
        height = w0 / ratio;
    } else if (w0 == 0 && h0 != 0) {
        width = h0 * ratio;
    }
    auto writerWidth = pixels(width), writerHeight = pixels(height);
    if (!writerWidth || !writerHeight) {
        ZDLogVerbose("No {} image: size {} x {} is out of range", *barcodeName_, w0, h0);
        return nullptr;
    }

    std::optional<BitMatrix> matrix;
    NSError error;
    // The writer reports failures as values; the guard keeps any exception it raises from the caller.
    tryCatchFinally([&] { matrix = BarcodeWriter().encode(contents, *writerFormat_, *writerWidth, *writerHeight, &error); },
                    nullptr, nullptr);
    // Also reached when the guard has swallowed an exception, as the matrix is then still empty.
    if (!matrix) {
        // The text is a card number: it stays out of the log.
        ZDLogVerbose("No {} image: {}", *barcodeName_, error.localizedDescription());
        return nullptr;
    }
    return imageWithBitMatrix(*matrix);
}
