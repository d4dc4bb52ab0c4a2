#pragma once
// Image operations: a proportional resize into a size or within a limit on the longer side, and a turn by
// an angle. Each draws into an offscreen context that keeps transparency and answers a new image; the
// source image is never changed.
#include <memory>

#include "graphics/CGGeometry.h"
#include "graphics/UIImage.h"

// Scaled by the smaller of the two ratios so that it fits inside targetSize with its aspect ratio kept; the
// result has the fitted size (not rounded) and the source's scale. Null for an image or a target without
// area.
std::shared_ptr<UIImage> resized(const std::shared_ptr<UIImage>& image, CGSize targetSize);
// When the longer side is at least targetLimit, the image redrawn with that side equal to it; otherwise the
// very same image object.
std::shared_ptr<UIImage> resized(const std::shared_ptr<UIImage>& image, CGFloat targetLimit);
// The bitmap turned by angle radians (clockwise on screen for a positive angle) in a canvas of the turned
// bounding box at scale 1; the corners outside the picture are transparent. The orientation flag is not
// applied. Null for an image without area.
std::shared_ptr<UIImage> rotated(const std::shared_ptr<UIImage>& image, CGFloat angle);
