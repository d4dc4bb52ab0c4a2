#include "auth/AuthImages.h"

#include "graphics/CGContext.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

std::shared_ptr<UIImage> plainImage(const std::shared_ptr<UIColor>& color, CGSize size) {
    UIGraphicsBeginImageContextWithOptions(size, false, 0);
    if (auto context = UIGraphicsGetCurrentContext(); context && color) {
        context->setFillColor(color->CGColor());
        context->fillRect(CGRectMake(0, 0, size.width, size.height));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}
