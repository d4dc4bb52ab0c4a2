#pragma once
// Camera frames for tests: a barcode symbol as a camera would see it, on a card lying on a grey table,
// turned a little; and a photo whose pixels tell where they came from.
#include <memory>
#include <string>

#include "graphics/CGGeometry.h"
#include "graphics/CGImage.h"

class UIImage;

namespace zdtest {

// The symbol, width points wide (its own proportions), on a white card turned by angle (radians) in the
// middle of a grey frame of that size, at scale 1.
std::shared_ptr<UIImage> photographedFrame(const std::shared_ptr<UIImage>& symbol, CGSize frameSize, CGFloat width,
                                           CGFloat angle, CGPoint offset = CGPointZero);

// A photo of scale 1 whose pixel (x, y) has red x % 256, green y % 256 and blue (x / 256) * 16 + (y / 256).
std::shared_ptr<UIImage> coordinatePhoto(int width, int height);

// A photo of scale 1 in square blocks of `block` pixels, each of one colour that tells where it lies.
std::shared_ptr<UIImage> blockPhoto(int width, int height, int block);
CGImage::RGBA blockPhotoColour(int x, int y, int block);

// Writes the image as a PNG file; false when it cannot.
bool writePNG(const std::shared_ptr<UIImage>& image, const std::string& path);

}  // namespace zdtest
