#pragma once
// Decoding and encoding of image files: PNG (PNGFile.h: libdeflate, and libpng for what its plain reader
// leaves), JPEG (libjpeg-turbo) and GIF with its frames (giflib). Bad, truncated or oversized data gives no
// image; errors never escape as crashes or exceptions.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Value.h"
#include "graphics/CGImage.h"

namespace ImageIO {

enum class Format { Unknown, PNG, JPEG, GIF };
Format sniff(const std::uint8_t* data, std::size_t size);

// The work a decode may do, for each pixel of the picture (its own size, however it is decoded), for each byte of
// its file (a picture may carry megabytes of profiles and text it skips) and for what any picture costs besides.
inline constexpr std::int64_t kWorkPerPixel = 16;
inline constexpr std::int64_t kWorkPerByte = 2;
inline constexpr std::int64_t kFixedWork = std::int64_t(1) << 20;

// What a picture may be decoded into, for its use.
struct DecodeLimits {
    // The pixels it is shown on; 0 by 0 for its own size. A picture larger than this in both directions is
    // decoded reduced to the smallest size that still covers it: a JPEG by eighths (libjpeg's scaling), a PNG or
    // a GIF by a whole step (each pixel the average of its square). Either way the result has at most four times
    // the pixels shown on: a picture much thinner or wider than its view is reduced further (down to an eighth
    // for a JPEG), covering the view in its longer direction only. Only the reduced bitmap and a few rows are held
    // then (an interlaced PNG or GIF frame, whose rows come in passes: the sums of its squares, four words each).
    int fitWidth = 0;
    int fitHeight = 0;
    // The most pixels a picture may be decoded into: a larger one is refused as soon as its header is read,
    // before anything is allocated for it. For a PNG or a GIF that is the picture itself, whose every pixel is
    // decoded; a JPEG, which libjpeg reduces while it decodes, may be larger when its reduction is within it (up
    // to CGImage's limits). A JPEG's own buffers (a progressive file holds every coefficient) are bounded by it
    // too, at 2 bytes per pixel of it for each component, and a few MB; and an animation's frames, whose pixels
    // stop at kWorkPerPixel times it.
    std::int64_t maxPixels = CGImage::kMaxPixels;
    // The work a decode may do: workPerPixel for each pixel of the picture (for a JPEG each sample of each of its
    // components, at the component's resolution), workPerByte for each byte of its file and fixedWork besides,
    // counted where each library calls back, whatever the shape of the file, each unit about what a pixel's
    // decoding costs. libpng's read function counts the bytes it is handed (the plain reader the bytes up to the
    // last image data), libjpeg's progress monitor each scan's blocks at the coefficients of its band and a block's
    // handling, a scan's setting up and the pixels given out, giflib's input function the bytes it is handed and
    // each frame its pixels (an animation's next frame brings its share of the budget; its codes, decoded by
    // GifLZW, cost each about a pixel, a clear code too). Past it the decode stops, refused. A GIF frame is also
    // refused before it is decompressed when its compressed data is longer than its pixels can need
    // (kGifBytesPerPixel a pixel and kGifFrameSlack). Arithmetic-coded JPEGs, and a JPEG scan that refines nothing,
    // are refused too.
    std::int64_t workPerPixel = kWorkPerPixel;
    std::int64_t workPerByte = kWorkPerByte;
    std::int64_t fixedWork = kFixedWork;
};
// A GIF frame's codes take 12 bits a pixel at most, and the least compressing writers add a clear code every
// 254 codes: no frame's data needs more than this.
inline constexpr std::int64_t kGifBytesPerPixel = 2;
inline constexpr std::int64_t kGifFrameSlack = 4096;

// The picture's own size in pixels, whatever size it was decoded at.
struct DecodeInfo {
    int width = 0;
    int height = 0;
    // No picture because one of the limits refused it (its size, its memory or its work), rather than because
    // the data is damaged or no picture: the same bytes will be refused again.
    bool refused = false;
};

std::shared_ptr<const CGImage> decodePNG(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits = {},
                                         DecodeInfo* info = nullptr);
// exifOrientation receives the EXIF orientation (1 to 8; 1 when the file names none), from the first APP1 segment
// of EXIF data; every other segment is skipped unread.
std::shared_ptr<const CGImage> decodeJPEG(const std::uint8_t* data, std::size_t size, int* exifOrientation,
                                          const DecodeLimits& limits = {}, DecodeInfo* info = nullptr);

struct Frame {
    std::shared_ptr<const CGImage> image;
    double delay = 0.1;  // seconds
};
// The composed frames of a GIF (only the first with firstFrameOnly); empty when the data is no GIF or the
// first frame is damaged. A damage after complete frames keeps those frames, and so does a GIF whose frames
// pass the limits' work.
std::vector<Frame> decodeGIF(const std::uint8_t* data, std::size_t size, bool firstFrameOnly,
                             const DecodeLimits& limits = {}, DecodeInfo* info = nullptr);

// PNG with alpha when the image has it (see PNGFile.h); compressionLevel 0 stores, 1 is the fastest that
// compresses, 2 to 12 compress harder. The default favours speed: card pictures and screens are encoded once per drawing.
std::optional<NSData> encodePNG(const CGImage& image, int compressionLevel = 1);
// quality 0 to 1; an EXIF orientation other than 1 is written into the file.
std::optional<NSData> encodeJPEG(const CGImage& image, double quality, int exifOrientation = 1);

}  // namespace ImageIO
