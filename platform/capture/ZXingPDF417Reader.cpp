// zxing-cpp's reader, in a file of its own: its headers and zbar's do not mix.
#include "capture/ZBarImageScanner.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

std::optional<std::string> ZBarReadPDF417WithZXing(const std::uint8_t* gray, int width, int height) {
    if (!gray || width <= 0 || height <= 0) return std::nullopt;
    ZXing::ImageView view(gray, width, height, ZXing::ImageFormat::Lum);
    auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::PDF417).setTryHarder(true));
    if (!result.isValid()) return std::nullopt;
    return result.text();
}
