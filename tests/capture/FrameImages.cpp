/*
 * Draws the test pictures and writes them to disk. photographedFrame paints through the current
 * image context, while coordinatePhoto and blockPhoto fill a packed RGB buffer, three bytes a
 * pixel, and wrap it in an image. blockPhoto takes its colours from blockPhotoColour, so a test
 * can work out the expected colour of a pixel without the picture.
 */
#include "FrameImages.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

namespace zdtest {

std::shared_ptr<UIImage> photographedFrame(const std::shared_ptr<UIImage>& symbol, CGSize frameSize, CGFloat width,
                                           CGFloat angle, CGPoint offset) {
    UIGraphicsBeginImageContextWithOptions(frameSize, true, 1);
    auto c = UIGraphicsGetCurrentContext();
    c->setFillColor(UIColor::colorWithWhite(0.45, 1)->CGColor());
    c->fillRect(CGRectMake(0, 0, frameSize.width, frameSize.height));
    // The origin moves to the card's centre before the turn, so the card and symbol, both drawn
    // around (0, 0), rotate about their own middle.
    c->translateCTM(frameSize.width / 2 + offset.x, frameSize.height / 2 + offset.y);
    c->rotateCTM(angle);
    CGSize s = symbol->size();
    // Keeps the symbol's proportions: a 100 x 50 symbol drawn 200 wide becomes 100 high.
    CGFloat height = width * s.height / s.width;
    c->setFillColor(UIColor::colorWithWhite(0.97, 1)->CGColor());
    // The card reaches 20 points beyond the symbol on each side, which leaves a light margin
    // around the bars.
    c->fillRect(CGRectMake(-width / 2 - 20, -height / 2 - 20, width + 40, height + 40));
    symbol->drawInRect(CGRectMake(-width / 2, -height / 2, width, height));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

std::shared_ptr<UIImage> coordinatePhoto(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x % 256);
            p[1] = static_cast<std::uint8_t>(y % 256);
            // Tells apart pixels whose red and green have wrapped: x = 300, y = 10 gives red 44,
            // green 10, blue 16.
            p[2] = static_cast<std::uint8_t>((x / 256) * 16 + (y / 256));
        }
    }
    return UIImage::imageWithCGImage(CGImage::createFromRGB(width, height, rgb.data(), static_cast<std::size_t>(width) * 3));
}

// With blocks of 40, pixel (180, 140) lies in block (4, 3) and gets red 148, green 159 and blue
// 230.
CGImage::RGBA blockPhotoColour(int x, int y, int block) {
    int bx = x / block, by = y / block;
    return {static_cast<std::uint8_t>((bx * 37) % 256), static_cast<std::uint8_t>((by * 53) % 256),
            static_cast<std::uint8_t>(((bx + by) % 2) * 200 + 30), 255};
}

std::shared_ptr<UIImage> blockPhoto(int width, int height, int block) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto c = blockPhotoColour(x, y, block);
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    return UIImage::imageWithCGImage(CGImage::createFromRGB(width, height, rgb.data(), static_cast<std::size_t>(width) * 3));
}

bool writePNG(const std::shared_ptr<UIImage>& image, const std::string& path) {
    auto data = UIImagePNGRepresentation(image);
    if (!data) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(data->data(), 1, data->size(), f) == data->size();
    // Closes the file even after a short write, and a failed close also counts as a failed write.
    return std::fclose(f) == 0 && written;
}

}  // namespace zdtest
