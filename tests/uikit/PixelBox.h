#pragma once
// Pixels of a screen's picture drawn at twice its size, looked for within a rectangle given in points.
#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "graphics/CGImage.h"

// The box (points, window coordinates) of the screen's pixels within the rectangle that match the test.
inline std::optional<CGRect> pixelBox(const CGImage& screen, CGRect rect, const std::function<bool(CGImage::RGBA)>& matches) {
    constexpr CGFloat scale = 2;
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = static_cast<int>(rect.origin.y * scale); y < static_cast<int>(CGRectGetMaxY(rect) * scale); ++y)
        for (int x = static_cast<int>(rect.origin.x * scale); x < static_cast<int>(CGRectGetMaxX(rect) * scale); ++x) {
            if (!matches(screen.pixelAt(x, y))) continue;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return CGRectMake(left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale);
}

inline bool isRed(CGImage::RGBA p) { return p.r > 200 && p.g < 60 && p.b < 60; }
inline bool isDark(CGImage::RGBA p) { return p.r < 90 && p.g < 90 && p.b < 90; }
