#pragma once
// Geometry of the drawing layer: CGFloat, points, sizes, rectangles with the platform's rules (a null
// rectangle for no intersection, containment with minimum edges inside and maximum edges outside, insets
// that may go negative), edge insets and affine transforms.
//
// CGFloat is single precision. The application's own arithmetic was written against a 32-bit graphics
// scalar and depends on it in places: the automatic quarter turn of card pictures is the 32-bit value
// -1.5707964, card descriptions print every CGFloat with "%.6g" to name their cache files, colour
// components are 32-bit (hexString truncates component x 255 in that precision), and the crop window and
// cut-out rectangles are computed in it. Drawing itself runs in double inside cairo.
#include <cmath>
#include <limits>
#include <string>

using CGFloat = float;

inline constexpr CGFloat CGFLOAT_MAX_VALUE = std::numeric_limits<CGFloat>::max();

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;
};

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
// The rectangle that stands for "no rectangle" (the intersection of disjoint rectangles).
inline constexpr CGRect CGRectNull{{std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()},
                                   {0, 0}};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }

bool CGRectIsNull(const CGRect& r);
// Null, or zero width or height.
bool CGRectIsEmpty(const CGRect& r);
// The same rectangle with a non-negative width and height.
CGRect CGRectStandardize(const CGRect& r);

CGFloat CGRectGetMinX(const CGRect& r);
CGFloat CGRectGetMidX(const CGRect& r);
CGFloat CGRectGetMaxX(const CGRect& r);
CGFloat CGRectGetMinY(const CGRect& r);
CGFloat CGRectGetMidY(const CGRect& r);
CGFloat CGRectGetMaxY(const CGRect& r);
CGFloat CGRectGetWidth(const CGRect& r);
CGFloat CGRectGetHeight(const CGRect& r);

bool CGRectEqualToRect(const CGRect& a, const CGRect& b);
// Null when the rectangles do not overlap; rectangles that only touch give an empty rectangle.
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b);
CGRect CGRectUnion(const CGRect& a, const CGRect& b);
// A point on the minimum edges is inside, one on the maximum edges outside.
bool CGRectContainsPoint(const CGRect& r, const CGPoint& p);
bool CGRectContainsRect(const CGRect& outer, const CGRect& inner);
// Shrinks by dx on the left and right and dy on the top and bottom; null when the result has a negative side.
CGRect CGRectInset(const CGRect& r, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy);
// The smallest rectangle with whole-number edges that contains r.
CGRect CGRectIntegral(const CGRect& r);

std::string NSStringFromCGPoint(const CGPoint& p);
std::string NSStringFromCGSize(const CGSize& s);
std::string NSStringFromCGRect(const CGRect& r);

struct UIEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;
    bool operator==(const UIEdgeInsets&) const = default;
};

inline constexpr UIEdgeInsets UIEdgeInsetsZero{};
inline constexpr UIEdgeInsets UIEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
    return {top, left, bottom, right};
}
inline bool UIEdgeInsetsEqualToEdgeInsets(const UIEdgeInsets& a, const UIEdgeInsets& b) { return a == b; }
// (x + left, y + top, width - (left + right), height - (top + bottom)), not clamped.
CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& insets);

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};
CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
// A positive angle turns clockwise on a screen whose y axis points down.
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
bool CGAffineTransformIsIdentity(const CGAffineTransform& t);
// t1 first, then t2.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2);
// The operation acts first, then t (as the platform's Translate, Scale and Rotate do).
CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat angle);
// The inverse; t itself when it cannot be inverted.
CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t);
CGPoint CGPointApplyAffineTransform(const CGPoint& p, const CGAffineTransform& t);
CGSize CGSizeApplyAffineTransform(const CGSize& s, const CGAffineTransform& t);
// The bounding box of the transformed rectangle.
CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t);
