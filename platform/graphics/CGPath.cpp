/*
 * Keeps a path as a flat list of elements, with the current point and the subpath's start held
 * beside it so that each append knows where it begins. Rectangles, ellipses, rounded rectangles
 * and arcs all end in the same few primitive appends. Two free functions turn arcs into cubics and
 * report them through callbacks, which lets callers other than a path use them. Ellipses and
 * rounded corners are built in a unit space and mapped through addPath. Exact extents and hit
 * tests replay the list into cairo, while boundingBox needs just the stored points.
 */
#include "graphics/CGPath.h"

#include "graphics/GraphicsInternal.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace CGPathGeometry {

// Brings the sweep to the side that clockwise asks for, then cuts it into equal cubics of at most
// a quarter turn. From 0 to -π/2 with clockwise false, the sweep becomes 3π/2 and gives three
// segments. More than a full turn is cut to one turn, and a zero sweep or a radius not above zero
// emits nothing.
void arcSegments(CGPoint c, CGFloat radius, double a0, double a1, bool clockwise, const CurveTo& curveTo) {
    const double twoPi = 2 * M_PI;
    double sweep = a1 - a0;
    if (!clockwise) {
        while (sweep < 0) sweep += twoPi;
        sweep = std::min(sweep, twoPi);
    } else {
        while (sweep > 0) sweep -= twoPi;
        sweep = std::max(sweep, -twoPi);
    }
    if (sweep == 0 || radius <= 0) return;
    // The small subtraction keeps rounding noise from adding a segment: a full turn gives 4 -
    // 1e-9, which rounds up to 4. A minute sweep can come out as 0 here, so the minimum of 1 below
    // guards the division.
    int segments = static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9));
    segments = std::max(segments, 1);
    double step = sweep / segments;
    // Handle length, as a fraction of the radius, for a cubic that follows an arc of this step:
    // about 0.5523 for a quarter turn. It takes the sign of step, so the handles turn round by
    // themselves for a clockwise arc.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double r = radius;
    for (int i = 0; i < segments; ++i) {
        double s = a0 + step * i, e = s + step;
        double cs = std::cos(s), ss = std::sin(s), ce = std::cos(e), se = std::sin(e);
        CGPoint p1{static_cast<CGFloat>(c.x + r * (cs - k * ss)), static_cast<CGFloat>(c.y + r * (ss + k * cs))};
        CGPoint p2{static_cast<CGFloat>(c.x + r * (ce + k * se)), static_cast<CGFloat>(c.y + r * (se - k * ce))};
        CGPoint p3{static_cast<CGFloat>(c.x + r * ce), static_cast<CGFloat>(c.y + r * se)};
        curveTo(p1, p2, p3);
    }
}

// Finds the circle that touches both lines by working from the corner p1. With p0 (0,0), p1
// (10,0), p2 (10,10) and radius 2, the angle is 90°, the tangent points are (8,0) and (10,2), and
// the centre is (8,2). The distance d is not limited by the lines' lengths, so a large radius can
// put a tangent point beyond p0 or p2.
void tangentArc(CGPoint p0, CGPoint p1, CGPoint p2, CGFloat radius, const LineTo& lineTo, const CurveTo& curveTo) {
    double ux = double(p0.x) - p1.x, uy = double(p0.y) - p1.y;
    double vx = double(p2.x) - p1.x, vy = double(p2.y) - p1.y;
    double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    double cross = ux * vy - uy * vx;
    // The cross product is compared with the product of the lengths, so the test depends on the
    // angle and not on the scale. Collinear points must leave here: the tangent, or the bisector's
    // length, would become zero in the divisions below.
    if (radius <= 0 || lu == 0 || lv == 0 || std::fabs(cross) < 1e-12 * lu * lv) {
        lineTo(p1);
        return;
    }
    ux /= lu, uy /= lu, vx /= lv, vy /= lv;
    // Rounding can push the dot product just past 1, for which acos gives NaN.
    double cosTheta = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
    double theta = std::acos(cosTheta);  // the angle at p1 between the two lines
    double d = radius / std::tan(theta / 2);
    double t1x = p1.x + ux * d, t1y = p1.y + uy * d;
    double t2x = p1.x + vx * d, t2y = p1.y + vy * d;
    double bx = ux + vx, by = uy + vy, lb = std::hypot(bx, by);
    // The centre lies on the bisector of the angle, at the hypotenuse of the right triangle formed
    // with the radius and a tangent point.
    double h = radius / std::sin(theta / 2);
    double cx = p1.x + bx / lb * h, cy = p1.y + by / lb * h;
    lineTo({static_cast<CGFloat>(t1x), static_cast<CGFloat>(t1y)});
    double a0 = std::atan2(t1y - cy, t1x - cx), a1 = std::atan2(t2y - cy, t2x - cx);
    // Reduced to the range from -π to π, the difference picks the shorter way round, and its sign
    // then serves as the clockwise flag, so arcSegments has no turn to add.
    double delta = a1 - a0;
    while (delta > M_PI) delta -= 2 * M_PI;
    while (delta <= -M_PI) delta += 2 * M_PI;
    arcSegments({static_cast<CGFloat>(cx), static_cast<CGFloat>(cy)}, radius, a0, a0 + delta, delta < 0, curveTo);
}

}  // namespace CGPathGeometry

void CGPath::moveToPoint(CGPoint p) {
    elements_.push_back({ElementType::MoveToPoint, {p}});
    current_ = subpathStart_ = p;
    hasCurrent_ = true;
}

// Without a current point the line becomes a move, so a non-empty path begins with a move
// whichever append comes first.
void CGPath::addLineToPoint(CGPoint p) {
    if (!hasCurrent_) {
        moveToPoint(p);
        return;
    }
    elements_.push_back({ElementType::AddLineToPoint, {p}});
    current_ = p;
}

// With no current point the curve starts at its own control point; addCurveToPoint does the same
// with its first one.
void CGPath::addQuadCurveToPoint(CGPoint control, CGPoint end) {
    if (!hasCurrent_) moveToPoint(control);
    elements_.push_back({ElementType::AddQuadCurveToPoint, {control, end}});
    current_ = end;
}

void CGPath::addCurveToPoint(CGPoint c1, CGPoint c2, CGPoint end) {
    if (!hasCurrent_) moveToPoint(c1);
    elements_.push_back({ElementType::AddCurveToPoint, {c1, c2, end}});
    current_ = end;
}

// The current point stays set and returns to the subpath's start, so a line added next continues
// from there without a new move.
void CGPath::closeSubpath() {
    if (!hasCurrent_) return;
    elements_.push_back({ElementType::CloseSubpath, {}});
    current_ = subpathStart_;
}

// The start point is added even when arcSegments then emits nothing, as with equal angles.
void CGPath::addArc(CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    CGPoint start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    if (hasCurrent_)
        addLineToPoint(start);
    else
        moveToPoint(start);
    CGPathGeometry::arcSegments(center, radius, startAngle, endAngle, clockwise,
                                [this](CGPoint a, CGPoint b, CGPoint c) { addCurveToPoint(a, b, c); });
}

void CGPath::addArcToPoint(CGPoint p1, CGPoint p2, CGFloat radius) {
    if (!hasCurrent_) return;
    // The current point is passed by value, so the callbacks can move it while the arc is still
    // being worked out.
    CGPathGeometry::tangentArc(
        current_, p1, p2, radius, [this](CGPoint p) { addLineToPoint(p); },
        [this](CGPoint a, CGPoint b, CGPoint c) { addCurveToPoint(a, b, c); });
}

void CGPath::addRect(const CGRect& r0) {
    CGRect r = CGRectStandardize(r0);
    moveToPoint(r.origin);
    addLineToPoint({r.origin.x + r.size.width, r.origin.y});
    addLineToPoint({r.origin.x + r.size.width, r.origin.y + r.size.height});
    addLineToPoint({r.origin.x, r.origin.y + r.size.height});
    closeSubpath();
}

// An affine map of a cubic's control points maps the whole curve, so the unit circle's four cubics
// become the ellipse directly. For a 20 by 10 rectangle at the origin, (1,0) lands on (20,5).
void CGPath::addEllipseInRect(const CGRect& r0) {
    CGRect r = CGRectStandardize(r0);
    CGFloat rx = r.size.width / 2, ry = r.size.height / 2;
    CGPoint c{r.origin.x + rx, r.origin.y + ry};
    CGPath unit;
    unit.moveToPoint({1, 0});
    CGPathGeometry::arcSegments({0, 0}, 1, 0, 2 * M_PI, false,
                                [&unit](CGPoint a, CGPoint b, CGPoint e) { unit.addCurveToPoint(a, b, e); });
    unit.closeSubpath();
    CGAffineTransform t{rx, 0, 0, ry, c.x, c.y};
    addPath(unit, &t);
}

void CGPath::addRoundedRect(const CGRect& r0, CGFloat cw, CGFloat ch) {
    CGRect r = CGRectStandardize(r0);
    cw = std::clamp<CGFloat>(cw, 0, r.size.width / 2);
    ch = std::clamp<CGFloat>(ch, 0, r.size.height / 2);
    // Also guards the divisions by the corner radii below.
    if (cw == 0 || ch == 0) {
        addRect(r);
        return;
    }
    // Built as a unit-radius shape in a space scaled by the corner radii, so the corners are quarter ellipses.
    CGFloat fw = r.size.width / cw, fh = r.size.height / ch;
    CGPath unit;
    // Starting halfway up a side gives the first corner a straight edge to touch. Each arc draws
    // the line leading to it, and the close completes the starting side.
    unit.moveToPoint({fw, fh / 2});
    unit.addArcToPoint({fw, fh}, {fw / 2, fh}, 1);
    unit.addArcToPoint({0, fh}, {0, fh / 2}, 1);
    unit.addArcToPoint({0, 0}, {fw / 2, 0}, 1);
    unit.addArcToPoint({fw, 0}, {fw, fh / 2}, 1);
    unit.closeSubpath();
    CGAffineTransform t{cw, 0, 0, ch, r.origin.x, r.origin.y};
    addPath(unit, &t);
}

// Goes through the ordinary appends, so the current point and subpath start follow along. The
// other path begins with its own move and is therefore not joined to this one.
void CGPath::addPath(const CGPath& other, const CGAffineTransform* t) {
    auto map = [t](CGPoint p) { return t ? CGPointApplyAffineTransform(p, *t) : p; };
    for (const auto& e : other.elements_) {
        switch (e.type) {
            case ElementType::MoveToPoint: moveToPoint(map(e.points[0])); break;
            case ElementType::AddLineToPoint: addLineToPoint(map(e.points[0])); break;
            case ElementType::AddQuadCurveToPoint: addQuadCurveToPoint(map(e.points[0]), map(e.points[1])); break;
            case ElementType::AddCurveToPoint:
                addCurveToPoint(map(e.points[0]), map(e.points[1]), map(e.points[2]));
                break;
            case ElementType::CloseSubpath: closeSubpath(); break;
        }
    }
}

void CGPath::applyTransform(const CGAffineTransform& t) {
    for (auto& e : elements_)
        for (auto& p : e.points) p = CGPointApplyAffineTransform(p, t);
    // Both points must move with the elements, or the next append or close would continue from the
    // old place.
    current_ = CGPointApplyAffineTransform(current_, t);
    subpathStart_ = CGPointApplyAffineTransform(subpathStart_, t);
}

void CGPath::apply(const std::function<void(const Element&)>& visitor) const {
    for (const auto& e : elements_) visitor(e);
}

// Reads just the points each type uses, since the spare ones would stretch the box. A quadratic
// from (0,0) to (10,0) with control (5,10) gives a height of 10, though the curve rises only to 5.
CGRect CGPath::boundingBox() const {
    CGRect box = CGRectNull;
    for (const auto& e : elements_) {
        int n = e.type == ElementType::CloseSubpath ? 0
                : e.type == ElementType::AddCurveToPoint ? 3
                : e.type == ElementType::AddQuadCurveToPoint ? 2
                                                             : 1;
        for (int i = 0; i < n; ++i) box = CGRectUnion(box, CGRectMake(e.points[i].x, e.points[i].y, 0, 0));
    }
    return box;
}

namespace {
// Replays the path into a scratch cairo context, which answers exact extents and fill tests.
struct Scratch {
    // One pixel is enough because nothing is painted: cairo answers these queries from the
    // geometry, whatever the surface's size.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~Scratch() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};
}  // namespace

// Adds to the path already in the context, under its current matrix; a caller wanting this path
// alone must start from an empty one.
void zdReplayPath(cairo_t* cr, const CGPath& path) {
    CGPoint current{};
    for (const auto& e : path.elements()) {
        switch (e.type) {
            case CGPath::ElementType::MoveToPoint:
                cairo_move_to(cr, e.points[0].x, e.points[0].y);
                current = e.points[0];
                break;
            case CGPath::ElementType::AddLineToPoint:
                cairo_line_to(cr, e.points[0].x, e.points[0].y);
                current = e.points[0];
                break;
            case CGPath::ElementType::AddQuadCurveToPoint: {
                double cx = e.points[0].x, cy = e.points[0].y;
                // Cairo has no quadratic curves, so each is raised to the equal cubic, with
                // handles two thirds of the way to the control point. From (0,0) by (3,3) to
                // (6,0), they are (2,2) and (4,2).
                cairo_curve_to(cr, current.x + 2.0 / 3 * (cx - current.x), current.y + 2.0 / 3 * (cy - current.y),
                               e.points[1].x + 2.0 / 3 * (cx - e.points[1].x),
                               e.points[1].y + 2.0 / 3 * (cy - e.points[1].y), e.points[1].x, e.points[1].y);
                current = e.points[1];
                break;
            }
            case CGPath::ElementType::AddCurveToPoint:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                current = e.points[2];
                break;
            case CGPath::ElementType::CloseSubpath: {
                cairo_close_path(cr);
                double x, y;
                // Closing moves cairo's current point back to the subpath's start, which a
                // following quadratic needs as its origin.
                cairo_get_current_point(cr, &x, &y);
                current = {static_cast<CGFloat>(x), static_cast<CGFloat>(y)};
                break;
            }
        }
    }
}

CGRect CGPath::pathBoundingBox() const {
    if (elements_.empty()) return CGRectNull;
    Scratch s;
    zdReplayPath(s.cr, *this);
    double x1, y1, x2, y2;
    cairo_path_extents(s.cr, &x1, &y1, &x2, &y2);
    return CGRectMake(static_cast<CGFloat>(x1), static_cast<CGFloat>(y1), static_cast<CGFloat>(x2 - x1),
                      static_cast<CGFloat>(y2 - y1));
}

// Open subpaths count as closed for the fill. Inside two nested addRect rectangles, the inner area
// is contained under the winding rule but not under even-odd.
bool CGPath::containsPoint(CGPoint p, bool evenOdd) const {
    if (elements_.empty()) return false;
    Scratch s;
    zdReplayPath(s.cr, *this);
    cairo_set_fill_rule(s.cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    return cairo_in_fill(s.cr, p.x, p.y);
}

// Compares the recorded elements in order, so the same outline started from another corner is not
// equal.
bool CGPath::operator==(const CGPath& o) const {
    if (elements_.size() != o.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i].type != o.elements_[i].type) return false;
        for (int k = 0; k < 3; ++k)
            if (!(elements_[i].points[k] == o.elements_[i].points[k])) return false;
    }
    return true;
}
