// zbar's C API, in a file of its own: its header does not mix with zxing-cpp's. zbar is opened when the
// first scanner is made, zxing-cpp's reader (a module of ours) when zbar first finds nothing.
#include "capture/ZBarImageScanner.h"

#include <zbar.h>

#include <mutex>

#include "capture/ZXingReaderModule.h"
#include "foundation/Log.h"
#include "foundation/SharedLibrary.h"

namespace {

// The one list of zbar functions used here: it declares the pointers in ZBar and binds them in
// zbarLibrary(), so a function added here gets both.
#define ZD_ZBAR_FUNCTIONS(X)                                                                             \
    X(zbar_image_scanner_create) X(zbar_image_scanner_destroy) X(zbar_image_scanner_set_config)         \
    X(zbar_image_create) X(zbar_image_destroy) X(zbar_image_set_format) X(zbar_image_set_size)           \
    X(zbar_image_set_data) X(zbar_scan_image) X(zbar_image_first_symbol) X(zbar_symbol_next)              \
    X(zbar_symbol_get_data) X(zbar_symbol_get_data_length) X(zbar_symbol_get_type) X(zbar_symbol_get_quality)

struct ZBar {
    std::shared_ptr<SharedLibrary> library;
#define ZD_ZBAR_MEMBER(name) decltype(&zbar::name) name = nullptr;
    ZD_ZBAR_FUNCTIONS(ZD_ZBAR_MEMBER)
#undef ZD_ZBAR_MEMBER
};

// Tried in order until one opens. The list is read once, when the first scanner is made, so a
// change after that has no effect.
std::vector<std::string>& zbarLibraryNames() {
    static std::vector<std::string> names{"libzbar.so.0"};
    return names;
}

// zbar's functions; null, with one log line, when the library does not open.
const ZBar* zbarLibrary() {
    static const ZBar* const loaded = []() -> const ZBar* {
        auto z = std::make_unique<ZBar>();
        std::string error = "no library named";
        for (const auto& name : zbarLibraryNames())
            if ((z->library = SharedLibrary::open({name.c_str()}, &error))) break;
        // Binding is all or nothing: one missing function makes the whole library count as
        // unusable, so callers need to check only the ZBar pointer and not each function.
        bool bound = z->library != nullptr;
#define ZD_ZBAR_BIND(name) bound = bound && z->library->bind(z->name, #name);
        ZD_ZBAR_FUNCTIONS(ZD_ZBAR_BIND)
#undef ZD_ZBAR_BIND
        if (z->library && !bound) error = z->library->name() + " lacks functions of zbar's";
        if (!bound) {
            ZDLogError("The barcode scanner finds no barcode: zbar does not open ({})", error);
            return nullptr;
        }
        return z.release();  // kept to the end of the process
    }();
    return loaded;
}

// Tried once for the process; a failure is logged that one time, and the null is kept for later
// scans.
const ZXingReaderModule* zxingReader() {
    static const ZXingReaderModule* const module = [] {
        std::string error;
        auto* m = SharedLibrary::openModuleEntry<ZXingReaderModule>(kZXingReaderModuleFile, kZXingReaderModuleEntry,
                                                                    kZXingReaderModuleVersion, &error);
        if (!m) ZDLogError("The barcode scanner reads no PDF417: its reader does not load ({})", error);
        return m;
    }();
    return module;
}

}  // namespace

struct ZBarImageScanner::Impl {
    const ZBar* zbar = nullptr;
    zbar::zbar_image_scanner_t* scanner = nullptr;
    // Settings may change on the main thread while a worker scans.
    std::mutex mutex;
};

ZBarImageScanner::ZBarImageScanner() : impl_(std::make_unique<Impl>()) {
    impl_->zbar = zbarLibrary();
    // Without zbar the scanner stays null, and the other methods check for that; PDF417 reading
    // still works.
    if (impl_->zbar) impl_->scanner = impl_->zbar->zbar_image_scanner_create();
}

ZBarImageScanner::~ZBarImageScanner() {
    if (impl_->scanner) impl_->zbar->zbar_image_scanner_destroy(impl_->scanner);
}

int ZBarImageScanner::setSymbology(int symbology, int config, int value) {
    std::lock_guard lock(impl_->mutex);
    // PDF417 is read by zxing-cpp, so its switch is kept here and not handed to zbar.
    // ZBarSymbologyNone stands for all symbologies: disabling it clears this flag and is also
    // passed on to zbar below. The flag is set before the scanner is checked, so it counts even
    // without zbar.
    if (config == ZBarConfigEnable && (symbology == ZBarSymbologyPDF417 || symbology == ZBarSymbologyNone))
        pdf417Enabled_ = value != 0;
    if (symbology == ZBarSymbologyPDF417) return 0;
    // zbar's answer for a setting it does not take.
    if (!impl_->scanner) return 1;
    return impl_->zbar->zbar_image_scanner_set_config(impl_->scanner, static_cast<zbar::zbar_symbol_type_t>(symbology),
                                                      static_cast<zbar::zbar_config_t>(config), value);
}

// Expects 8-bit grey rows without padding, width × height bytes in all. The lock is held to the
// end, the PDF417 attempt included, so a settings change waits for the scan to finish.
std::vector<ZBarSymbol> ZBarImageScanner::scan(const std::uint8_t* gray, int width, int height) {
    std::vector<ZBarSymbol> symbols;
    if (!gray || width <= 0 || height <= 0) return symbols;
    std::lock_guard lock(impl_->mutex);
    if (const ZBar* z = impl_->scanner ? impl_->zbar : nullptr) {
        zbar::zbar_image_t* image = z->zbar_image_create();
        z->zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        z->zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // The null cleanup handler leaves the pixels with the caller. zbar only borrows them, and
        // the image is destroyed before this method returns.
        z->zbar_image_set_data(image, gray, static_cast<unsigned long>(width) * static_cast<unsigned long>(height),
                               nullptr);
        if (z->zbar_scan_image(impl_->scanner, image) > 0) {
            for (auto* s = z->zbar_image_first_symbol(image); s; s = z->zbar_symbol_next(s)) {
                std::optional<std::string> data;
                // Copied by length, because a barcode's data may contain zero bytes, and copied
                // now because the symbol belongs to the image destroyed below.
                if (const char* text = z->zbar_symbol_get_data(s))
                    data = std::string(text, z->zbar_symbol_get_data_length(s));
                symbols.emplace_back(static_cast<int>(z->zbar_symbol_get_type(s)), std::move(data),
                                     z->zbar_symbol_get_quality(s));
            }
        }
        z->zbar_image_destroy(image);
    }
    // The second reader runs only when zbar found nothing, so a picture with both a QR code and a
    // PDF417 code yields just the QR code once zbar has read it.
    if (symbols.empty() && pdf417Enabled_) {
        if (auto text = ZBarReadPDF417WithZXing(gray, width, height)) symbols.emplace_back(ZBarSymbologyPDF417, text);
    }
    return symbols;
}

// Checks its input itself, as it can also be called without a scanner. A reader that did not load
// and a picture without a code both give nullopt.
std::optional<std::string> ZBarReadPDF417WithZXing(const std::uint8_t* gray, int width, int height) {
    if (!gray || width <= 0 || height <= 0) return std::nullopt;
    const ZXingReaderModule* reader = zxingReader();
    std::string text;
    if (!reader || !reader->readPDF417(gray, width, height, &text)) return std::nullopt;
    return text;
}

void setZBarLibraryNamesForTesting(std::vector<std::string> names) { zbarLibraryNames() = std::move(names); }
