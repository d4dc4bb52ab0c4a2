/*
 * Runs zbar over a rendered image: the pixels become a grey buffer, a zbar image is pointed at
 * that buffer, the scan attaches the symbols it finds to the image, and each one is copied out as
 * type and text.
 */
#include "BarcodeReading.h"

#include <zbar.h>

#include <memory>

#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

std::vector<ReadSymbol> readWithZbar(const UIImage& image) {
    std::vector<std::uint8_t> gray = image.CGImage()->copyGray();
    std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_I25, zbar::ZBAR_CFG_MIN_LEN, 2);
    std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> zimage(zbar::zbar_image_create(),
                                                                             zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(zimage.get(), static_cast<unsigned>(image.CGImage()->width()),
                              static_cast<unsigned>(image.CGImage()->height()));
    // zbar keeps only the pointer, and the null handler leaves ownership with gray. As gray is
    // declared before zimage, it is destroyed after it.
    zbar::zbar_image_set_data(zimage.get(), gray.data(), gray.size(), nullptr);
    std::vector<ReadSymbol> symbols;
    // Zero means no symbol and a negative value an error; both give an empty list.
    if (zbar::zbar_scan_image(scanner.get(), zimage.get()) <= 0) return symbols;
    for (auto* s = zbar::zbar_image_first_symbol(zimage.get()); s; s = zbar::zbar_symbol_next(s)) {
        symbols.push_back({static_cast<int>(zbar::zbar_symbol_get_type(s)),
                           std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s))});
    }
    return symbols;
}
