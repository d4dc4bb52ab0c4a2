#pragma once
// Small images the sign-in screens draw for themselves.
#include <memory>

#include "graphics/CGGeometry.h"

class UIColor;
class UIImage;

// An image of that size at the screen's scale, not opaque, filled with the colour.
std::shared_ptr<UIImage> plainImage(const std::shared_ptr<UIColor>& color, CGSize size);
