#pragma once
// BarcodeWriter: the barcode image writer. It encodes a text in one of seventeen symbologies, chosen by a
// format number, into a bit matrix of a requested pixel size, and a bit matrix converts into an image.
//
// Sizes: the symbol is drawn with whole pixels per module, as large as fits, centred, with its quiet zone.
// A requested width or height of 0 means the symbol's own size in that direction (one pixel per module);
// one smaller than the symbol with its quiet zone is raised to that minimum. A negative size, or one beyond
// the platform's image limits, is an error.
//
// Texts: each symbology takes the texts it can carry and nothing else, so that a rendered symbol reads
// back as the text it was given. Besides plain texts it takes the forms in which scanners report them:
//   Codabar         with its start and stop characters (A to D) on both ends;
//   EAN-8, EAN-13   7 or 12 digits, or 8 or 13 with a check digit (which must be right);
//   UPC-A, UPC-E    11 or 12 digits, or 13 with a leading 0 (UPC-A read as EAN-13); 6 digits, or 7 or 8
//                   with the number system 0 or 1 in front (and the check digit);
//   ITF             an even number of digits;
//   Code 39         no small letters (they would come back as capitals);
//   GS1 DataBar     13 or 14 digits, optionally after "(01)", "[01]" or "01" (then 14 digits);
//   DataBar Exp.    application identifiers in brackets or parentheses, or run together as an element
//                   string (fields ended by GS, 0x1D);
//   the add-on      2 or 5 digits alone, after an EAN/UPC symbol and "+", or run together with an EAN-8,
//                   UPC-A or EAN-13 that carries its check digit;
//   2D symbologies  any UTF-8 text, marked as UTF-8 (ECI 26) when it is not ASCII.
// The writer is stateless; any thread may use its own or a shared instance.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"

class UIImage;

// The writer's format numbers.
enum class BarcodeFormat : std::int32_t {
    Aztec = 0,
    Codabar = 1,
    Code39 = 2,
    Code93 = 3,
    Code128 = 4,
    DataMatrix = 5,
    EAN8 = 6,
    EAN13 = 7,
    ITF = 8,
    MaxiCode = 9,
    PDF417 = 10,
    QRCode = 11,
    RSS14 = 12,
    RSSExpanded = 13,
    UPCA = 14,
    UPCE = 15,
    UPCEANExtension = 16,
};

// A grid of pixels, each dark (set) or light.
class BitMatrix {
public:
    BitMatrix(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool get(int x, int y) const { return bits_[index(x, y)] != 0; }
    void set(int x, int y) { bits_[index(x, y)] = 1; }
    // Sets every pixel of the rectangle (clipped to the matrix).
    void setRegion(int left, int top, int width, int height);
    // One byte per pixel of row y, 1 for dark and 0 for light.
    const std::uint8_t* row(int y) const { return bits_.data() + index(0, y); }
    std::uint8_t* row(int y) { return bits_.data() + index(0, y); }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    }
    int width_;
    int height_;
    std::vector<std::uint8_t> bits_;
};

inline constexpr std::string_view BarcodeWriterErrorDomain = "BarcodeWriterErrorDomain";

class BarcodeWriter {
public:
    enum Error : long {
        InvalidContents = 1,    // the symbology cannot carry the text (or it is empty)
        InvalidSize = 2,        // a negative size, or one beyond the image limits
        UnsupportedFormat = 3,  // a format number outside the table
        EncodingFailed = 4,     // the encoder failed for another reason (out of memory)
    };

    // The matrix of the contents in the format at width × height pixels; nothing, with the reason in
    // `error` when given, on failure. Never throws.
    std::optional<BitMatrix> encode(const std::string& contents, BarcodeFormat format, std::int32_t width,
                                    std::int32_t height, NSError* error = nullptr) const;
};

// The matrix as an opaque image of scale 1: set pixels black, the others white.
std::shared_ptr<UIImage> imageWithBitMatrix(const BitMatrix& matrix);

// The encoder's library is opened when the first text is encoded; without it encoding fails (EncodingFailed)
// after one log line. Tests name other libraries before that, to see a machine that lacks it.
void setBarcodeEncoderLibraryNamesForTesting(std::vector<std::string> names);
