/*
 * Draws a flat colour image and a check box into temporary bitmap contexts. Both functions open a
 * context, draw if there is a colour, take the image and close the context. Opening and closing
 * must stay paired on every path, because the contexts form a stack and a leftover one would catch
 * later drawing. A null colour skips only the drawing, so the image is then left empty.
 */
#include "auth/AuthImages.h"

#include <algorithm>

#include "graphics/CGContext.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

std::shared_ptr<UIImage> plainImage(const std::shared_ptr<UIColor>& color, CGSize size) {
    // A scale of 0 selects the main screen's scale, and false keeps the alpha channel, so
    // translucent colours stay translucent.
    UIGraphicsBeginImageContextWithOptions(size, false, 0);
    if (auto context = UIGraphicsGetCurrentContext(); context && color) {
        context->setFillColor(color->CGColor());
        context->fillRect(CGRectMake(0, 0, size.width, size.height));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

std::shared_ptr<UIImage> checkBoxImage(const std::shared_ptr<UIColor>& color, CGFloat side, bool checked) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), false, 0);
    if (auto context = UIGraphicsGetCurrentContext(); context && color) {
        // For a side of 24 the line is 2 and the radius 4. Below a side of 18 the minimum of 1.5
        // applies.
        const CGFloat line = std::max<CGFloat>(1.5, side / 12);
        const CGFloat radius = side / 6;
        // The outline's middle lies half a line inside the image, so the whole line shows.
        const CGRect box = CGRectInset(CGRectMake(0, 0, side, side), line / 2, line / 2);
        // Filling or stroking consumes the current path, so the outline is built anew for each of
        // the two.
        auto roundedBox = [&] {
            const CGFloat left = CGRectGetMinX(box), top = CGRectGetMinY(box);
            const CGFloat right = CGRectGetMaxX(box), bottom = CGRectGetMaxY(box);
            context->beginPath();
            context->moveToPoint(left + radius, top);
            // Each arc call also draws the straight edge leading to its corner. Starting one
            // radius right of the top left corner lets the last arc end where the path began.
            context->addArcToPoint(right, top, right, bottom, radius);
            context->addArcToPoint(right, bottom, left, bottom, radius);
            context->addArcToPoint(left, bottom, left, top, radius);
            context->addArcToPoint(left, top, right, top, radius);
            context->closePath();
        };
        roundedBox();
        context->setFillColor(checked ? color->CGColor() : UIColor::whiteColor()->CGColor());
        context->fillPath();
        roundedBox();
        context->setStrokeColor(color->CGColor());
        context->setLineWidth(line);
        context->strokePath();
        if (checked) {
            context->beginPath();
            // The mark scales with the side: for 24 it runs from (6, 12.48) down to (10.32, 16.8)
            // and up to (18.24, 7.68), y growing downwards.
            context->moveToPoint(side * 0.25, side * 0.52);
            context->addLineToPoint(side * 0.43, side * 0.70);
            context->addLineToPoint(side * 0.76, side * 0.32);
            context->setStrokeColor(UIColor::whiteColor()->CGColor());
            context->setLineWidth(line * 1.3);
            context->setLineCap(kCGLineCapRound);
            context->setLineJoin(kCGLineJoinRound);
            context->strokePath();
        }
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}
