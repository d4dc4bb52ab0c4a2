#pragma once
// CGContext: a drawing context on a bitmap (cairo underneath). Coordinates are in points with the origin
// at the top left and y pointing down, as in the platform's image contexts; the pixel scale is applied
// beneath the user transform. Paths are built in the current transform (as the platform does), then filled,
// stroked or made the clip, which ends them. Free functions with the platform's names stand beside the
// methods and accept a null context.
#include <memory>
#include <vector>

#include "graphics/CGGeometry.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"

struct _cairo;
class CGPath;
enum class UIImageOrientation;

enum CGPathDrawingMode { kCGPathFill, kCGPathEOFill, kCGPathStroke, kCGPathFillStroke, kCGPathEOFillStroke };
enum CGLineCap { kCGLineCapButt, kCGLineCapRound, kCGLineCapSquare };
enum CGLineJoin { kCGLineJoinMiter, kCGLineJoinRound, kCGLineJoinBevel };

class CGContext {
public:
    // An offscreen bitmap of size points at scale pixels per point (each side rounded up to whole pixels).
    // Null for an empty, negative, non-finite or oversized size or a scale that is not positive.
    static std::shared_ptr<CGContext> createImageContext(CGSize size, bool opaque, CGFloat scale);
    // A context that draws into pixels the caller owns and keeps alive while the context lives (a window's
    // frame buffer): width × height 32-bit pixels, native-endian 0xAARRGGBB with alpha premultiplied (or
    // ignored when opaque), rows stride bytes apart; the size in points is the pixel size over scale. Null
    // for no pixels, an empty size, a stride too short for a row or one not a multiple of 4, or a scale
    // that is not positive.
    static std::shared_ptr<CGContext> createForPixels(void* pixels, int width, int height, int stride, bool opaque,
                                                      CGFloat scale);
    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    CGSize size() const { return size_; }
    CGFloat scale() const { return scale_; }
    bool isOpaque() const { return opaque_; }
    int pixelWidth() const;
    int pixelHeight() const;
    // A copy of what has been drawn so far.
    std::shared_ptr<const CGImage> makeImage() const;
    // What has been drawn, for a caller done with the context: when nothing else holds the context and the
    // bitmap is its own, the image takes the bitmap itself (no second screen-sized buffer, no copy); else a
    // copy, as makeImage() makes. The context is released either way.
    static std::shared_ptr<const CGImage> takeImage(std::shared_ptr<CGContext> context);

    void saveGState();
    void restoreGState();

    void translateCTM(CGFloat tx, CGFloat ty);
    void scaleCTM(CGFloat sx, CGFloat sy);
    void rotateCTM(CGFloat angle);
    void concatCTM(const CGAffineTransform& t);
    // From user space to points of the context (the pixel scale not included).
    CGAffineTransform getCTM() const;

    void beginPath();
    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    // The tangent arc of the platform: a line from the current point to the first tangent point, then the
    // arc of radius r touching the lines current point → (x1, y1) and (x1, y1) → (x2, y2).
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    // clockwise in the Core Graphics sense (true sweeps towards smaller angles).
    void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    void addCurveToPoint(CGFloat c1x, CGFloat c1y, CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cx, CGFloat cy, CGFloat x, CGFloat y);
    void addRect(const CGRect& rect);
    void addEllipseInRect(const CGRect& rect);
    void addPath(const CGPath& path);
    void closePath();
    bool isPathEmpty() const;
    CGPoint getPathCurrentPoint() const;
    CGRect getPathBoundingBox() const;

    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(CGPathDrawingMode mode);
    // These leave the current path alone.
    void fillRect(const CGRect& rect);
    void strokeRect(const CGRect& rect);
    void clearRect(const CGRect& rect);
    void fillEllipseInRect(const CGRect& rect);
    void strokeEllipseInRect(const CGRect& rect);

    void clip();
    void eoClip();
    void clipToRect(const CGRect& rect);
    CGRect getClipBoundingBox() const;

    void setFillColor(const CGColor& color);
    void setStrokeColor(const CGColor& color);
    void setLineWidth(CGFloat width);
    void setLineCap(CGLineCap cap);
    void setLineJoin(CGLineJoin join);
    void setMiterLimit(CGFloat limit);
    void setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths);
    // An opacity applied to everything drawn after it.
    void setAlpha(CGFloat alpha);
    CGFloat alpha() const;
    void setShouldAntialias(bool antialias);

    // The platform's CGContextDrawImage: the bitmap's first row lands at rect's maximum y, so in this
    // y-down space the picture appears upside down unless the caller has flipped the transform.
    void drawImage(const CGRect& rect, const std::shared_ptr<const CGImage>& image);
    // The bitmap as displayed with an orientation, upright in rect.
    void drawImageOriented(const CGRect& rect, const CGImage& image, UIImageOrientation orientation, CGFloat alpha);
    // A part of the bitmap (in pixels) into rect; tiled at the given scale instead of stretched when tile is set.
    void drawImagePart(const CGRect& rect, const CGImage& image, const CGRect& sourcePixels, bool tile,
                       CGFloat imageScale, CGFloat alpha);

    // For the text and image code of this layer and for view renderers: the cairo context.
    _cairo* cairoContext() const;

    struct Impl;

private:
    CGContext() = default;
    // Makes the cairo context over the surface in place, with the pixel scale beneath the user transform.
    bool startDrawing();
    CGSize size_;
    CGFloat scale_ = 1;
    bool opaque_ = false;
    std::unique_ptr<Impl> impl_;
};

using CGContextRef = std::shared_ptr<CGContext>;

// The platform's names. Each does nothing with a null context.
#define ZD_CG_FORWARD(name, call)                            \
    template <class... A>                                    \
    inline void name(const CGContextRef& c, A&&... args) {   \
        if (c) c->call(std::forward<A>(args)...);            \
    }
ZD_CG_FORWARD(CGContextSaveGState, saveGState)
ZD_CG_FORWARD(CGContextRestoreGState, restoreGState)
ZD_CG_FORWARD(CGContextTranslateCTM, translateCTM)
ZD_CG_FORWARD(CGContextScaleCTM, scaleCTM)
ZD_CG_FORWARD(CGContextRotateCTM, rotateCTM)
ZD_CG_FORWARD(CGContextConcatCTM, concatCTM)
ZD_CG_FORWARD(CGContextBeginPath, beginPath)
ZD_CG_FORWARD(CGContextMoveToPoint, moveToPoint)
ZD_CG_FORWARD(CGContextAddLineToPoint, addLineToPoint)
ZD_CG_FORWARD(CGContextAddArcToPoint, addArcToPoint)
ZD_CG_FORWARD(CGContextAddCurveToPoint, addCurveToPoint)
ZD_CG_FORWARD(CGContextAddQuadCurveToPoint, addQuadCurveToPoint)
ZD_CG_FORWARD(CGContextAddRect, addRect)
ZD_CG_FORWARD(CGContextAddEllipseInRect, addEllipseInRect)
ZD_CG_FORWARD(CGContextAddPath, addPath)
ZD_CG_FORWARD(CGContextClosePath, closePath)
ZD_CG_FORWARD(CGContextFillPath, fillPath)
ZD_CG_FORWARD(CGContextEOFillPath, eoFillPath)
ZD_CG_FORWARD(CGContextStrokePath, strokePath)
ZD_CG_FORWARD(CGContextDrawPath, drawPath)
ZD_CG_FORWARD(CGContextFillRect, fillRect)
ZD_CG_FORWARD(CGContextStrokeRect, strokeRect)
ZD_CG_FORWARD(CGContextClearRect, clearRect)
ZD_CG_FORWARD(CGContextFillEllipseInRect, fillEllipseInRect)
ZD_CG_FORWARD(CGContextStrokeEllipseInRect, strokeEllipseInRect)
ZD_CG_FORWARD(CGContextClip, clip)
ZD_CG_FORWARD(CGContextEOClip, eoClip)
ZD_CG_FORWARD(CGContextClipToRect, clipToRect)
ZD_CG_FORWARD(CGContextSetLineWidth, setLineWidth)
ZD_CG_FORWARD(CGContextSetLineCap, setLineCap)
ZD_CG_FORWARD(CGContextSetLineJoin, setLineJoin)
ZD_CG_FORWARD(CGContextSetAlpha, setAlpha)
ZD_CG_FORWARD(CGContextDrawImage, drawImage)
#undef ZD_CG_FORWARD

inline void CGContextAddArc(const CGContextRef& c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                            CGFloat endAngle, int clockwise) {
    if (c) c->addArc(x, y, radius, startAngle, endAngle, clockwise != 0);
}
inline void CGContextSetFillColorWithColor(const CGContextRef& c, const CGColor& color) {
    if (c) c->setFillColor(color);
}
inline void CGContextSetStrokeColorWithColor(const CGContextRef& c, const CGColor& color) {
    if (c) c->setStrokeColor(color);
}
inline CGAffineTransform CGContextGetCTM(const CGContextRef& c) {
    return c ? c->getCTM() : CGAffineTransformIdentity;
}
inline CGRect CGContextGetClipBoundingBox(const CGContextRef& c) { return c ? c->getClipBoundingBox() : CGRectNull; }
inline bool CGContextIsPathEmpty(const CGContextRef& c) { return !c || c->isPathEmpty(); }
inline CGPoint CGContextGetPathCurrentPoint(const CGContextRef& c) {
    return c ? c->getPathCurrentPoint() : CGPointZero;
}
