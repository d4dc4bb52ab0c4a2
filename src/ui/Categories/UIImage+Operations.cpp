/*
 * Redraws images into offscreen contexts, scaled or turned. The limit form of the resize works out
 * a proportional size and leaves the drawing to the size form. Each context begun is ended before
 * its function returns, since contexts form a stack.
 */
#include "ui/Categories/UIImage+Operations.h"

#include <cmath>

#include "graphics/UIGraphics.h"

std::shared_ptr<UIImage> resized(const std::shared_ptr<UIImage>& image, CGSize targetSize) {
    if (!image) return nullptr;
    const CGSize s = image->size();
    // Written as a negated test so that NaN sizes are refused as well.
    if (!(s.width > 0 && s.height > 0 && targetSize.width > 0 && targetSize.height > 0)) return nullptr;
    CGFloat rw = targetSize.width / s.width, rh = targetSize.height / s.height;
    // The smaller ratio wins: 400 × 200 into 100 × 100 has ratios 0.25 and 0.5 and becomes 100 ×
    // 50.
    CGSize size = rw > rh ? CGSize{s.width * rh, s.height * rh} : CGSize{s.width * rw, s.height * rw};
    UIGraphicsBeginImageContextWithOptions(size, false, image->scale());
    image->drawInRect(CGRectMake(0, 0, size.width, size.height));
    auto out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return out;
}

std::shared_ptr<UIImage> resized(const std::shared_ptr<UIImage>& image, CGFloat targetLimit) {
    if (!image) return nullptr;
    const CGSize s = image->size();
    CGFloat longer = std::max(s.width, s.height);
    if (longer >= targetLimit) {
        // A limit of zero or less gives a target without area, and so null.
        CGFloat ratio = targetLimit / longer;
        return resized(image, CGSize{s.width * ratio, s.height * ratio});
    }
    return image;
}

std::shared_ptr<UIImage> rotated(const std::shared_ptr<UIImage>& image, CGFloat angle) {
    if (!image) return nullptr;
    const CGSize s = image->size();
    if (!(s.width > 0 && s.height > 0)) return nullptr;
    // The frame a w × h view reports under the turn, in CGFloat and unrounded.
    CGFloat c = std::cos(angle), sn = std::sin(angle);
    // A quarter turn of 100 × 50 needs a box of 50 × 100; angles between need room for both sides'
    // projections.
    CGSize box{std::fabs(s.width * c) + std::fabs(s.height * sn), std::fabs(s.width * sn) + std::fabs(s.height * c)};
    UIGraphicsBeginImageContextWithOptions(box, false, 1);
    auto ctx = UIGraphicsGetCurrentContext();
    // With the origin at the centre the turn keeps the picture centred. Drawing meets these
    // transforms in reverse: flip, turn, then move.
    CGContextTranslateCTM(ctx, box.width / 2, box.height / 2);
    CGContextRotateCTM(ctx, angle);
    CGContextScaleCTM(ctx, 1, -1);
    // The bitmap drawn the platform's way lands upside down; the flip above sets it upright.
    CGContextDrawImage(ctx, CGRectMake(-s.width / 2, -s.height / 2, s.width, s.height), image->CGImage());
    auto out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return out;
}
