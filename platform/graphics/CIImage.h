#pragma once
// A small stand-in for the platform's image-processing types: an image as a bitmap placed in a plane whose
// y axis points up (origin at the bitmap's bottom left), which can be transformed and cropped, and a
// context that renders a region of it into a bitmap.
#include <memory>

#include "graphics/CGGeometry.h"
#include "graphics/CGImage.h"

class UIImage;

class CIImage {
public:
    static std::shared_ptr<CIImage> imageWithCGImage(std::shared_ptr<const CGImage> image);
    // The image's bitmap, without its orientation; null when it has none.
    static std::shared_ptr<CIImage> imageWithImage(const std::shared_ptr<UIImage>& image);

    // The area the image covers, in pixels of its plane.
    CGRect extent() const;
    std::shared_ptr<CIImage> imageByApplyingTransform(const CGAffineTransform& transform) const;
    // The image limited to rect; the extent becomes the overlap.
    std::shared_ptr<CIImage> imageByCroppingToRect(const CGRect& rect) const;

    const std::shared_ptr<const CGImage>& source() const { return source_; }
    const CGAffineTransform& transform() const { return transform_; }
    const CGRect& crop() const { return crop_; }

    CIImage(std::shared_ptr<const CGImage> source, CGAffineTransform transform, CGRect crop);

private:
    std::shared_ptr<const CGImage> source_;
    CGAffineTransform transform_;  // from the bitmap's y-up plane to this image's plane
    CGRect crop_;                  // in this image's plane; infinite when not cropped
};

class CIContext {
public:
    static std::shared_ptr<CIContext> context();
    // The region rect of the image as a bitmap (its top row is the region's maximum y); transparent where
    // the image does not cover. Null for an empty region.
    std::shared_ptr<const CGImage> createCGImage(const CIImage& image, const CGRect& rect) const;
};
