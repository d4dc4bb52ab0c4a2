#pragma once
// Small images the sign-in screens draw for themselves.
#include <memory>

#include "graphics/CGGeometry.h"

class UIColor;
class UIImage;

// An image of that size at the screen's scale, not opaque, filled with the colour.
std::shared_ptr<UIImage> plainImage(const std::shared_ptr<UIColor>& color, CGSize size);
// A check box of that side at the screen's scale: a rounded square outlined in the colour on white, and
// when checked filled with the colour and crossed by a white check mark, so both states read at a glance.
std::shared_ptr<UIImage> checkBoxImage(const std::shared_ptr<UIColor>& color, CGFloat side, bool checked);
