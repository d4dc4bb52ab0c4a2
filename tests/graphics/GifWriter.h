#pragma once
// GIF files for the decoding tests, written by giflib.
#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "foundation/Value.h"

namespace gtest_graphics {

struct GifFrame {
    std::vector<std::uint8_t> indexes;
    int delayCentiseconds;
    int disposal;
    int transparent;
    bool interlaced = false;  // rows stored in the four passes of an interlaced GIF
};

// Frames that each cover the w × h canvas, in a four-colour palette (red, green, blue, white).
inline NSData makeGif(int w, int h, const std::vector<GifFrame>& frames) {
    NSData out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int len) {
        auto* o = static_cast<NSData*>(g->UserData);
        o->insert(o->end(), bytes, bytes + len);
        return len;
    }, &error);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    for (const auto& f : frames) {
        GraphicsControlBlock gcb{f.disposal, false, f.delayCentiseconds, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, w, h, f.interlaced, nullptr);
        auto put = [&](int y) {
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indexes.data() + static_cast<std::size_t>(y) * w), w);
        };
        if (f.interlaced) {
            const int first[] = {0, 4, 2, 1}, every[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = first[pass]; y < h; y += every[pass]) put(y);
        } else {
            for (int y = 0; y < h; ++y) put(y);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

}  // namespace gtest_graphics
