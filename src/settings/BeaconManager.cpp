/*
 * Connects the location service's callbacks to the stored beacon records. Starting turns on
 * position updates and queues a block that registers the regions; after that, ranged beacons and
 * region exits are looked up in the store and passed to processBeacon, while position fixes go to
 * processBeaconLocation. The store work runs in blocks on the context, and these blocks hold the
 * manager and the context so that both live until the work is done. The started flag guards both
 * start and stop against repeated calls.
 */
#include "settings/BeaconManager.h"

#include <limits>
#include <set>
#include <string>

#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBeacon.h"
#include "store/ZendarManagedObjectContext.h"
#include "uikit/UIApplication.h"

BeaconManager::BeaconManager(std::shared_ptr<NSManagedObjectContext> managedObjectContext)
    : managedObjectContext_(std::move(managedObjectContext)) {}

BeaconManager::~BeaconManager() = default;

std::shared_ptr<NSManagedObjectContext> BeaconManager::addChildManagedObjectContext() {
    // The leading :: picks the free function that takes a thread; without it the name would find
    // the member accessor, which takes no argument.
    return ::managedObjectContext(NSThread::currentThread());
}

std::shared_ptr<CLLocationManager> BeaconManager::beaconsManager() {
    if (locationManager_) return locationManager_;
    auto manager = std::make_shared<CLLocationManager>();
    // The delegate is in place before authorisation is asked for, so callbacks that follow from
    // the answer have a receiver.
    manager->setDelegate(sharedAs<BeaconManager>());
    manager->setDesiredAccuracy(kCLLocationAccuracyNearestTenMeters);
    // With automatic pausing the system may stop the updates of a device that seems at rest, and
    // the geofence pass depends on those fixes.
    manager->setPausesLocationUpdatesAutomatically(false);
    manager->requestAlwaysAuthorization();
    manager->requestWhenInUseAuthorization();
    // Kept so that later calls get the same configured manager and do not ask for authorisation
    // again.
    locationManager_ = manager;
    return manager;
}

void BeaconManager::startBeaconsMonitoring() {
    if (started()) return;
    beaconsManager()->startUpdatingLocation();
    auto context = addChildManagedObjectContext();
    auto self = sharedAs<BeaconManager>();
    context->performBlock([self, context] { self->registerRegions(context); });
    // Set once the registration is queued; the regions themselves are registered when the block
    // runs.
    setStarted(true);
}

void BeaconManager::registerRegions(const std::shared_ptr<NSManagedObjectContext>& context) {
    auto manager = beaconsManager();
    std::set<std::string> keys;
    for (auto& object : fetchObjects(context, ZDBeacon::entityName)) {
        auto beacon = std::dynamic_pointer_cast<ZDBeacon>(object);
        if (!beacon || !beacon->uuidIdentified()) continue;
        auto uuidText = beacon->uuid().value_or("");
        // The key leaves out the minor: two beacons with one uuid, major 7 and minors 1 and 2
        // share a key and so one region. It also serves as the region's identifier.
        auto key = uuidText + "." + std::to_string(beacon->major());
        if (keys.contains(key)) continue;
        // Rows the location service cannot take as a region are left out, once each.
        keys.insert(key);
        auto uuid = NSUUID::fromString(uuidText);
        // The range is checked before the cast below, because the service's major has 16 bits and
        // 65536 would turn into 0.
        if (!uuid || beacon->major() < 0 || beacon->major() > std::numeric_limits<CLBeaconMajorValue>::max()) {
            ZDLogError("Beacon region {} cannot be monitored: no valid uuid and major", key);
            continue;
        }
        auto region = std::make_shared<CLBeaconRegion>(*uuid, static_cast<CLBeaconMajorValue>(beacon->major()), key);
        region->setNotifyEntryStateOnDisplay(true);
        region->setNotifyOnEntry(true);
        region->setNotifyOnExit(true);
        // Both are needed: monitoring leads to the exit callback, which closes visits, and ranging
        // to the sightings, which open them.
        manager->startMonitoringForRegion(region);
        manager->startRangingBeaconsInRegion(region);
    }
}

void BeaconManager::stopBeaconsMonitoring() {
    if (!started()) return;
    auto manager = beaconsManager();
    // The list comes from the location manager and not from the store, so regions whose beacon
    // rows have since gone are ended too.
    for (auto& region : manager->monitoredRegions()) {
        // Only a beacon region can be ranged; a region of another kind just has its monitoring
        // stopped.
        if (auto beaconRegion = std::dynamic_pointer_cast<CLBeaconRegion>(region))
            manager->stopRangingBeaconsInRegion(beaconRegion);
        manager->stopMonitoringForRegion(region);
    }
    setStarted(false);
}

void BeaconManager::locationManagerDidUpdateLocations(CLLocationManager&, const std::vector<std::shared_ptr<CLLocation>>& locations) {
    if (locations.empty()) return;
    // The service lists fixes from oldest to newest, so the last one is the current position.
    auto location = locations.back();
    auto application = UIApplication::sharedApplication();
    if (application->applicationState() != UIApplicationState::Background) {
        processBeaconLocation(location);
        return;
    }
    // The pass is only scheduled here, so the task ends as soon as that is done.
    auto task = std::make_shared<UIBackgroundTaskIdentifier>(UIBackgroundTaskInvalid);
    // The handler holds the application weakly but shares the task identifier with this method.
    // Whichever ends the task first sets the identifier to invalid, and the other then leaves it
    // alone.
    std::weak_ptr<UIApplication> weakApplication = application;
    *task = application->beginBackgroundTaskWithExpirationHandler([weakApplication, task] {
        auto app = weakApplication.lock();
        if (app && *task != UIBackgroundTaskInvalid) app->endBackgroundTask(*task);
        *task = UIBackgroundTaskInvalid;
    });
    processBeaconLocation(location);
    if (*task != UIBackgroundTaskInvalid) {
        application->endBackgroundTask(*task);
        *task = UIBackgroundTaskInvalid;
    }
}

void BeaconManager::locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLRegion>& region) {
    // Only beacon regions with a major are registered here; anything else is not ours to handle.
    auto beaconRegion = std::dynamic_pointer_cast<CLBeaconRegion>(region);
    if (!beaconRegion || !beaconRegion->major()) {
        ZDLogInfo("Region exit ignored: {} is not a beacon region of a uuid and major", region ? region->identifier() : "");
        return;
    }
    // The values are copied out here, so the block needs neither the region nor the callback's
    // arguments.
    auto uuid = beaconRegion->proximityUUID().UUIDString();
    auto major = static_cast<std::int64_t>(*beaconRegion->major());
    auto context = addChildManagedObjectContext();
    auto self = sharedAs<BeaconManager>();
    context->performBlock([self, context, uuid, major] {
        auto predicate = NSPredicate::predicateWithFormat("uuid == %@ AND major = %@", {Value(uuid), Value(major)});
        for (auto& object : fetchObjects(context, ZDBeacon::entityName, kDefaultFetchLimit, predicate)) {
            auto beacon = std::dynamic_pointer_cast<ZDBeacon>(object);
            if (!beacon || !beacon->tracking()) continue;
            // The exit time must be set before processBeacon runs: it closes an open visit only
            // when the exit is non-zero or the visit is older than kVisitLimit. Without it, a
            // visit of ten minutes would stay open after the region was left.
            beacon->setExit(NSDate::now().timeIntervalSinceReferenceDate());
            self->processBeacon(beacon);
        }
        // One save covers all beacons changed in the loop, as processBeacon saves nothing itself.
        saveContext(context);
    });
}

void BeaconManager::locationManagerDidRangeBeacons(CLLocationManager&, const std::vector<std::shared_ptr<CLBeacon>>& beacons,
                                                   const std::shared_ptr<CLBeaconRegion>&) {
    auto self = sharedAs<BeaconManager>();
    for (auto& ranged : beacons) {
        ValueDictionary attributes{{"uuid", Value(ranged->proximityUUID().UUIDString())},
                                   {"major", Value(static_cast<std::int64_t>(ranged->major()))},
                                   {"minor", Value(static_cast<std::int64_t>(ranged->minor()))}};
        auto context = addChildManagedObjectContext();
        context->performBlock([self, context, attributes] {
            auto beacon = std::dynamic_pointer_cast<ZDBeacon>(fetchObject(context, ZDBeacon::entityName, attributes));
            // A beacon that is not in the store is ignored. For a known one the first sighting
            // opens a visit and later ones leave it open until the limit: entered at 1000, a
            // sighting at 4000 changes nothing (3000 seconds), and one at 4700 closes it (3700
            // seconds).
            if (beacon) self->processBeacon(beacon);
        });
    }
}
