/*
 * Builds bitmaps from caller data, reads them back as straight colour or grey, and cuts out parts.
 * The factories check dimensions and buffer length before constructing, and the readers rely on
 * that by indexing the pixels without further checks on the buffer. Colour is premultiplied on the
 * way in and divided by alpha again on the way out. Converted and cropped images draw their
 * storage from pixelbuffers, and the destructor hands it back there.
 */
#include "graphics/CGImage.h"

#include <algorithm>
#include <cmath>

#include "graphics/PixelBuffers.h"

namespace {
inline std::uint32_t pack(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}
// Computes c * a / 255 rounded to nearest without a division: 200 at alpha 128 gives 25728, then
// 100.
inline std::uint8_t premul(std::uint8_t c, std::uint8_t a) {
    unsigned t = unsigned(c) * a + 0x80;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}
// Adding a / 2 rounds to nearest. The round trip can lose a step: 100 at alpha 128 comes back as
// 199, not 200.
inline std::uint8_t unpremul(std::uint8_t c, std::uint8_t a) {
    if (a == 0) return 0;
    // A channel larger than its alpha would exceed 255 here; the clamp below keeps it from
    // wrapping round in the narrowing cast.
    unsigned v = (unsigned(c) * 255 + a / 2) / a;
    return static_cast<std::uint8_t>(std::min(v, 255u));
}
}  // namespace

// The sides are tested before the product, which keeps the multiplication small enough not to
// overflow. 10000 × 4000 just passes, while 16384 × 16384 fails on the pixel count although each
// side is allowed.
bool CGImage::dimensionsAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           width * height <= kMaxPixels;
}

// Checks nothing itself: whoever calls it directly must supply width * height words of
// premultiplied pixels.
CGImage::CGImage(int width, int height, std::vector<std::uint32_t> pixels, bool hasAlpha)
    : width_(width), height_(height), pixels_(std::move(pixels)), hasAlpha_(hasAlpha) {}

CGImage::~CGImage() { pixelbuffers::give(std::move(pixels_)); }

std::shared_ptr<const CGImage> CGImage::create(int width, int height, std::vector<std::uint32_t> pixels,
                                               bool hasAlpha) {
    if (!dimensionsAllowed(width, height)) return nullptr;
    if (pixels.size() < static_cast<std::size_t>(width) * height) return nullptr;
    // Surplus words are dropped because copyRGBA loops over the pixel count but sizes its output
    // from width and height; extra words would make it write past the end.
    pixels.resize(static_cast<std::size_t>(width) * height);
    return std::make_shared<const CGImage>(width, height, std::move(pixels), hasAlpha);
}

std::shared_ptr<const CGImage> CGImage::createFromRGBA(int width, int height, const std::uint8_t* rgba,
                                                       std::size_t bytesPerRow) {
    // Rows may carry padding, so a longer bytesPerRow is fine; a shorter one would make rows
    // overlap.
    if (!rgba || !dimensionsAllowed(width, height) || bytesPerRow < static_cast<std::size_t>(width) * 4)
        return nullptr;
    auto px = pixelbuffers::take(static_cast<std::size_t>(width) * height, false);
    bool alpha = false;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + y * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint8_t a = p[3];
            // The flag comes from the data: one pixel that is not fully opaque marks the whole
            // image as having alpha.
            if (a != 255) alpha = true;
            px[static_cast<std::size_t>(y) * width + x] = pack(a, premul(p[0], a), premul(p[1], a), premul(p[2], a));
        }
    }
    return std::make_shared<const CGImage>(width, height, std::move(px), alpha);
}

std::shared_ptr<const CGImage> CGImage::createFromRGB(int width, int height, const std::uint8_t* rgb,
                                                      std::size_t bytesPerRow) {
    if (!rgb || !dimensionsAllowed(width, height) || bytesPerRow < static_cast<std::size_t>(width) * 3)
        return nullptr;
    auto px = pixelbuffers::take(static_cast<std::size_t>(width) * height, false);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgb + y * bytesPerRow;
        for (int x = 0; x < width; ++x)
            px[static_cast<std::size_t>(y) * width + x] = pack(255, row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
    }
    // With alpha 255 premultiplied and straight values are the same, so the bytes are packed
    // unchanged.
    return std::make_shared<const CGImage>(width, height, std::move(px), false);
}

CGImage::RGBA CGImage::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    std::uint32_t v = pixels_[static_cast<std::size_t>(y) * width_ + x];
    std::uint8_t a = v >> 24;
    return {unpremul((v >> 16) & 0xFF, a), unpremul((v >> 8) & 0xFF, a), unpremul(v & 0xFF, a), a};
}

std::vector<std::uint8_t> CGImage::copyRGBA() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        std::uint32_t v = pixels_[i];
        std::uint8_t a = v >> 24;
        out[i * 4] = unpremul((v >> 16) & 0xFF, a);
        out[i * 4 + 1] = unpremul((v >> 8) & 0xFF, a);
        out[i * 4 + 2] = unpremul(v & 0xFF, a);
        out[i * 4 + 3] = a;
    }
    return out;
}

std::vector<std::uint8_t> CGImage::copyGray() const {
    std::vector<std::uint8_t> out(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        std::uint32_t v = pixels_[i];
        std::uint8_t a = v >> 24;
        // Transparent parts read as white, as on a light page.
        unsigned r = unpremul((v >> 16) & 0xFF, a), g = unpremul((v >> 8) & 0xFF, a), b = unpremul(v & 0xFF, a);
        // The weights add up to 1000, so white stays 255; the 500 rounds to nearest.
        unsigned y = (r * 299 + g * 587 + b * 114 + 500) / 1000;
        // Blends the grey over white by alpha: black at alpha 128 gives (0 + 255 * 127 + 127) /
        // 255 = 127.
        out[i] = static_cast<std::uint8_t>((y * a + 255 * (255 - a) + 127) / 255);
    }
    return out;
}

std::shared_ptr<const CGImage> CGImage::croppedToRect(const CGRect& rect) const {
    // Rounding outwards first means partly covered pixels are included: x 0.5 with width 1 takes
    // columns 0 and 1. Clipping then keeps the row copies within the source.
    CGRect r = CGRectIntersection(CGRectIntegral(rect), CGRectMake(0, 0, CGFloat(width_), CGFloat(height_)));
    // Catches both a rectangle outside the image, which intersects to null, and one that only
    // touches its border.
    if (CGRectIsEmpty(r)) return nullptr;
    int x0 = static_cast<int>(r.origin.x), y0 = static_cast<int>(r.origin.y);
    int w = static_cast<int>(r.size.width), h = static_cast<int>(r.size.height);
    auto px = pixelbuffers::take(static_cast<std::size_t>(w) * h, false);
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels_.data() + static_cast<std::size_t>(y0 + y) * width_ + x0, w,
                    px.data() + static_cast<std::size_t>(y) * w);
    // The alpha flag is inherited, not recomputed, so a fully opaque part of a transparent image
    // still reports alpha.
    return std::make_shared<const CGImage>(w, h, std::move(px), hasAlpha_);
}

std::shared_ptr<const CGImage> CGImageCreateWithImageInRect(const std::shared_ptr<const CGImage>& image,
                                                            const CGRect& rect) {
    return image ? image->croppedToRect(rect) : nullptr;
}
