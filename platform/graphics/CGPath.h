#pragma once
// CGPath: a path of move, line, quadratic and cubic curve and close elements in its own coordinates. Arcs
// (centre arcs and tangent arcs) become cubic curves as they are added, as the platform does.
#include <functional>
#include <vector>

#include "graphics/CGGeometry.h"

class CGPath {
public:
    enum class ElementType { MoveToPoint, AddLineToPoint, AddQuadCurveToPoint, AddCurveToPoint, CloseSubpath };
    struct Element {
        ElementType type;
        CGPoint points[3];
    };

    void moveToPoint(CGPoint p);
    void addLineToPoint(CGPoint p);
    void addQuadCurveToPoint(CGPoint control, CGPoint end);
    void addCurveToPoint(CGPoint control1, CGPoint control2, CGPoint end);
    void closeSubpath();
    // An arc about a centre from startAngle to endAngle. clockwise follows the platform's Core Graphics
    // sense: true sweeps towards smaller angles (counter-clockwise on a screen whose y axis points down).
    // A line joins the current point to the arc's start; without a current point the arc starts a subpath.
    void addArc(CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    // The arc of the given radius tangent to the lines from the current point to p1 and from p1 to p2,
    // preceded by a line to its first tangent point. Without a current point nothing is added.
    void addArcToPoint(CGPoint p1, CGPoint p2, CGFloat radius);
    void addRect(const CGRect& r);
    void addEllipseInRect(const CGRect& r);
    // A rectangle with quarter-ellipse corners of the given radii (clamped to half the sides).
    void addRoundedRect(const CGRect& r, CGFloat cornerWidth, CGFloat cornerHeight);
    void addPath(const CGPath& other, const CGAffineTransform* transform = nullptr);

    void applyTransform(const CGAffineTransform& t);

    bool isEmpty() const { return elements_.empty(); }
    bool hasCurrentPoint() const { return hasCurrent_; }
    CGPoint currentPoint() const { return current_; }
    const std::vector<Element>& elements() const { return elements_; }
    void apply(const std::function<void(const Element&)>& visitor) const;

    // Including control points.
    CGRect boundingBox() const;
    // The exact box of the curves; CGRectNull for an empty path.
    CGRect pathBoundingBox() const;
    bool containsPoint(CGPoint p, bool evenOdd = false) const;

    bool operator==(const CGPath&) const;

private:
    std::vector<Element> elements_;
    CGPoint current_;
    CGPoint subpathStart_;
    bool hasCurrent_ = false;
};

// Shared by paths and drawing contexts: arcs as cubic segments, reported through the callbacks.
namespace CGPathGeometry {
using LineTo = std::function<void(CGPoint)>;
using CurveTo = std::function<void(CGPoint, CGPoint, CGPoint)>;
// Emits the arc from startAngle; the caller has already moved or drawn to the arc's start point.
void arcSegments(CGPoint center, CGFloat radius, double startAngle, double endAngle, bool clockwise,
                 const CurveTo& curveTo);
// The tangent arc construction: a line to the first tangent point, then the arc. Degenerate cases (a
// zero radius, coincident or collinear points) give a line to p1.
void tangentArc(CGPoint p0, CGPoint p1, CGPoint p2, CGFloat radius, const LineTo& lineTo, const CurveTo& curveTo);
}  // namespace CGPathGeometry

// The platform's names.
using CGMutablePath = CGPath;
inline void CGPathMoveToPoint(CGPath& p, const CGAffineTransform* t, CGFloat x, CGFloat y) {
    p.moveToPoint(t ? CGPointApplyAffineTransform({x, y}, *t) : CGPoint{x, y});
}
inline void CGPathAddLineToPoint(CGPath& p, const CGAffineTransform* t, CGFloat x, CGFloat y) {
    p.addLineToPoint(t ? CGPointApplyAffineTransform({x, y}, *t) : CGPoint{x, y});
}
inline void CGPathCloseSubpath(CGPath& p) { p.closeSubpath(); }
inline CGRect CGPathGetBoundingBox(const CGPath& p) { return p.boundingBox(); }
inline CGRect CGPathGetPathBoundingBox(const CGPath& p) { return p.pathBoundingBox(); }
inline bool CGPathContainsPoint(const CGPath& p, const CGAffineTransform* t, CGPoint pt, bool eoFill) {
    return p.containsPoint(t ? CGPointApplyAffineTransform(pt, CGAffineTransformInvert(*t)) : pt, eoFill);
}
