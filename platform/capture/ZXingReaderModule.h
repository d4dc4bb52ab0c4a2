#pragma once
// What the barcode reader's module (zxing-cpp's reader behind one entry, in the bundle's lib/ folder) offers
// the program. The module holds no state of the program's; both sides share the C++ standard library.
#include <cstdint>
#include <string>

struct ZXingReaderModule {
    int version;
    // The text of a PDF417 symbol in a grey picture (rows packed); false when there is none.
    bool (*readPDF417)(const std::uint8_t* gray, int width, int height, std::string* text);
};

inline constexpr int kZXingReaderModuleVersion = 1;
inline constexpr const char* kZXingReaderModuleFile = "zendarox-zxing.so";
inline constexpr const char* kZXingReaderModuleEntry = "zd_zxing_reader_module";
using ZXingReaderModuleEntry = const ZXingReaderModule* (*)();
