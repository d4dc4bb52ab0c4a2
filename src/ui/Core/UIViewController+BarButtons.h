#pragma once
// Bar buttons drawn as one picture: an icon and a text side by side (either may be absent), the text in the
// 17-point system font of the given colour, both centred on the taller of the two, 4 points apart when
// there is an icon. The text is measured as laid out and used unrounded. The picture is drawn at the
// screen's scale and becomes a plain bar button item without a target or action, which the caller attaches.
#include <memory>
#include <optional>
#include <string>

#include "graphics/UIColor.h"
#include "graphics/UIImage.h"

class UIBarButtonItem;

inline constexpr CGFloat BarButtonFontSize = 17;
inline constexpr CGFloat BarButtonImageTitleGap = 4;

std::shared_ptr<UIBarButtonItem> barButtonWithImage(const std::shared_ptr<UIImage>& image,
                                                    const std::optional<std::string>& title,
                                                    const std::shared_ptr<UIColor>& color = UIColor::whiteColor());
