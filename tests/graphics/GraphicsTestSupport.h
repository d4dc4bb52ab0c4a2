#pragma once
// Helpers for the drawing tests: solid and two-colour bitmaps, pixel reads from images, ink bounds.
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

namespace gtest_graphics {

using RGBA = CGImage::RGBA;
inline constexpr RGBA kRed{255, 0, 0, 255};
inline constexpr RGBA kBlue{0, 0, 255, 255};
inline constexpr RGBA kGreen{0, 255, 0, 255};
inline constexpr RGBA kClear{0, 0, 0, 0};

// A width × height bitmap whose pixels come from f(x, y).
template <class F>
std::shared_ptr<const CGImage> makeBitmap(int width, int height, F f) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            RGBA c = f(x, y);
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return CGImage::createFromRGBA(width, height, rgba.data(), static_cast<std::size_t>(width) * 4);
}

inline std::shared_ptr<UIImage> solidImage(int width, int height, RGBA c, CGFloat scale = 1) {
    return UIImage::imageWithCGImage(makeBitmap(width, height, [c](int, int) { return c; }), scale);
}

// Four quadrants: red, green above; blue, white below.
inline std::shared_ptr<UIImage> quadrants(int w, int h, std::uint8_t alpha = 255) {
    return UIImage::imageWithCGImage(makeBitmap(w, h, [&](int x, int y) {
        if (y < h / 2) return x < w / 2 ? RGBA{255, 0, 0, alpha} : RGBA{0, 255, 0, alpha};
        return x < w / 2 ? RGBA{0, 0, 255, alpha} : RGBA{255, 255, 255, alpha};
    }));
}

inline RGBA pixel(const std::shared_ptr<UIImage>& image, int x, int y) { return image->CGImage()->pixelAt(x, y); }

inline bool near(RGBA a, RGBA b, int tolerance = 8) {
    auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance && d(a.a, b.a) <= tolerance;
}

// The box of pixels whose alpha passes threshold: {minX, minY, maxX, maxY}; {-1,...} when none.
struct Box {
    int minX = -1, minY = -1, maxX = -1, maxY = -1;
    bool empty() const { return minX < 0; }
};
inline Box inkBounds(const CGImage& image, int threshold = 32) {
    Box b;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelAt(x, y).a > threshold) {
                if (b.minX < 0 || x < b.minX) b.minX = x;
                if (b.minY < 0 || y < b.minY) b.minY = y;
                b.maxX = std::max(b.maxX, x);
                b.maxY = std::max(b.maxY, y);
            }
    return b;
}

}  // namespace gtest_graphics
