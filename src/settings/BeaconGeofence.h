#pragma once
// BeaconGeofence: the outline a geofenced beacon stores as "lat,lon;lat,lon;...", closed back to its first
// point, and whether a fix lies inside it (non-zero winding, in plain degrees).
#include <optional>
#include <string>
#include <utility>
#include <vector>

class BeaconGeofence {
public:
    using Point = std::pair<double, double>;  // latitude, longitude

    // Pieces that are not exactly two comma-separated parts are skipped; a part that is no number counts as 0.
    static BeaconGeofence fromBounds(const std::string& bounds);

    const std::vector<Point>& points() const { return points_; }
    // False for an outline of fewer than three points.
    bool contains(double latitude, double longitude) const;

    // The number a part of a point denotes, with "." as the decimal separator whatever the locale (the
    // outlines are data, not user input); 0 when it is no finite number.
    static double coordinateValue(const std::string& text);

private:
    std::vector<Point> points_;
};
