#pragma once
// PNG files for the decoding tests, written by libpng in a chosen layout.
#include <png.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "foundation/Value.h"

namespace gtest_graphics {

// How a test file is written by libpng.
struct PngLayout {
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    int filters = PNG_FILTER_NONE;
    bool interlaced = false;
    bool transparencyKey = false;  // RGB with a tRNS colour
    bool ancillary = false;        // gAMA before the image data, tEXt after it
    std::size_t idatSize = 8192;   // the largest IDAT chunk
};

inline int channelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_PALETTE: return 1;
        default: return 4;
    }
}

// The rows as libpng writes them in that layout (libpng reports failure by longjmp, so this function
// changes no local after its setjmp).
inline NSData encodeWithLibpng(int w, int h, const PngLayout& layout, std::vector<std::uint8_t>& pixels, std::size_t rowBytes) {
    NSData out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<NSData*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, layout.filters);
    png_set_compression_buffer_size(png, layout.idatSize);
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
    if (layout.transparencyKey) {
        png_color_16 key{0, pixels[0], pixels[1], pixels[2], 0};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (layout.ancillary) png_set_gAMA(png, info, 1 / 2.2);
    png_write_info(png, info);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_write_image(png, rows.data());
    if (layout.ancillary) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("after the image data");
        png_set_text(png, info, &text, 1);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace gtest_graphics
