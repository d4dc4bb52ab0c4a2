#pragma once
// NSRange: a location and a length, counted in the units of the text or list it describes (UTF-16 code
// units for attributed strings and text-field selections).
#include <cstddef>
#include <limits>

using NSUInteger = std::size_t;
inline constexpr NSUInteger NSNotFound = std::numeric_limits<long>::max();

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;

    bool operator==(const NSRange&) const = default;
};

inline constexpr NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }
inline constexpr NSUInteger NSMaxRange(NSRange r) { return r.location + r.length; }
inline constexpr bool NSLocationInRange(NSUInteger location, NSRange r) {
    return location >= r.location && location - r.location < r.length;
}
// The overlap of two ranges; an empty range at the later start when they do not overlap.
inline constexpr NSRange NSIntersectionRange(NSRange a, NSRange b) {
    NSUInteger start = a.location > b.location ? a.location : b.location;
    NSUInteger endA = NSMaxRange(a), endB = NSMaxRange(b);
    NSUInteger end = endA < endB ? endA : endB;
    if (end <= start) return {start, 0};
    return {start, end - start};
}
