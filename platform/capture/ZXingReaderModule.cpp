// The barcode reader's module: the only code that calls zxing-cpp, so that the program maps it when a
// picture first needs it rather than at every start.
#include "capture/ZXingReaderModule.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace {

bool readPDF417(const std::uint8_t* gray, int width, int height, std::string* text) {
    ZXing::ImageView view(gray, width, height, ZXing::ImageFormat::Lum);
    auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::PDF417).setTryHarder(true));
    if (!result.isValid()) return false;
    *text = result.text();
    return true;
}

const ZXingReaderModule kModule{kZXingReaderModuleVersion, &readPDF417};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZXingReaderModule* zd_zxing_reader_module() { return &kModule; }
