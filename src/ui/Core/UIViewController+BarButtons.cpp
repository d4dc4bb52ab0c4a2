/*
 * Measures the icon and the text, draws both into one off-screen bitmap and wraps that bitmap in a
 * bar button item. The same attributes serve measuring and drawing, so the text fits the rectangle
 * computed for it.
 */
#include "ui/Core/UIViewController+BarButtons.h"

#include <algorithm>

#include "graphics/NSAttributedString.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIBarButtonItem.h"

std::shared_ptr<UIBarButtonItem> barButtonWithImage(const std::shared_ptr<UIImage>& image,
                                                    const std::optional<std::string>& title,
                                                    const std::shared_ptr<UIColor>& color) {
    NSAttributes attributes{
        {std::string(NSForegroundColorAttributeName), Value(color)},
        {std::string(NSFontAttributeName), Value(UIFont::systemFontOfSize(BarButtonFontSize))},
    };
    CGSize imageSize = image ? image->size() : CGSizeZero;
    // A 20-point icon with a 30.5-point text gives a canvas 54.5 wide; without an icon the text
    // starts at 0.
    CGFloat gap = image ? BarButtonImageTitleGap : 0;
    CGSize textSize = title ? NSStringBoundingRectWithSize(*title, CGSizeMake(CGFLOAT_MAX_VALUE, CGFLOAT_MAX_VALUE),
                                                           NSStringDrawingUsesLineFragmentOrigin, attributes)
                                  .size
                            : CGSizeZero;
    CGSize canvas = CGSizeMake(imageSize.width + gap + textSize.width, std::max(imageSize.height, textSize.height));

    // Not opaque, so the bar shows through around the drawing; scale 0 stands for the screen's
    // scale.
    UIGraphicsBeginImageContextWithOptions(canvas, false, 0);
    // On a canvas 30 high, a 20-point icon starts at 15 - 10 = 5.
    if (image)
        image->drawInRect(CGRectMake(0, canvas.height / 2 - imageSize.height / 2, imageSize.width, imageSize.height));
    if (title)
        NSStringDrawInRect(*title,
                           CGRectMake(imageSize.width + gap, canvas.height / 2 - textSize.height / 2, textSize.width,
                                      textSize.height),
                           attributes);
    // The picture must be taken before the context ends.
    auto picture = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return std::make_shared<UIBarButtonItem>(picture, UIBarButtonItemStyle::Plain);
}
