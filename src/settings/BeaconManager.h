#pragma once
// BeaconManager: watches the beacons kept in the store through the location service (one beacon region per
// uuid and major, monitored and ranged) and turns what the service reports into visits: beacons ranged
// nearby, regions left and position fixes inside a beacon's geofence. Each visit event goes to
// `beaconHandled` with the beacon's place. The store work runs on the calling thread's store context.
#include <functional>
#include <memory>

#include "foundation/NSObject.h"
#include "location/CLLocationManager.h"

class NSManagedObjectContext;
class ZDBeacon;
class ZDLocation;

class BeaconManager : public NSObject, public CLLocationManagerDelegate {
public:
    enum class EventType { Exited, Entered, Notified };
    using BeaconHandled = std::function<void(const std::shared_ptr<ZDLocation>& beacon, EventType type)>;

    // An open visit older than this is closed at its next sighting.
    static constexpr double kVisitLimit = 3600;
    // The least time between two notification events of one beacon.
    static constexpr double kNotificationSpacing = 43200;

    explicit BeaconManager(std::shared_ptr<NSManagedObjectContext> managedObjectContext);
    ~BeaconManager() override;

    virtual std::shared_ptr<NSManagedObjectContext> managedObjectContext() const { return managedObjectContext_; }
    virtual bool started() const { return started_; }
    virtual BeaconHandled beaconHandled() const { return beaconHandled_; }
    virtual void setBeaconHandled(BeaconHandled handler) { beaconHandled_ = std::move(handler); }

    // Ends ranging and monitoring of every region the location manager monitors; updates go on.
    virtual void stopBeaconsMonitoring();
    // Starts location updates and, later on the calling thread's context, one monitored and ranged region
    // per distinct uuid and major of the stored beacons watched by radio. Does nothing while started.
    virtual void startBeaconsMonitoring();

    // Schedules the geofence pass for the fix on the calling thread's context, which it saves.
    virtual void processBeaconLocation(const std::shared_ptr<CLLocation>& location);
    // The visit rule for one sighting of the beacon, on its own context's queue; saves nothing.
    virtual void processBeacon(const std::shared_ptr<ZDBeacon>& beacon);

    void locationManagerDidUpdateLocations(CLLocationManager& manager,
                                           const std::vector<std::shared_ptr<CLLocation>>& locations) override;
    void locationManagerDidExitRegion(CLLocationManager& manager, const std::shared_ptr<CLRegion>& region) override;
    void locationManagerDidRangeBeacons(CLLocationManager& manager, const std::vector<std::shared_ptr<CLBeacon>>& beacons,
                                        const std::shared_ptr<CLBeaconRegion>& region) override;

protected:
    // The calling thread's store context: the main one on the main thread, a new child of it elsewhere.
    virtual std::shared_ptr<NSManagedObjectContext> addChildManagedObjectContext();
    // The location manager, made (and asked for authorisation) on first use.
    virtual std::shared_ptr<CLLocationManager> beaconsManager();
    virtual void setStarted(bool started) { started_ = started; }

private:
    void registerRegions(const std::shared_ptr<NSManagedObjectContext>& context);
    void report(const std::shared_ptr<ZDBeacon>& beacon, EventType type);

    std::shared_ptr<NSManagedObjectContext> managedObjectContext_;
    bool started_ = false;
    BeaconHandled beaconHandled_;
    std::shared_ptr<CLLocationManager> locationManager_;
};
