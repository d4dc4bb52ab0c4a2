/*
 * Checks rectangle and affine-transform arithmetic against values worked out by hand. Each test
 * builds its own inputs and shares no state with the others, so they can run in any order. Results
 * of plain sums are compared exactly, those that pass through a rotation within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/CGGeometry.h"

namespace {

struct IntersectionCase {
    CGRect a, b;
    CGRect expected;
    // When set, only CGRectIsNull judges the result and `expected` is not compared.
    bool null;
};

TEST(Geometry, IntersectionFollowsThePlatformRules) {
    const IntersectionCase cases[] = {
        {CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10), CGRectMake(5, 5, 5, 5), false},
        // Rectangles that only touch meet in an empty rectangle, not in the null one.
        {CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10), CGRectMake(10, 0, 0, 10), false},
        {CGRectMake(0, 0, 10, 10), CGRectMake(11, 0, 10, 10), CGRectNull, true},
        // Negative sizes are standardised first.
        {CGRectMake(10, 10, -10, -10), CGRectMake(5, 5, 10, 10), CGRectMake(5, 5, 5, 5), false},
        {CGRectNull, CGRectMake(0, 0, 10, 10), CGRectNull, true},
    };
    for (const auto& c : cases) {
        CGRect r = CGRectIntersection(c.a, c.b);
        EXPECT_EQ(CGRectIsNull(r), c.null) << NSStringFromCGRect(c.a) << " ∩ " << NSStringFromCGRect(c.b);
        if (!c.null) {
            EXPECT_EQ(r, c.expected) << NSStringFromCGRect(r);
        }
    }
    // The touching case again: its zero-width result counts as empty though it is not null, and
    // the two rectangles do not count as intersecting.
    EXPECT_TRUE(CGRectIsEmpty(CGRectMake(10, 0, 0, 10)));
    EXPECT_FALSE(CGRectIntersectsRect(CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10)));
}

TEST(Geometry, ContainmentTakesMinimumEdgesInAndMaximumEdgesOut) {
    CGRect r = CGRectMake(0, 0, 44, 44);
    // Negative insets grow the rectangle: 10 more on each side gives origin (-10, -10) and size 64
    // × 64, so the maximum edges lie at 54.
    CGRect touchArea = UIEdgeInsetsInsetRect(r, UIEdgeInsetsMake(-10, -10, -10, -10));
    EXPECT_TRUE(CGRectContainsPoint(touchArea, {-10, -10}));
    EXPECT_TRUE(CGRectContainsPoint(touchArea, {53.5f, 53.5f}));
    EXPECT_FALSE(CGRectContainsPoint(touchArea, {54, 20}));
    EXPECT_FALSE(CGRectContainsPoint(CGRectNull, {0, 0}));
    EXPECT_TRUE(CGRectContainsRect(r, CGRectMake(0, 0, 44, 44)));
    // Fits in height, but its right edge is 1 + 44 = 45, past 44.
    EXPECT_FALSE(CGRectContainsRect(r, CGRectMake(1, 1, 44, 2)));
}

TEST(Geometry, InsetsGoNullWhenASideWouldBeNegativeButEdgeInsetsDoNotClamp) {
    EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 306, 150), 2, 2), CGRectMake(2, 2, 302, 146));
    // 10 - 2 × 6 leaves a width of -2, hence null; the edge insets below keep 10 - 8 - 8 = -6.
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 10, 10), 6, 0)));
    CGRect r = UIEdgeInsetsInsetRect(CGRectMake(0, 0, 10, 10), UIEdgeInsetsMake(0, 8, 0, 8));
    EXPECT_EQ(r.size.width, -6);
}

TEST(Geometry, TransformsComposeAndInvert) {
    CGAffineTransform t = CGAffineTransformRotate(CGAffineTransformMakeTranslation(10, 0), static_cast<CGFloat>(M_PI / 2));
    // The rotation acts first, then the translation.
    CGPoint p = CGPointApplyAffineTransform({1, 0}, t);
    // (1, 0) turns to (0, 1), then shifts to (10, 1); the other order would give (0, 11).
    EXPECT_NEAR(p.x, 10, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    CGPoint back = CGPointApplyAffineTransform(p, CGAffineTransformInvert(t));
    EXPECT_NEAR(back.x, 1, 1e-5);
    EXPECT_NEAR(back.y, 0, 1e-5);
    // A quarter turn of a 300 × 100 frame is about 100 × 300.
    CGRect box = CGRectApplyAffineTransform(CGRectMake(-150, -50, 300, 100),
                                            CGAffineTransformMakeRotation(static_cast<CGFloat>(M_PI / 2)));
    // The rounded π/2 has a cosine just off zero, an error the sides multiply, hence the wider
    // tolerance.
    EXPECT_NEAR(box.size.width, 100, 1e-3);
    EXPECT_NEAR(box.size.height, 300, 1e-3);
    // The angle of a rotation reads back from its components.
    CGAffineTransform r = CGAffineTransformMakeRotation(0.5f);
    // b holds the sine and a the cosine.
    EXPECT_NEAR(std::atan2(r.b, r.a), 0.5, 1e-6);
}

}  // namespace
