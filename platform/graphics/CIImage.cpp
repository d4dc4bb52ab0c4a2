/*
 * Describes an image as a shared bitmap, a transform and a crop, and touches no pixels until a
 * context renders it. Transforming or cropping returns a new image over the same bitmap and leaves
 * the old one unchanged. Rendering then does all the work in one cairo fill, turning the bitmap's
 * downward rows into the upward plane and back again for the output.
 */
#include "graphics/CIImage.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "graphics/GraphicsInternal.h"
#include "graphics/UIImage.h"

namespace {
// Stands for "not cropped". It is finite, so intersections need no special case.
const CGRect kInfinite = CGRectMake(-1e9f, -1e9f, 2e9f, 2e9f);
}

CIImage::CIImage(std::shared_ptr<const CGImage> source, CGAffineTransform transform, CGRect crop)
    : source_(std::move(source)), transform_(transform), crop_(crop) {}

std::shared_ptr<CIImage> CIImage::imageWithCGImage(std::shared_ptr<const CGImage> image) {
    // extent and createCGImage use the source without checking it, so a missing bitmap is turned
    // away here.
    if (!image) return nullptr;
    return std::make_shared<CIImage>(std::move(image), CGAffineTransformIdentity, kInfinite);
}

std::shared_ptr<CIImage> CIImage::imageWithImage(const std::shared_ptr<UIImage>& image) {
    return image ? imageWithCGImage(image->CGImage()) : nullptr;
}

CGRect CIImage::extent() const {
    CGRect base = CGRectMake(0, 0, static_cast<CGFloat>(source_->width()), static_cast<CGFloat>(source_->height()));
    return CGRectIntersection(CGRectApplyAffineTransform(base, transform_), crop_);
}

std::shared_ptr<CIImage> CIImage::imageByApplyingTransform(const CGAffineTransform& t) const {
    // The uncropped marker is recognised by exact equality; scaled or moved like a real crop, it
    // would become an ordinary limit.
    CGRect crop = crop_ == kInfinite ? kInfinite : CGRectApplyAffineTransform(crop_, t);
    // The existing transform applies first, then t: an image moved by 5 and then scaled by 2 has
    // its left edge at 10.
    return std::make_shared<CIImage>(source_, CGAffineTransformConcat(transform_, t), crop);
}

std::shared_ptr<CIImage> CIImage::imageByCroppingToRect(const CGRect& rect) const {
    CGRect crop = CGRectIntersection(crop_, CGRectStandardize(rect));
    // A null rectangle has infinite coordinates; an empty one keeps later transforms finite and
    // still draws nothing.
    if (CGRectIsNull(crop)) crop = CGRectZero;
    return std::make_shared<CIImage>(source_, transform_, crop);
}

std::shared_ptr<CIContext> CIContext::context() { return std::make_shared<CIContext>(); }

std::shared_ptr<const CGImage> CIContext::createCGImage(const CIImage& image, const CGRect& rect0) const {
    CGRect rect = CGRectStandardize(rect0);
    if (CGRectIsNull(rect)) return nullptr;
    int w = static_cast<int>(std::lround(rect.size.width)), h = static_cast<int>(std::lround(rect.size.height));
    if (!CGImage::dimensionsAllowed(w, h)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // The output's pixel (x, y) shows the plane's point (rect.x + x, rect.maxY - y).
    cairo_matrix_t planeToOut;
    // For a region at (5,10) of size 20 by 30, the plane's (5,40) becomes output (0,0) and (5,10)
    // becomes (0,30).
    cairo_matrix_init(&planeToOut, 1, 0, 0, -1, -rect.origin.x, double(rect.origin.y) + rect.size.height);
    CGRect crop = image.crop();
    CGRect clip = CGRectIntersection(crop, rect);
    if (!CGRectIsEmpty(clip)) {
        cairo_save(cr);
        cairo_set_matrix(cr, &planeToOut);
        cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
        // The crop belongs to the image's plane, so it is set before the bitmap's matrix is added.
        // Cairo keeps the clip in device space, and later matrix changes do not move it.
        cairo_clip(cr);
        // Bitmap pixel (u, v) sits at (u, H - v) of the source plane, then the image's transform applies.
        const CGAffineTransform& t = image.transform();
        cairo_matrix_t bitmapToPlane, imageT, full;
        cairo_matrix_init(&bitmapToPlane, 1, 0, 0, -1, 0, image.source()->height());
        cairo_matrix_init(&imageT, t.a, t.b, t.c, t.d, t.tx, t.ty);
        // Cairo applies the first operand first: bitmap to source plane, then the image's
        // transform. cairo_transform puts the result ahead of planeToOut.
        cairo_matrix_multiply(&full, &bitmapToPlane, &imageT);
        cairo_transform(cr, &full);
        cairo_surface_t* src = zdSurfaceForImage(*image.source());
        cairo_pattern_t* p = cairo_pattern_create_for_surface(src);
        cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, 0, 0, image.source()->width(), image.source()->height());
        cairo_fill(cr);
        // These release just the local references; the context holds the pattern, and through it
        // the surface, until the restore.
        cairo_pattern_destroy(p);
        cairo_surface_destroy(src);
        cairo_restore(cr);
    }
    // Pending drawing must be finished before the pixels are read directly.
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Cairo's rows may be padded, so they are copied one at a time into the tightly packed buffer.
    for (int y = 0; y < h; ++y) std::memcpy(px.data() + std::size_t(y) * w, data + std::size_t(y) * stride, std::size_t(w) * 4);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return CGImage::create(w, h, std::move(px), true);
}
