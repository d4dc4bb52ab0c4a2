#include "barcode/BarcodeWriter.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>

#include "barcode/GS1ElementString.h"
#include "foundation/Log.h"
#include "foundation/SharedLibrary.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

BitMatrix::BitMatrix(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bits_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0) {}

void BitMatrix::setRegion(int left, int top, int width, int height) {
    int x0 = std::max(left, 0), y0 = std::max(top, 0);
    int x1 = std::min(left + width, width_), y1 = std::min(top + height, height_);
    for (int y = y0; y < y1; ++y) std::memset(row(y) + x0, 1, static_cast<std::size_t>(std::max(x1 - x0, 0)));
}

namespace {

// zint is opened when the first barcode is encoded: the screens shown at start draw none. Only the version
// whose header this file is compiled with will do, as the symbol structure is shared with it.
std::vector<std::string>& encoderLibraryNames() {
    static std::vector<std::string> names{"libzint.so.2.11"};
    return names;
}

struct Zint {
    std::shared_ptr<SharedLibrary> library;
    decltype(&ZBarcode_Create) create = nullptr;
    decltype(&ZBarcode_Delete) destroy = nullptr;
    decltype(&ZBarcode_Encode) encode = nullptr;
    decltype(&ZBarcode_Buffer) buffer = nullptr;
};

// The encoder's functions; null, with one log line, when the library does not open.
const Zint* zint() {
    static const Zint* const loaded = []() -> const Zint* {
        auto z = std::make_unique<Zint>();
        std::string error = "no library named";
        for (const auto& name : encoderLibraryNames())
            if ((z->library = SharedLibrary::open({name.c_str()}, &error))) break;
        if (z->library && !(z->library->bind(z->create, "ZBarcode_Create") &&
                             z->library->bind(z->destroy, "ZBarcode_Delete") &&
                             z->library->bind(z->encode, "ZBarcode_Encode") &&
                             z->library->bind(z->buffer, "ZBarcode_Buffer"))) {
            error = z->library->name() + " lacks the encoder's functions";
            z->library.reset();
        }
        if (!z->library) {
            ZDLogError("Barcodes cannot be drawn: the barcode encoder's library does not open ({})", error);
            return nullptr;
        }
        return z.release();  // kept to the end of the process
    }();
    return loaded;
}

// More than any symbology carries; keeps lengths well inside the encoder's int.
constexpr std::size_t kMaxContentsLength = 8192;

const char* formatName(BarcodeFormat format) {
    switch (format) {
    case BarcodeFormat::Aztec: return "Aztec";
    case BarcodeFormat::Codabar: return "Codabar";
    case BarcodeFormat::Code39: return "Code 39";
    case BarcodeFormat::Code93: return "Code 93";
    case BarcodeFormat::Code128: return "Code 128";
    case BarcodeFormat::DataMatrix: return "Data Matrix";
    case BarcodeFormat::EAN8: return "EAN-8";
    case BarcodeFormat::EAN13: return "EAN-13";
    case BarcodeFormat::ITF: return "ITF";
    case BarcodeFormat::MaxiCode: return "MaxiCode";
    case BarcodeFormat::PDF417: return "PDF417";
    case BarcodeFormat::QRCode: return "QR Code";
    case BarcodeFormat::RSS14: return "GS1 DataBar";
    case BarcodeFormat::RSSExpanded: return "GS1 DataBar Expanded";
    case BarcodeFormat::UPCA: return "UPC-A";
    case BarcodeFormat::UPCE: return "UPC-E";
    case BarcodeFormat::UPCEANExtension: return "UPC/EAN extension";
    }
    return nullptr;
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the encoder is given for a text.
struct EncoderInput {
    int symbology = 0;
    std::string data;
    int inputMode = DATA_MODE;
    int eci = 0;
};

// Texts for the two-dimensional symbologies are UTF-8; anything beyond ASCII is marked as UTF-8 (ECI 26)
// so that readers do not guess another character set.
EncoderInput textInput(int symbology, const std::string& text) {
    return {symbology, text, UNICODE_MODE, isASCII(text) ? 0 : 26};
}

// EAN-8, EAN-13 and UPC-A by the length of their digits: without the check digit the encoder adds it,
// with it the encoder verifies it.
std::optional<int> eanUpcSymbology(std::string_view digits) {
    switch (digits.size()) {
    case 7: return BARCODE_EANX;
    case 8: return BARCODE_EANX_CHK;  // plain EANX would take 8 digits as a short EAN-13
    case 11: case 12: return BARCODE_UPCA;
    case 13: return BARCODE_EANX_CHK;
    default: return std::nullopt;
    }
}

// The add-on row: an EAN-2 or EAN-5 add-on alone ("12", "12345"), after its main symbol with "+"
// ("4601234567893+12"), or run together with a main symbol that carries its check digit, as scanners
// report such a pair ("460123456789312": EAN-13 and EAN-2).
std::optional<EncoderInput> extensionInput(const std::string& text) {
    auto withMain = [](std::string_view main, std::string_view addOn) -> std::optional<EncoderInput> {
        if (!isDigits(main) || !isDigits(addOn) || (addOn.size() != 2 && addOn.size() != 5)) return std::nullopt;
        auto symbology = eanUpcSymbology(main);
        if (!symbology) return std::nullopt;
        return EncoderInput{*symbology, std::string(main) + "+" + std::string(addOn)};
    };
    if (auto plus = text.find('+'); plus != std::string::npos) {
        return withMain(std::string_view(text).substr(0, plus), std::string_view(text).substr(plus + 1));
    }
    if (!isDigits(text)) return std::nullopt;
    if (text.size() == 2 || text.size() == 5) return EncoderInput{BARCODE_EANX, text};
    for (std::size_t addOn : {std::size_t{2}, std::size_t{5}}) {
        if (text.size() <= addOn) continue;
        std::size_t mainLength = text.size() - addOn;
        if (mainLength == 8 || mainLength == 12 || mainLength == 13) {
            return withMain(std::string_view(text).substr(0, mainLength), std::string_view(text).substr(mainLength));
        }
    }
    return std::nullopt;
}

// GS1 DataBar carries the GTIN of AI 01: 13 digits, or 14 with the check digit, optionally written with
// its AI ("(01)…", "[01]…", or "01" and 14 digits as scanners report it).
std::optional<EncoderInput> dataBarInput(const std::string& text) {
    std::string_view gtin = text;
    if (gtin.starts_with("(01)") || gtin.starts_with("[01]")) {
        gtin.remove_prefix(4);
    } else if (gtin.size() == 16 && gtin.starts_with("01")) {
        gtin.remove_prefix(2);
    }
    if (!isDigits(gtin) || (gtin.size() != 13 && gtin.size() != 14)) return std::nullopt;
    return EncoderInput{BARCODE_DBAR_OMN, std::string(gtin)};
}

// GS1 DataBar Expanded: AIs in brackets or parentheses, or a scanner's element string.
std::optional<EncoderInput> dataBarExpandedInput(const std::string& text) {
    if (text.starts_with("[")) return EncoderInput{BARCODE_DBAR_EXP, text, GS1_MODE};
    if (text.starts_with("(")) return EncoderInput{BARCODE_DBAR_EXP, text, GS1_MODE | GS1PARENS_MODE};
    auto bracketed = bracketedGS1ElementString(text);
    if (!bracketed) return std::nullopt;
    return EncoderInput{BARCODE_DBAR_EXP, *bracketed, GS1_MODE};
}

std::optional<EncoderInput> encoderInput(const std::string& text, BarcodeFormat format) {
    switch (format) {
    case BarcodeFormat::Aztec:
        return textInput(BARCODE_AZTEC, text);
    case BarcodeFormat::Codabar:
        // The text must hold its start and stop characters (A to D).
        return EncoderInput{BARCODE_CODABAR, text};
    case BarcodeFormat::Code39:
        // The encoder would upper-case small letters, and the symbol would carry another text.
        if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
        return EncoderInput{BARCODE_CODE39, text};
    case BarcodeFormat::Code93:
        return EncoderInput{BARCODE_CODE93, text};
    case BarcodeFormat::Code128:
        return EncoderInput{BARCODE_CODE128, text, UNICODE_MODE};
    case BarcodeFormat::DataMatrix:
        return textInput(BARCODE_DATAMATRIX, text);
    case BarcodeFormat::EAN8:
        if (!isDigits(text) || (text.size() != 7 && text.size() != 8)) return std::nullopt;
        return EncoderInput{*eanUpcSymbology(text), text};
    case BarcodeFormat::EAN13:
        if (!isDigits(text) || (text.size() != 12 && text.size() != 13)) return std::nullopt;
        return EncoderInput{text.size() == 12 ? BARCODE_EANX : BARCODE_EANX_CHK, text};
    case BarcodeFormat::ITF:
        // Digits in pairs; the encoder would pad an odd count with a leading 0, changing the text.
        if (!isDigits(text) || text.size() % 2 != 0) return std::nullopt;
        return EncoderInput{BARCODE_C25INTER, text};
    case BarcodeFormat::MaxiCode:
        return textInput(BARCODE_MAXICODE, text);
    case BarcodeFormat::PDF417:
        return textInput(BARCODE_PDF417, text);
    case BarcodeFormat::QRCode:
        return textInput(BARCODE_QRCODE, text);
    case BarcodeFormat::RSS14:
        return dataBarInput(text);
    case BarcodeFormat::RSSExpanded:
        return dataBarExpandedInput(text);
    case BarcodeFormat::UPCA:
        // 11 digits, 12 with the check digit, or the 13 of the same symbol read as EAN-13 (a leading 0).
        if (!isDigits(text)) return std::nullopt;
        if (text.size() == 13 && text[0] == '0') return EncoderInput{BARCODE_UPCA, text.substr(1)};
        if (text.size() != 11 && text.size() != 12) return std::nullopt;
        return EncoderInput{BARCODE_UPCA, text};
    case BarcodeFormat::UPCE:
        // 6 digits, or with the number system (0 or 1) in front, and the check digit after. The encoder
        // would replace any other number system by 0.
        if (!isDigits(text) || text.size() < 6 || text.size() > 8) return std::nullopt;
        if (text.size() > 6 && text[0] != '0' && text[0] != '1') return std::nullopt;
        return EncoderInput{BARCODE_UPCE, text};
    case BarcodeFormat::UPCEANExtension:
        return extensionInput(text);
    }
    return std::nullopt;
}

bool isMatrixSymbology(BarcodeFormat format) {
    return format == BarcodeFormat::Aztec || format == BarcodeFormat::DataMatrix || format == BarcodeFormat::QRCode;
}

// Quiet zone on every side, in modules.
int quietZone(BarcodeFormat format) {
    switch (format) {
    case BarcodeFormat::QRCode: return 4;
    case BarcodeFormat::PDF417: return 2;
    case BarcodeFormat::Aztec: case BarcodeFormat::DataMatrix: return 1;
    default: return 10;  // linear symbols
    }
}

bool moduleIsSet(const zint_symbol& symbol, int row, int column) {
    return (symbol.encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

struct Failure {
    BarcodeWriter::Error code;
};

// The size the matrix takes in one direction: the request, or the symbol's own size when the request is
// 0 or too small.
int outputSide(std::int32_t requested, int minimum) { return requested == 0 ? minimum : std::max<int>(requested, minimum); }

BitMatrix layOutLinear(const zint_symbol& symbol, BarcodeFormat format, std::int32_t width, std::int32_t height,
                       Failure& failure) {
    int symbolWidth = symbol.width;
    int fullWidth = symbolWidth + 2 * quietZone(format);
    int outWidth = outputSide(width, fullWidth);
    int outHeight = height > 0 ? height : std::max(1, static_cast<int>(std::lround(symbol.height)));
    if (!CGImage::dimensionsAllowed(outWidth, outHeight)) {
        failure.code = BarcodeWriter::InvalidSize;
        return BitMatrix(0, 0);
    }
    int multiple = outWidth / fullWidth;
    int left = (outWidth - symbolWidth * multiple) / 2;
    BitMatrix matrix(outWidth, outHeight);
    std::uint8_t* first = matrix.row(0);
    for (int x = 0; x < symbolWidth; ++x) {
        if (moduleIsSet(symbol, 0, x)) std::memset(first + left + x * multiple, 1, static_cast<std::size_t>(multiple));
    }
    for (int y = 1; y < outHeight; ++y) std::memcpy(matrix.row(y), first, static_cast<std::size_t>(outWidth));
    return matrix;
}

BitMatrix layOutRows(const zint_symbol& symbol, BarcodeFormat format, std::int32_t width, std::int32_t height,
                     Failure& failure) {
    // Row heights in modules: the encoder gives some rows a height and shares the rest of the symbol's
    // height among the others.
    std::vector<int> rowHeights(static_cast<std::size_t>(symbol.rows));
    float fixed = 0;
    int shared = 0;
    for (int r = 0; r < symbol.rows; ++r) {
        if (symbol.row_height[r] > 0) fixed += symbol.row_height[r]; else ++shared;
    }
    float sharedHeight = shared > 0 ? (symbol.height - fixed) / static_cast<float>(shared) : 0;
    int symbolHeight = 0;
    for (int r = 0; r < symbol.rows; ++r) {
        float h = symbol.row_height[r] > 0 ? symbol.row_height[r] : sharedHeight;
        rowHeights[static_cast<std::size_t>(r)] = std::max(1, static_cast<int>(std::lround(h)));
        symbolHeight += rowHeights[static_cast<std::size_t>(r)];
    }
    int symbolWidth = symbol.width;
    int quiet = quietZone(format);
    int fullWidth = symbolWidth + 2 * quiet, fullHeight = symbolHeight + 2 * quiet;
    int outWidth = outputSide(width, fullWidth), outHeight = outputSide(height, fullHeight);
    if (!CGImage::dimensionsAllowed(outWidth, outHeight)) {
        failure.code = BarcodeWriter::InvalidSize;
        return BitMatrix(0, 0);
    }
    int xMultiple = outWidth / fullWidth, yMultiple = outHeight / fullHeight;
    // Square modules for the matrix symbologies; stacked rows may grow taller than wide.
    if (isMatrixSymbology(format)) xMultiple = yMultiple = std::min(xMultiple, yMultiple);
    int left = (outWidth - symbolWidth * xMultiple) / 2;
    int top = (outHeight - symbolHeight * yMultiple) / 2;
    BitMatrix matrix(outWidth, outHeight);
    int y = top;
    for (int r = 0; r < symbol.rows; ++r) {
        int rowPixels = rowHeights[static_cast<std::size_t>(r)] * yMultiple;
        std::uint8_t* first = matrix.row(y);
        for (int x = 0; x < symbolWidth; ++x) {
            if (moduleIsSet(symbol, r, x)) std::memset(first + left + x * xMultiple, 1, static_cast<std::size_t>(xMultiple));
        }
        for (int k = 1; k < rowPixels; ++k) std::memcpy(matrix.row(y + k), first, static_cast<std::size_t>(outWidth));
        y += rowPixels;
    }
    return matrix;
}

// MaxiCode's modules are hexagons around a bull's eye, so its matrix is the encoder's own drawing, scaled
// to fit and centred, with a quiet zone of about one module.
BitMatrix layOutMaxiCode(const Zint& z, zint_symbol& symbol, std::int32_t width, std::int32_t height,
                         Failure& failure) {
    auto render = [&](float scale) {
        symbol.scale = scale;
        return z.buffer(&symbol, 0) < ZINT_ERROR && symbol.bitmap != nullptr;
    };
    auto margin = [&] { return std::max(1, symbol.bitmap_width / 30); };
    constexpr float kSmallest = 0.5f;
    if (!render(kSmallest)) {
        failure.code = BarcodeWriter::EncodingFailed;
        return BitMatrix(0, 0);
    }
    int naturalWidth = symbol.bitmap_width + 2 * margin(), naturalHeight = symbol.bitmap_height + 2 * margin();
    int outWidth = outputSide(width, naturalWidth), outHeight = outputSide(height, naturalHeight);
    if (!CGImage::dimensionsAllowed(outWidth, outHeight)) {
        failure.code = BarcodeWriter::InvalidSize;
        return BitMatrix(0, 0);
    }
    auto fits = [&] {
        return symbol.bitmap_width + 2 * margin() <= outWidth && symbol.bitmap_height + 2 * margin() <= outHeight;
    };
    float scale = std::max(kSmallest, kSmallest * std::min(static_cast<float>(outWidth) / static_cast<float>(naturalWidth),
                                                           static_cast<float>(outHeight) / static_cast<float>(naturalHeight)));
    // The drawing does not grow exactly in proportion to the scale: step down until it fits.
    for (int attempt = 0; scale > kSmallest; ++attempt) {
        if (!render(scale)) {
            failure.code = BarcodeWriter::EncodingFailed;
            return BitMatrix(0, 0);
        }
        if (fits()) break;
        scale = attempt < 20 ? std::max(kSmallest, scale * 0.95f) : kSmallest;
    }
    if (scale <= kSmallest && !render(kSmallest)) {
        failure.code = BarcodeWriter::EncodingFailed;
        return BitMatrix(0, 0);
    }
    int left = (outWidth - symbol.bitmap_width) / 2, top = (outHeight - symbol.bitmap_height) / 2;
    BitMatrix matrix(outWidth, outHeight);
    for (int y = 0; y < symbol.bitmap_height; ++y) {
        const unsigned char* source = symbol.bitmap + static_cast<std::size_t>(y) * static_cast<std::size_t>(symbol.bitmap_width) * 3;
        std::uint8_t* target = matrix.row(top + y) + left;
        for (int x = 0; x < symbol.bitmap_width; ++x) target[x] = source[x * 3] < 128 ? 1 : 0;
    }
    return matrix;
}

void report(NSError* error, BarcodeWriter::Error code, BarcodeFormat format) {
    if (!error) return;
    const char* name = formatName(format);
    std::string description;
    switch (code) {
    case BarcodeWriter::InvalidContents: description = std::string("The text cannot be encoded as ") + name; break;
    case BarcodeWriter::InvalidSize: description = "The requested barcode size is not allowed"; break;
    case BarcodeWriter::UnsupportedFormat: description = "Unknown barcode format"; break;
    case BarcodeWriter::EncodingFailed: description = std::string("The ") + name + " encoder failed"; break;
    }
    *error = NSError(std::string(BarcodeWriterErrorDomain), code, description);
}

}  // namespace

std::optional<BitMatrix> BarcodeWriter::encode(const std::string& contents, BarcodeFormat format,
                                               std::int32_t width, std::int32_t height, NSError* error) const {
    if (!formatName(format)) {
        report(error, UnsupportedFormat, format);
        return std::nullopt;
    }
    if (width < 0 || height < 0) {
        report(error, InvalidSize, format);
        return std::nullopt;
    }
    std::optional<EncoderInput> input;
    if (!contents.empty() && contents.size() <= kMaxContentsLength) input = encoderInput(contents, format);
    if (!input) {
        report(error, InvalidContents, format);
        return std::nullopt;
    }
    const Zint* z = zint();
    if (!z) {
        report(error, EncodingFailed, format);
        return std::nullopt;
    }
    try {
        std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(z->create(), z->destroy);
        if (!symbol) throw std::bad_alloc();
        symbol->symbology = input->symbology;
        symbol->input_mode = input->inputMode;
        symbol->eci = input->eci;
        symbol->show_hrt = 0;
        int rc = z->encode(symbol.get(), reinterpret_cast<const unsigned char*>(input->data.data()),
                                 static_cast<int>(input->data.size()));
        if (rc >= ZINT_ERROR) {
            bool internal = rc == ZINT_ERROR_MEMORY || rc == ZINT_ERROR_ENCODING_PROBLEM;
            report(error, internal ? EncodingFailed : InvalidContents, format);
            return std::nullopt;
        }
        Failure failure{EncodingFailed};
        std::optional<BitMatrix> matrix;
        if (format == BarcodeFormat::MaxiCode) {
            matrix = layOutMaxiCode(*z, *symbol, width, height, failure);
        } else if (symbol->rows == 1 && !isMatrixSymbology(format) && format != BarcodeFormat::PDF417) {
            matrix = layOutLinear(*symbol, format, width, height, failure);
        } else if (symbol->rows >= 1 && symbol->width >= 1) {
            matrix = layOutRows(*symbol, format, width, height, failure);
        }
        if (!matrix || matrix->width() == 0 || matrix->height() == 0) {
            report(error, failure.code, format);
            return std::nullopt;
        }
        return matrix;
    } catch (const std::bad_alloc&) {
        report(error, EncodingFailed, format);
        return std::nullopt;
    }
}

void setBarcodeEncoderLibraryNamesForTesting(std::vector<std::string> names) {
    encoderLibraryNames() = std::move(names);
}

std::shared_ptr<UIImage> imageWithBitMatrix(const BitMatrix& matrix) {
    int width = matrix.width(), height = matrix.height();
    if (!CGImage::dimensionsAllowed(width, height) || width == 0 || height == 0) return nullptr;
    constexpr std::uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    auto rowWidth = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* target = pixels.data() + static_cast<std::size_t>(y) * rowWidth;
        const std::uint8_t* source = matrix.row(y);
        // Linear symbols repeat one row all the way down.
        if (y > 0 && std::memcmp(source, matrix.row(y - 1), rowWidth) == 0) {
            std::memcpy(target, target - rowWidth, rowWidth * sizeof(std::uint32_t));
            continue;
        }
        for (std::size_t x = 0; x < rowWidth; ++x) target[x] = source[x] ? kBlack : kWhite;
    }
    auto image = CGImage::create(width, height, std::move(pixels), false);
    if (!image) return nullptr;
    return UIImage::imageWithCGImage(std::move(image), 1);
}
