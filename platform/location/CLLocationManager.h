#pragma once
// CLLocationManager: position updates, region monitoring and beacon ranging for one client, reported to its
// delegate on the thread that created the manager (through the main queue when that is the main thread,
// otherwise through a serial queue of the manager's own).
//
// There is no radio or positioning hardware here: CLLocationSimulator (below) is the system's side. Tests
// and the run command tell it which beacons are in range, where the device is and what the user answers to
// the authorisation prompt, and every manager reports what follows from that to its delegate:
// - location updates: the current fix when updates start (if one is known) and every new fix;
// - monitored beacon regions: entry when a beacon of the region comes into range, exit when the last one
//   leaves (the state at the moment monitoring starts is taken as known, without an event);
// - ranging: the beacons of each ranged region when ranging starts, whenever the beacons in range change,
//   and once a second (on the clock) while ranging goes on; an empty list when none is in range.
// Updates and ranging need either authorisation, monitoring needs "always".
#include <memory>
#include <optional>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "location/CLBeacon.h"
#include "location/CLBeaconRegion.h"
#include "location/CLLocation.h"
#include "location/CLRegion.h"

class CLLocationManager;

enum class CLAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, AuthorizedAlways = 3, AuthorizedWhenInUse = 4 };

inline constexpr std::string_view kCLErrorDomain = "kCLErrorDomain";
enum CLError : long {
    kCLErrorLocationUnknown = 0,
    kCLErrorDenied = 1,
    kCLErrorRegionMonitoringDenied = 4,
    kCLErrorRangingUnavailable = 16,
};

// Every callback is optional.
class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    // At least one fix, the newest last.
    virtual void locationManagerDidUpdateLocations(CLLocationManager&, const std::vector<std::shared_ptr<CLLocation>>&) {}
    virtual void locationManagerDidFailWithError(CLLocationManager&, const NSError&) {}
    virtual void locationManagerDidChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus) {}
    virtual void locationManagerDidStartMonitoringForRegion(CLLocationManager&, const std::shared_ptr<CLRegion>&) {}
    virtual void locationManagerMonitoringDidFailForRegion(CLLocationManager&, const std::shared_ptr<CLRegion>&,
                                                           const NSError&) {}
    virtual void locationManagerDidEnterRegion(CLLocationManager&, const std::shared_ptr<CLRegion>&) {}
    virtual void locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLRegion>&) {}
    virtual void locationManagerDidRangeBeacons(CLLocationManager&, const std::vector<std::shared_ptr<CLBeacon>>&,
                                                const std::shared_ptr<CLBeaconRegion>&) {}
    virtual void locationManagerRangingBeaconsDidFailForRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&,
                                                               const NSError&) {}
};

class CLLocationManager : public NSObject {
public:
    CLLocationManager();
    ~CLLocationManager() override;

    static CLAuthorizationStatus authorizationStatus();
    static bool locationServicesEnabled() { return true; }
    static bool isRangingAvailable() { return true; }

    // Held weakly.
    std::shared_ptr<CLLocationManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<CLLocationManagerDelegate>& delegate);
    CLLocationAccuracy desiredAccuracy() const;
    void setDesiredAccuracy(CLLocationAccuracy accuracy);
    CLLocationDistance distanceFilter() const;
    void setDistanceFilter(CLLocationDistance distance);
    bool pausesLocationUpdatesAutomatically() const;
    void setPausesLocationUpdatesAutomatically(bool pauses);

    // While the status is not determined, the user is asked; the answer is reported to every manager's
    // delegate. Otherwise nothing happens.
    void requestAlwaysAuthorization();
    void requestWhenInUseAuthorization();

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;
    // The last fix known to the system, if any.
    std::shared_ptr<CLLocation> location() const;

    // Regions are known by identifier: a region with the identifier of one already monitored (or ranged)
    // replaces it.
    std::vector<std::shared_ptr<CLRegion>> monitoredRegions() const;
    void startMonitoringForRegion(const std::shared_ptr<CLRegion>& region);
    void stopMonitoringForRegion(const std::shared_ptr<CLRegion>& region);
    std::vector<std::shared_ptr<CLBeaconRegion>> rangedRegions() const;
    void startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);

    struct State;

private:
    friend class CLLocationSimulator;
    std::shared_ptr<State> state_;
};

// The system's side of location services, shared by every manager of the process. Callable from any thread.
class CLLocationSimulator {
public:
    // What the user answers to the next authorisation prompt: AuthorizedAlways (the default; a "when in use"
    // request then gets AuthorizedWhenInUse), AuthorizedWhenInUse or Denied.
    static void setAuthorizationAnswer(CLAuthorizationStatus answer);
    // The user changes the authorisation in the system settings.
    static void setAuthorizationStatus(CLAuthorizationStatus status);
    // The beacons the device hears now.
    static void setBeaconsInRange(std::vector<std::shared_ptr<CLBeacon>> beacons);
    static std::vector<std::shared_ptr<CLBeacon>> beaconsInRange();
    // A new fix.
    static void moveTo(std::shared_ptr<CLLocation> location);
    // Back to no fix, no beacons, status not determined and the default answer.
    static void reset();
};
