/*
 * Plain value arithmetic for rectangles, edge insets and affine transforms, with no state between
 * calls. Two rules carry the rectangle code: a null rectangle is dealt with before any arithmetic
 * on its infinite origin, and a negative side is folded by CGRectStandardize before edges are
 * compared. Containment and overlap tests are built from union and intersection, so they inherit
 * the edge rules of those two. Transforms treat a point as a row vector, and the translate, scale
 * and rotate variants all go through CGAffineTransformConcat, where argument order decides which
 * step acts first.
 */
#include "graphics/CGGeometry.h"

#include <algorithm>
#include <cstdio>

// One infinite coordinate of either sign is enough; the size is not looked at.
bool CGRectIsNull(const CGRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

// Only a side of exactly zero counts, so a rectangle with a negative width is not empty: it still
// covers area once standardized.
bool CGRectIsEmpty(const CGRect& r) { return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

// Moves the origin to the minimum corner without changing the area covered: x 10 with width -4
// becomes x 6 with width 4.
CGRect CGRectStandardize(const CGRect& r) {
    if (CGRectIsNull(r)) return r;
    CGRect s = r;
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}

CGFloat CGRectGetMinX(const CGRect& r) { return CGRectStandardize(r).origin.x; }
CGFloat CGRectGetMinY(const CGRect& r) { return CGRectStandardize(r).origin.y; }
CGFloat CGRectGetMaxX(const CGRect& r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width;
}
CGFloat CGRectGetMaxY(const CGRect& r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height;
}
CGFloat CGRectGetMidX(const CGRect& r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width / 2;
}
CGFloat CGRectGetMidY(const CGRect& r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height / 2;
}
CGFloat CGRectGetWidth(const CGRect& r) { return std::fabs(r.size.width); }
CGFloat CGRectGetHeight(const CGRect& r) { return std::fabs(r.size.height); }

bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
    // Two null rectangles are equal even when their origins or sizes differ; a null one never
    // equals a real one.
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

CGRect CGRectIntersection(const CGRect& a0, const CGRect& b0) {
    if (CGRectIsNull(a0) || CGRectIsNull(b0)) return CGRectNull;
    CGRect a = CGRectStandardize(a0), b = CGRectStandardize(b0);
    CGFloat x1 = std::max(a.origin.x, b.origin.x);
    CGFloat y1 = std::max(a.origin.y, b.origin.y);
    CGFloat x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // The strict comparison keeps touching rectangles apart from disjoint ones: spans 0 to 10 and
    // 10 to 20 give x 10 with width 0, not null.
    if (x2 < x1 || y2 < y1) return CGRectNull;
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

// Testing for empty rather than null makes rectangles that share only an edge count as not
// intersecting.
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) { return !CGRectIsEmpty(CGRectIntersection(a, b)); }

CGRect CGRectUnion(const CGRect& a0, const CGRect& b0) {
    // Null is the neutral element here. An empty rectangle is not skipped, so its origin still
    // stretches the result.
    if (CGRectIsNull(a0)) return CGRectStandardize(b0);
    if (CGRectIsNull(b0)) return CGRectStandardize(a0);
    CGRect a = CGRectStandardize(a0), b = CGRectStandardize(b0);
    CGFloat x1 = std::min(a.origin.x, b.origin.x);
    CGFloat y1 = std::min(a.origin.y, b.origin.y);
    CGFloat x2 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

bool CGRectContainsPoint(const CGRect& r0, const CGPoint& p) {
    if (CGRectIsNull(r0)) return false;
    CGRect r = CGRectStandardize(r0);
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

// Inner is inside when adding it does not enlarge outer. Unlike the point test, this accepts an
// inner rectangle that reaches the maximum edges, even an empty one lying on them. The comparison
// is exact, with no tolerance.
bool CGRectContainsRect(const CGRect& outer, const CGRect& inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
    return CGRectEqualToRect(CGRectUnion(outer, inner), outer);
}

CGRect CGRectInset(const CGRect& r0, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r0)) return CGRectNull;
    CGRect r = CGRectStandardize(r0);
    CGRect out = CGRectMake(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
    // Width 10 with dx 5 leaves an empty rectangle in the middle, while dx 6 would leave -2 and
    // gives null. A negative dx or dy grows the rectangle.
    if (out.size.width < 0 || out.size.height < 0) return CGRectNull;
    return out;
}

CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) return r;
    return CGRectMake(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

// Rounds the edges outwards instead of rounding origin and size separately: x 0.5 with width 1
// spans 0.5 to 1.5 and becomes 0 to 2, so width 2.
CGRect CGRectIntegral(const CGRect& r0) {
    if (CGRectIsNull(r0)) return r0;
    CGRect r = CGRectStandardize(r0);
    CGFloat x1 = std::floor(r.origin.x), y1 = std::floor(r.origin.y);
    CGFloat x2 = std::ceil(r.origin.x + r.size.width), y2 = std::ceil(r.origin.y + r.size.height);
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

std::string NSStringFromCGPoint(const CGPoint& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", double(p.x), double(p.y));
    return buf;
}
std::string NSStringFromCGSize(const CGSize& s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", double(s.width), double(s.height));
    return buf;
}
std::string NSStringFromCGRect(const CGRect& r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", double(r.origin.x), double(r.origin.y),
                  double(r.size.width), double(r.size.height));
    return buf;
}

// The rectangle is not standardized first. Insets of 6 and 6 on width 10 give width -2, which
// CGRectGetWidth would then report as 2, so callers who can over-inset must check the sign
// themselves.
CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& i) {
    return CGRectMake(r.origin.x + i.left, r.origin.y + i.top, r.size.width - (i.left + i.right),
                      r.size.height - (i.top + i.bottom));
}

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
    return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
// The point (1, 0) maps to (cos, sin), so a positive quarter turn takes it to about (0, 1), which
// is downwards in y-down space.
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
    CGFloat c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}
bool CGAffineTransformIsIdentity(const CGAffineTransform& t) { return t == CGAffineTransformIdentity; }

// The matrix product t1 × t2. The translation of t1 passes through the linear part of t2: moving
// by 10 and then scaling by 2 gives tx 20, while the opposite order gives tx 10.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2) {
    return {t1.a * t2.a + t1.b * t2.c,
            t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,
            t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx,
            t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat angle) {
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
// Works in double so that the products and the division lose little before narrowing to CGFloat.
// Only a determinant of exactly zero counts as singular.
CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t) {
    double det = static_cast<double>(t.a) * t.d - static_cast<double>(t.b) * t.c;
    if (det == 0) return t;
    double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    // The inverse translation is the negated original taken through the inverted linear part:
    // scale 2 with tx 10 inverts to scale 0.5 with tx -5, so 3 maps to 16 and back to 3.
    double tx = -(a * t.tx + c * t.ty), ty = -(b * t.tx + d * t.ty);
    return {static_cast<CGFloat>(a), static_cast<CGFloat>(b), static_cast<CGFloat>(c),
            static_cast<CGFloat>(d), static_cast<CGFloat>(tx), static_cast<CGFloat>(ty)};
}
CGPoint CGPointApplyAffineTransform(const CGPoint& p, const CGAffineTransform& t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
// A size has no position, so tx and ty are left out. Flips and rotations can make a side negative.
CGSize CGSizeApplyAffineTransform(const CGSize& s, const CGAffineTransform& t) {
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}
CGRect CGRectApplyAffineTransform(const CGRect& r0, const CGAffineTransform& t) {
    if (CGRectIsNull(r0)) return r0;
    CGRect r = CGRectStandardize(r0);
    // All four corners are needed, because under rotation or skew any of them can become an
    // extreme. A quarter turn takes (0, 0, 4, 2) to about (-2, 0, 2, 4).
    CGPoint p[4] = {CGPointApplyAffineTransform(r.origin, t),
                    CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y}, t),
                    CGPointApplyAffineTransform({r.origin.x, r.origin.y + r.size.height}, t),
                    CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y + r.size.height}, t)};
    CGFloat x1 = p[0].x, x2 = p[0].x, y1 = p[0].y, y2 = p[0].y;
    for (auto& q : p) {
        x1 = std::min(x1, q.x);
        x2 = std::max(x2, q.x);
        y1 = std::min(y1, q.y);
        y2 = std::max(y2, q.y);
    }
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}
