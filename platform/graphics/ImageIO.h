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

std::shared_ptr<const CGImage> decodePNG(const std::uint8_t* data, std::size_t size);
// exifOrientation receives the EXIF orientation (1 to 8; 1 when the file names none).
std::shared_ptr<const CGImage> decodeJPEG(const std::uint8_t* data, std::size_t size, int* exifOrientation);

struct Frame {
    std::shared_ptr<const CGImage> image;
    double delay = 0.1;  // seconds
};
// The composed frames of a GIF (only the first with firstFrameOnly); empty when the data is no GIF or the
// first frame is damaged. A damage after complete frames keeps those frames.
std::vector<Frame> decodeGIF(const std::uint8_t* data, std::size_t size, bool firstFrameOnly);

// PNG with alpha when the image has it (see PNGFile.h); compressionLevel 0 stores, 1 is the fastest that
// compresses, 2 to 12 compress harder. The default favours speed: card pictures and screens are encoded once per drawing.
std::optional<NSData> encodePNG(const CGImage& image, int compressionLevel = 1);
// quality 0 to 1; an EXIF orientation other than 1 is written into the file.
std::optional<NSData> encodeJPEG(const CGImage& image, double quality, int exifOrientation = 1);

}  // namespace ImageIO
