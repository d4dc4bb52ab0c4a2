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
    // to CGImage's limits). It bounds the decoder's work as well: a JPEG's scans × its own pixels and a GIF's
    // decoded frame pixels stop at kWorkPerPixel times it, and a JPEG's own buffers (a progressive file holds
    // every coefficient) at 2 bytes per pixel of it for each component, and a few MB.
    std::int64_t maxPixels = CGImage::kMaxPixels;
};
inline constexpr std::int64_t kWorkPerPixel = 16;
// The picture's own size in pixels, whatever size it was decoded at.
struct DecodeInfo {
    int width = 0;
    int height = 0;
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
