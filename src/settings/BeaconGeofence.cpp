/*
 * Turns an outline's text into points and decides whether a position lies inside by counting how
 * often the edges wind round it. fromBounds does the parsing through split and coordinateValue;
 * contains only reads the finished points.
 */
#include "settings/BeaconGeofence.h"

#include <charconv>
#include <cmath>

#include "util/String+Extensions.h"

namespace {

// Empty parts are kept, so "1,2;" gives "1,2" and "". fromBounds then drops the empty piece, as it
// has no two parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Which side of the line a->b the point p lies: > 0 left, < 0 right, 0 on it.
double side(const BeaconGeofence::Point& a, const BeaconGeofence::Point& b, const BeaconGeofence::Point& p) {
    // With a = (0,0), b = (0,4) and p = (1,2) this is 0*2 - 1*4 = -4, so p lies right.
    return (b.first - a.first) * (p.second - a.second) - (p.first - a.first) * (b.second - a.second);
}

}  // namespace

double BeaconGeofence::coordinateValue(const std::string& text) {
    auto trimmedText = trimmed(text);
    const char* begin = trimmedText.data();
    const char* end = begin + trimmedText.size();
    // std::from_chars takes a minus sign but no plus sign.
    if (begin != end && *begin == '+') ++begin;
    double value = 0;
    auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text must be used up: "12.5x" gives 0, not 12.5.
    if (error != std::errc() || ptr != end || !std::isfinite(value)) return 0;
    return value;
}

BeaconGeofence BeaconGeofence::fromBounds(const std::string& bounds) {
    BeaconGeofence geofence;
    for (auto& piece : split(bounds, ';')) {
        auto parts = split(piece, ',');
        if (parts.size() != 2) continue;
        geofence.points_.emplace_back(coordinateValue(parts[0]), coordinateValue(parts[1]));
    }
    return geofence;
}

bool BeaconGeofence::contains(double latitude, double longitude) const {
    if (points_.size() < 3) return false;
    Point p{latitude, longitude};
    int winding = 0;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const auto& a = points_[i];
        const auto& b = points_[(i + 1) % points_.size()];  // the last edge closes the outline
        // Each edge counts one of its ends and not the other, so a corner at p's longitude is not
        // counted twice. For the square (0,0), (0,4), (4,4), (4,0) and p = (2,2), only the edge
        // from (4,4) to (4,0) counts, with side -8, and the winding is -1.
        if (a.second <= p.second) {
            if (b.second > p.second && side(a, b, p) > 0) ++winding;
        } else if (b.second <= p.second && side(a, b, p) < 0) {
            --winding;
        }
    }
    // The sign only tells the direction in which the outline was drawn; both directions count as
    // inside.
    return winding != 0;
}
