/*
 * Builds paths from common shapes and draws them into the current graphics context. The factories
 * start from an empty path and add one shape or take over a given one. Filling, stroking and
 * clipping hand the stored path to the context that UIGraphicsGetCurrentContext returns, and do
 * nothing when there is none.
 */
#include "graphics/UIBezierPath.h"

#include "graphics/UIGraphics.h"

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPath() { return std::make_shared<UIBezierPath>(); }

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRect(const CGRect& rect) {
    auto p = bezierPath();
    p->path_.addRect(rect);
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithOvalInRect(const CGRect& rect) {
    auto p = bezierPath();
    p->path_.addEllipseInRect(rect);
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRoundedRect(const CGRect& rect, CGFloat cornerRadius) {
    auto p = bezierPath();
    p->path_.addRoundedRect(rect, cornerRadius, cornerRadius);
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithArcCenter(CGPoint center, CGFloat radius,
                                                                    CGFloat startAngle, CGFloat endAngle,
                                                                    bool clockwise) {
    auto p = bezierPath();
    // Goes through the member function because that is where the clockwise flag is inverted for
    // path_.
    p->addArcWithCenter(center, radius, startAngle, endAngle, clockwise);
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithCGPath(const ::CGPath& path) {
    auto p = bezierPath();
    p->path_ = path;
    return p;
}

CGRect UIBezierPath::bounds() const {
    CGRect r = path_.pathBoundingBox();
    // A null rectangle becomes the zero rectangle, so callers can do arithmetic on the result.
    return CGRectIsNull(r) ? CGRectZero : r;
}

void UIBezierPath::fill() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    c->saveGState();
    c->beginPath();
    c->addPath(path_);
    if (usesEvenOddFillRule)
        c->eoFillPath();
    else
        c->fillPath();
    c->restoreGState();
}

void UIBezierPath::stroke() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    c->saveGState();
    c->beginPath();
    c->addPath(path_);
    // Set between save and restore, so the context's previous line width comes back afterwards.
    c->setLineWidth(lineWidth);
    c->strokePath();
    c->restoreGState();
}

void UIBezierPath::addClip() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // Without a save and restore here, the clip outlasts this call; the caller brackets it with
    // its own pair to undo it.
    c->beginPath();
    c->addPath(path_);
    if (usesEvenOddFillRule)
        c->eoClip();
    else
        c->clip();
}
