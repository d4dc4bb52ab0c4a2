// zxing-cpp's reader, in a file of its own: its headers and zbar's C++ headers do not mix.
#include "BarcodeReading.h"

// Has to stand before the include: it makes text() return UTF-8 in a std::string, the type handed
// back below.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

std::optional<std::string> readWithZXing(const UIImage& image, BarcodeFormat format) {
    ZXing::BarcodeFormat zxFormat;
    switch (format) {
    case BarcodeFormat::PDF417: zxFormat = ZXing::BarcodeFormat::PDF417; break;
    case BarcodeFormat::Aztec: zxFormat = ZXing::BarcodeFormat::Aztec; break;
    case BarcodeFormat::DataMatrix: zxFormat = ZXing::BarcodeFormat::DataMatrix; break;
    case BarcodeFormat::MaxiCode: zxFormat = ZXing::BarcodeFormat::MaxiCode; break;
    // Formats outside these four give nothing before the pixels are even copied, so asking for
    // QRCode fails on a perfect QR image too.
    default: return std::nullopt;
    }
    std::vector<std::uint8_t> gray = image.CGImage()->copyGray();
    // The view only points into gray, which has to outlive the read. Lum is one byte per pixel.
    ZXing::ImageView view(gray.data(), image.CGImage()->width(), image.CGImage()->height(), ZXing::ImageFormat::Lum);
    auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(zxFormat).setTryHarder(true));
    if (!result.isValid()) return std::nullopt;
    return result.text();
}
