#pragma once
// GIF files for the decoding tests, written by giflib.
#include <gif_lib.h>

#include <algorithm>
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
    // The frame's rectangle on the canvas (a width of 0: the whole canvas), and the size of a palette of its own
    // (0: the canvas's palette).
    int left = 0, top = 0, width = 0, height = 0;
    int ownColours = 0;
};

// The rows of a frame `height` rows high in the order its data holds them: in four passes when interlaced.
inline std::vector<int> gifRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    const int first[] = {0, 4, 2, 1}, every[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? first[pass] : 0; y < height; y += interlaced ? every[pass] : 1) rows.push_back(y);
    return rows;
}

// A palette of `count` colours (a power of two from 2 to 256), each colour once: red, green, blue and white
// first, or, `reversed`, a palette of other colours for a frame of its own.
inline std::vector<GifColorType> gifPalette(int count, bool reversed = false) {
    std::vector<GifColorType> colours;
    for (int i = 0; i < count; ++i) {
        static const GifColorType first[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        const auto v = static_cast<GifByteType>(i);
        colours.push_back(reversed ? GifColorType{static_cast<GifByteType>(255 - v), v, 64}
                          : i < 4  ? first[i]
                                   : GifColorType{v, static_cast<GifByteType>(255 - v), 128});
    }
    return colours;
}

// Frames in a palette of `colours` (gifPalette: red, green, blue, white first), each on the whole w × h canvas
// unless it names its rectangle; giflib's writer compresses them. (giflib's writer loses a frame's own palette
// when a frame without one follows it: frames with palettes of their own come last.)
inline NSData makeGif(int w, int h, const std::vector<GifFrame>& frames, int colours = 4) {
    NSData out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int len) {
        auto* o = static_cast<NSData*>(g->UserData);
        o->insert(o->end(), bytes, bytes + len);
        return len;
    }, &error);
    std::vector<GifColorType> palette = gifPalette(colours);
    ColorMapObject* map = GifMakeMapObject(colours, palette.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, map->BitsPerPixel, 0, map);
    for (const auto& f : frames) {
        GraphicsControlBlock gcb{f.disposal, false, f.delayCentiseconds, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        const int fw = f.width ? f.width : w, fh = f.width ? f.height : h;
        std::vector<GifColorType> own = gifPalette(std::max(f.ownColours, 2), true);
        ColorMapObject* ownMap = f.ownColours ? GifMakeMapObject(f.ownColours, own.data()) : nullptr;
        EGifPutImageDesc(gif, f.left, f.top, fw, fh, f.interlaced, ownMap);
        for (int y : gifRowOrder(fh, f.interlaced))
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indexes.data() + static_cast<std::size_t>(y) * fw), fw);
        if (ownMap) GifFreeMapObject(ownMap);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

}  // namespace gtest_graphics
