// The picture decoders (PNG whole and reduced, JPEG with its scaling, GIF), within limits for a use: any bytes
// decode to a picture no larger than the one they declare, within the pixel budget, or to none. A PNG or GIF
// past the budget is refused whole; a JPEG is decoded when its reduction is within it. Reduced, a picture holds
// at most four times the pixels it is shown on (a JPEG at least its eighth).
#include "FuzzSupport.h"
#include "graphics/ImageIO.h"
#include "graphics/UIImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // The first byte chooses the limits: the pixels shown on (none: the picture's own size) and the budget.
    const std::uint8_t choice = input.byte();
    static const int fits[] = {0, 1, 16, 100};
    ImageIO::DecodeLimits limits;
    limits.fitWidth = fits[choice & 3];
    limits.fitHeight = fits[(choice >> 2) & 3];
    limits.maxPixels = (choice & 16) ? 4096 * 4096 : 1024 * 1024;
    const auto bytes = input.restBytes();
    ImageIO::DecodeInfo info;
    auto image = UIImage::imageWithData(NSData(bytes.begin(), bytes.end()), 1, limits, &info);
    if (!image) return 0;
    const auto& bitmap = image->CGImage();
    if (!bitmap) fuzz::violated("a decoded picture has a bitmap");
    const bool jpeg = ImageIO::sniff(bytes.data(), bytes.size()) == ImageIO::Format::JPEG;
    const std::int64_t decoded = std::int64_t(bitmap->width()) * bitmap->height();
    if (decoded > limits.maxPixels) fuzz::violated("a picture is never decoded past the budget");
    if (!jpeg && std::int64_t(info.width) * info.height > limits.maxPixels)
        fuzz::violated("a PNG or GIF past the budget is refused");
    if (bitmap->width() > info.width || bitmap->height() > info.height)
        fuzz::violated("a picture is never decoded larger than it is");
    const bool reduced = bitmap->width() < info.width || bitmap->height() < info.height;
    const bool atAnEighth = jpeg && bitmap->width() == (info.width + 7) / 8;
    if (reduced && !atAnEighth && decoded > 4 * std::int64_t(limits.fitWidth) * limits.fitHeight)
        fuzz::violated("a reduced picture holds at most four times the pixels it is shown on");
    if (limits.fitWidth == 0 || limits.fitHeight == 0) {
        if (bitmap->width() != info.width || bitmap->height() != info.height)
            fuzz::violated("without a fit a picture is decoded whole");
    }
    return 0;
}
