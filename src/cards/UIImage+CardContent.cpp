#include "cards/UIImage+CardContent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/CGContext.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIGraphics.h"
#include "ui/Categories/UIImage+Operations.h"
#include "ui/Core/UIImageView+Loading.h"
#include "util/NSURL+Resource.h"
#include "util/ResourceDiskCache.h"

namespace {

NSError coreImageError(long code, const char* description) {
    return NSError(std::string(CoreImageErrorDomain), code, description);
}

// Opens an image context and closes it on every way out, failures included.
class ImageContextScope {
public:
    ImageContextScope(CGSize size, CGFloat scale) { UIGraphicsBeginImageContextWithOptions(size, false, scale); }
    ~ImageContextScope() { UIGraphicsEndImageContext(); }
    ImageContextScope(const ImageContextScope&) = delete;
    ImageContextScope& operator=(const ImageContextScope&) = delete;
};

// The rectangle with each corner a quarter ellipse of radii rx and ry, built as four tangent arcs of radius 1
// in a space scaled by the radii. The path stays in the context's unscaled coordinates.
void addRoundedRect(const CGContextRef& c, const CGRect& rect, CGSize radii) {
    if (radii.width == 0 || radii.height == 0) {
        CGContextAddRect(c, rect);
        return;
    }
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, rect.origin.x, rect.origin.y);
    CGContextScaleCTM(c, radii.width, radii.height);
    const CGFloat fw = rect.size.width / radii.width, fh = rect.size.height / radii.height;
    CGContextMoveToPoint(c, fw, fh / 2);
    CGContextAddArcToPoint(c, fw, fh, fw / 2, fh, 1);
    CGContextAddArcToPoint(c, 0, fh, 0, fh / 2, 1);
    CGContextAddArcToPoint(c, 0, 0, fw / 2, 0, 1);
    CGContextAddArcToPoint(c, fw, 0, fw, fh / 2, 1);
    CGContextClosePath(c);
    CGContextRestoreGState(c);
}

void addRoundedRect(const CGContextRef& c, const CGRect& rect, CGFloat radius) {
    addRoundedRect(c, rect, CGSizeMake(radius, radius));
}

// Insets larger than the card leave a content rectangle without area; a picture placed in it is not drawn
// (drawing would otherwise mirror it into a rectangle of negative size).
bool hasArea(const CGRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

bool isKnownContentMode(long mode) { return mode == 0 || mode == 1 || mode == 2 || mode == 5; }

// Callers pass only the known modes; another one is a programming error that stops development builds.
void reportInvalidContentMode(long mode) {
    ZDLogError("Invalid content mode {}", mode);
#ifndef NDEBUG
    std::fputs("Invalid content mode\n", stderr);
    std::abort();
#endif
}

void drawPicture(const CardContent& content, std::shared_ptr<UIImage> picture, const CGRect& contentRect) {
    if (auto angle = CardPicture::turn(content.rotation(), picture->size(), content.size())) {
        picture = rotated(picture, *angle);
        if (!picture) return;
    }
    if (!isKnownContentMode(content.contentMode())) reportInvalidContentMode(content.contentMode());
    CGRect place = CardPicture::placement(content.contentMode(), picture->size(), contentRect);
    if (hasArea(place)) picture->drawInRect(place);
}

void drawTitle(const std::string& title, const NSAttributes& attributes, const CGRect& contentRect) {
    CGSize measured =
        NSStringBoundingRectWithSize(title, contentRect.size, NSStringDrawingUsesLineFragmentOrigin, attributes).size;
    CGRect place = CGRectMake(contentRect.origin.x + contentRect.size.width / 2 - measured.width / 2,
                              contentRect.origin.y + contentRect.size.height / 2 - measured.height / 2,
                              measured.width, measured.height);
    NSStringDrawInRect(title, place, attributes);
}

}  // namespace

namespace CardPicture {

std::optional<CGFloat> turn(const std::optional<CGFloat>& rotation, CGSize pictureSize, CGSize cardSize) {
    if (rotation) return *rotation != 0 ? rotation : std::nullopt;
    const bool pictureLandscape = pictureSize.width > pictureSize.height;
    const bool picturePortrait = pictureSize.height > pictureSize.width;
    const bool cardLandscape = cardSize.width > cardSize.height;
    const bool cardPortrait = cardSize.height > cardSize.width;
    if ((pictureLandscape && cardPortrait) || (picturePortrait && cardLandscape))
        return static_cast<CGFloat>(-M_PI_2);
    return std::nullopt;
}

CGRect placement(long contentMode, CGSize pictureSize, const CGRect& contentRect) {
    const CGFloat pw = pictureSize.width, ph = pictureSize.height;
    const CGFloat rw = contentRect.size.width, rh = contentRect.size.height;
    const CGFloat midX = contentRect.origin.x + rw / 2, midY = contentRect.origin.y + rh / 2;
    switch (contentMode) {
        case 0:  // scale to fill
            return contentRect;
        case 1: {  // aspect fit
            const CGFloat s = std::max(pw / rw, ph / rh);
            const CGFloat w = pw / s, h = ph / s;
            return CGRectMake(midX - w / 2, midY - h / 2, w, h);
        }
        case 2: {  // aspect fill
            const CGFloat s = std::min(pw / rw, ph / rh);
            const CGFloat w = pw / s, h = ph / s;
            return CGRectMake(midX - w / 2, midY - h / 2, w, h);
        }
        case 5: {  // top: aspect fill against the top edge
            const CGFloat s = std::min(pw / rw, ph / rh);
            const CGFloat w = pw / s, h = ph / s;
            return CGRectMake(midX - w / 2, contentRect.origin.y, w, h);
        }
        default:
            return CGRectZero;
    }
}

}  // namespace CardPicture

std::shared_ptr<UIImage> UIImageWithCardContent(const CardContent& content) {
    const std::string path = content.cachedPath();
    if (auto cached = UIImage::imageWithContentsOfFile(path)) {
        ResourceDiskCache::shared().noteUse(path);
        if (auto copy = UIImageWithImage(*cached)) return copy;
    }

    const CGSize size = content.size();
    ImageContextScope scope(size, 0);
    auto c = UIGraphicsGetCurrentContext();
    if (!c) throw NSErrorException(coreImageError(CoreImageErrorNoDrawingContext, "Unable to create drawing context"));

    const CGFloat bw = content.borderWidth();
    const CGRect bounds = CGRectMake(0, 0, size.width, size.height);
    const CGRect borderRect = CGRectMake(bw, bw, size.width - 2 * bw, size.height - 2 * bw);
    const CGRect contentRect = UIEdgeInsetsInsetRect(borderRect, content.contentInsets());

    CGContextSaveGState(c);
    addRoundedRect(c, borderRect, content.cornerRadius());
    CGContextClip(c);
    if (const auto& background = content.backgroundColor()) {
        CGContextSetFillColorWithColor(c, background->CGColor());
        CGContextFillRect(c, bounds);
    }
    // A resource that cannot be read fails the render (the scope closes the context); data that is no image
    // only leaves the picture out.
    // The picture may be turned a quarter: it is decoded to cover the card's longer side both ways.
    const CGFloat side = std::max(size.width, size.height);
    auto picture = content.image() ? content.image() : UIImageWithResourceString(content.imageName(), CGSizeMake(side, side));
    if (picture) drawPicture(content, std::move(picture), contentRect);
    if (const auto& title = content.title()) {
        drawTitle(*title, content.titleAttributes().value_or(NSAttributes{}), contentRect);
    }
    CGContextRestoreGState(c);

    if (const auto& borderColor = content.borderColor()) {
        addRoundedRect(c, borderRect, content.cornerRadius());
        CGContextSetStrokeColorWithColor(c, borderColor->CGColor());
        CGContextSetLineWidth(c, bw);
        CGContextDrawPath(c, kCGPathStroke);
    }

    auto image = UIGraphicsGetImageFromCurrentImageContext();
    if (!image) throw NSErrorException(coreImageError(CoreImageErrorNoImage, "Unable to generate image"));
    if (auto png = UIImagePNGRepresentation(image)) {
        NSError error;
        // A cache file need not survive a crash (one that does not decode is drawn again), so the write does
        // not wait for the disk; the rename still shows readers no file or a whole one. A failed write only
        // costs the next request a new drawing.
        if (!ResourceDiskCache::shared().write(path, *png, &error))
            ZDLogInfo("card image not cached: {}", error.localizedDescription());
    }
    auto result = UIImageWithImage(*image);
    if (!result) throw NSErrorException(coreImageError(CoreImageErrorNoImage, "Unable to generate image"));
    return result;
}

std::shared_ptr<UIImage> UIImageWithBackgroundColor(const UIColor& color, CGSize size) {
    ImageContextScope scope(size, 0);
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return nullptr;
    CGContextSetFillColorWithColor(c, color.CGColor());
    CGContextFillRect(c, CGRectMake(0, 0, size.width, size.height));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    return image ? UIImageWithImage(*image) : nullptr;
}

std::shared_ptr<UIImage> UIImageWithImage(const UIImage& image) {
    if (!image.CGImage()) return nullptr;
    return UIImage::imageWithCGImage(image.CGImage(), image.scale(), image.imageOrientation());
}

std::shared_ptr<UIImage> UIImageWithResourceString(const std::string& resourceString, CGSize shownPoints) {
    NSError error;
    auto data = dataWithResourceString(resourceString, &error);
    if (!data) throw NSErrorException(error);
    return UIImage::imageWithData(*data, 1, pictureDecodeLimits(shownPoints));
}

std::shared_ptr<UIImage> imageWithSubstrateSize(const UIImage& image, CGSize size,
                                                const std::shared_ptr<UIColor>& backgroundColor) {
    ImageContextScope scope(size, 0);
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return nullptr;
    const auto fill = backgroundColor ? backgroundColor : UIColor::colorWithWhite(0, 0.25f);
    CGContextSetFillColorWithColor(c, fill->CGColor());
    CGContextFillEllipseInRect(c, CGRectMake(0, 0, size.width, size.height));
    const CGSize own = image.size();
    image.drawInRect(CGRectMake(size.width / 2 - own.width / 2, size.height / 2 - own.height / 2, own.width, own.height));
    return UIGraphicsGetImageFromCurrentImageContext();
}

UIEdgeInsets operator+(const UIEdgeInsets& insets, CGFloat value) {
    return UIEdgeInsetsMake(insets.top + value, insets.left + value, insets.bottom + value, insets.right + value);
}
