#pragma once
// CGImage: an immutable bitmap of premultiplied 8-bit pixels in native-endian ARGB words (the layout cairo
// draws from), with a flag for whether it carries transparency.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/CGGeometry.h"

class CGImage {
public:
    // Images are bounded: no side longer than this and no more pixels than kMaxPixels, so that a decoder
    // never allocates for a forged header.
    static constexpr int kMaxDimension = 16384;
    static constexpr std::int64_t kMaxPixels = 40'000'000;
    static bool dimensionsAllowed(std::int64_t width, std::int64_t height);

    // Takes premultiplied ARGB32 words (width * height of them); null when the size is not allowed or the
    // buffer is too small.
    static std::shared_ptr<const CGImage> create(int width, int height, std::vector<std::uint32_t> pixels,
                                                 bool hasAlpha);
    // From straight (not premultiplied) RGBA bytes, 4 per pixel, rows bytesPerRow apart.
    static std::shared_ptr<const CGImage> createFromRGBA(int width, int height, const std::uint8_t* rgba,
                                                         std::size_t bytesPerRow);
    // From RGB bytes, 3 per pixel (an opaque image).
    static std::shared_ptr<const CGImage> createFromRGB(int width, int height, const std::uint8_t* rgb,
                                                        std::size_t bytesPerRow);

    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAlpha() const { return hasAlpha_; }
    const std::uint32_t* pixels() const { return pixels_.data(); }
    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width_) * 4; }

    struct RGBA {
        std::uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const RGBA&) const = default;
    };
    // The straight colour of one pixel (x right, y down); transparent black outside the image.
    RGBA pixelAt(int x, int y) const;
    // All pixels as straight RGBA bytes, rows packed.
    std::vector<std::uint8_t> copyRGBA() const;
    // All pixels as 8-bit luminance, rows packed (for scanners).
    std::vector<std::uint8_t> copyGray() const;

    // The part of the image within rect (pixels, clipped to the image); null when nothing is left.
    std::shared_ptr<const CGImage> croppedToRect(const CGRect& rect) const;

    CGImage(int width, int height, std::vector<std::uint32_t> pixels, bool hasAlpha);
    // A large bitmap is kept for reuse by the next image (see PixelBuffers.h).
    ~CGImage();

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    bool hasAlpha_;
};

// The platform's names for the same operations.
inline std::size_t CGImageGetWidth(const std::shared_ptr<const CGImage>& i) { return i ? i->width() : 0; }
inline std::size_t CGImageGetHeight(const std::shared_ptr<const CGImage>& i) { return i ? i->height() : 0; }
std::shared_ptr<const CGImage> CGImageCreateWithImageInRect(const std::shared_ptr<const CGImage>& image,
                                                            const CGRect& rect);
