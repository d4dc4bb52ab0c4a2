#pragma once
// CLLocation: one position fix (coordinate in degrees, horizontal accuracy in metres, time), with the
// accuracy constants a location manager is asked for.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"

using CLLocationDegrees = double;
using CLLocationAccuracy = double;
using CLLocationDistance = double;

struct CLLocationCoordinate2D {
    CLLocationDegrees latitude = 0;
    CLLocationDegrees longitude = 0;
};

inline constexpr CLLocationAccuracy kCLLocationAccuracyBestForNavigation = -2;
inline constexpr CLLocationAccuracy kCLLocationAccuracyBest = -1;
inline constexpr CLLocationAccuracy kCLLocationAccuracyNearestTenMeters = 10;
inline constexpr CLLocationAccuracy kCLLocationAccuracyHundredMeters = 100;
inline constexpr CLLocationAccuracy kCLLocationAccuracyKilometer = 1000;
inline constexpr CLLocationAccuracy kCLLocationAccuracyThreeKilometers = 3000;
// Every move is reported.
inline constexpr CLLocationDistance kCLDistanceFilterNone = -1;

class CLLocation : public NSObject {
public:
    CLLocation(CLLocationDegrees latitude, CLLocationDegrees longitude, CLLocationAccuracy horizontalAccuracy = 0,
               NSDate timestamp = NSDate::now())
        : coordinate_{latitude, longitude}, horizontalAccuracy_(horizontalAccuracy), timestamp_(timestamp) {}

    CLLocationCoordinate2D coordinate() const { return coordinate_; }
    // Negative when the fix has no valid position.
    CLLocationAccuracy horizontalAccuracy() const { return horizontalAccuracy_; }
    NSDate timestamp() const { return timestamp_; }

private:
    CLLocationCoordinate2D coordinate_;
    CLLocationAccuracy horizontalAccuracy_;
    NSDate timestamp_;
};
