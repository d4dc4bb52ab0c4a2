#pragma once
// UIBezierPath: a path with its drawing settings, in view coordinates (y pointing down). Its arcs take
// clockwise as it appears on screen, the opposite of the Core Graphics flag.
#include <memory>

#include "foundation/NSObject.h"
#include "graphics/CGPath.h"

class UIBezierPath : public NSObject {
public:
    static std::shared_ptr<UIBezierPath> bezierPath();
    static std::shared_ptr<UIBezierPath> bezierPathWithRect(const CGRect& rect);
    static std::shared_ptr<UIBezierPath> bezierPathWithOvalInRect(const CGRect& rect);
    static std::shared_ptr<UIBezierPath> bezierPathWithRoundedRect(const CGRect& rect, CGFloat cornerRadius);
    static std::shared_ptr<UIBezierPath> bezierPathWithArcCenter(CGPoint center, CGFloat radius, CGFloat startAngle,
                                                                 CGFloat endAngle, bool clockwise);
    static std::shared_ptr<UIBezierPath> bezierPathWithCGPath(const ::CGPath& path);

    void moveToPoint(CGPoint p) { path_.moveToPoint(p); }
    void addLineToPoint(CGPoint p) { path_.addLineToPoint(p); }
    void addQuadCurveToPoint(CGPoint end, CGPoint control) { path_.addQuadCurveToPoint(control, end); }
    void addCurveToPoint(CGPoint end, CGPoint control1, CGPoint control2) {
        path_.addCurveToPoint(control1, control2, end);
    }
    // clockwise as seen on screen: from startAngle towards larger angles.
    void addArcWithCenter(CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
        path_.addArc(center, radius, startAngle, endAngle, !clockwise);
    }
    void closePath() { path_.closeSubpath(); }
    void appendPath(const UIBezierPath& other) { path_.addPath(other.path_); }
    void applyTransform(const CGAffineTransform& t) { path_.applyTransform(t); }

    const ::CGPath& CGPath() const { return path_; }
    bool isEmpty() const { return path_.isEmpty(); }
    CGPoint currentPoint() const { return path_.currentPoint(); }
    CGRect bounds() const;
    bool containsPoint(CGPoint p) const { return path_.containsPoint(p, usesEvenOddFillRule); }

    CGFloat lineWidth = 1;
    bool usesEvenOddFillRule = false;

    // Drawing in the current context with its fill or stroke colour.
    void fill() const;
    void stroke() const;
    // Intersects the current context's clip with the path.
    void addClip() const;

private:
    ::CGPath path_;
};
