// zbar's C API, in a file of its own: its header does not mix with zxing-cpp's.
#include "capture/ZBarImageScanner.h"

#include <zbar.h>

#include <mutex>

struct ZBarImageScanner::Impl {
    zbar::zbar_image_scanner_t* scanner = nullptr;
    // Settings may change on the main thread while a worker scans.
    std::mutex mutex;
};

ZBarImageScanner::ZBarImageScanner() : impl_(std::make_unique<Impl>()) {
    impl_->scanner = zbar::zbar_image_scanner_create();
}

ZBarImageScanner::~ZBarImageScanner() {
    if (impl_->scanner) zbar::zbar_image_scanner_destroy(impl_->scanner);
}

int ZBarImageScanner::setSymbology(int symbology, int config, int value) {
    std::lock_guard lock(impl_->mutex);
    if (config == ZBarConfigEnable && (symbology == ZBarSymbologyPDF417 || symbology == ZBarSymbologyNone))
        pdf417Enabled_ = value != 0;
    if (symbology == ZBarSymbologyPDF417) return 0;
    return zbar::zbar_image_scanner_set_config(impl_->scanner, static_cast<zbar::zbar_symbol_type_t>(symbology),
                                               static_cast<zbar::zbar_config_t>(config), value);
}

std::vector<ZBarSymbol> ZBarImageScanner::scan(const std::uint8_t* gray, int width, int height) {
    std::vector<ZBarSymbol> symbols;
    if (!gray || width <= 0 || height <= 0) return symbols;
    std::lock_guard lock(impl_->mutex);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar::zbar_image_set_data(image, gray, static_cast<unsigned long>(width) * static_cast<unsigned long>(height),
                              nullptr);
    if (zbar::zbar_scan_image(impl_->scanner, image) > 0) {
        for (auto* s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s)) {
            std::optional<std::string> data;
            if (const char* text = zbar::zbar_symbol_get_data(s))
                data = std::string(text, zbar::zbar_symbol_get_data_length(s));
            symbols.emplace_back(static_cast<int>(zbar::zbar_symbol_get_type(s)), std::move(data),
                                 zbar::zbar_symbol_get_quality(s));
        }
    }
    zbar::zbar_image_destroy(image);
    if (symbols.empty() && pdf417Enabled_) {
        if (auto text = ZBarReadPDF417WithZXing(gray, width, height)) symbols.emplace_back(ZBarSymbologyPDF417, text);
    }
    return symbols;
}
