// The visit rule of one beacon sighting and the geofence pass of a position fix.
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSDate.h"
#include "settings/BeaconGeofence.h"
#include "settings/BeaconManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBeacon.h"
#include "store/ZDLocation.h"

namespace {

double now() { return NSDate::now().timeIntervalSinceReferenceDate(); }

// Whether an entrance leads to offers: those of the nearest shop above it, else of the nearest mall.
bool entranceHasOffers(const std::shared_ptr<ZDLocation>& entrance) {
    auto place = entrance->ancestor(ZDLocation::Kind::Shop);
    if (!place) place = entrance->ancestor(ZDLocation::Kind::Mall);
    return place && place->fetchBrandOffers().count() > 0;
}

}  // namespace

void BeaconManager::report(const std::shared_ptr<ZDBeacon>& beacon, EventType type) {
    auto handler = beaconHandled();
    if (!handler) return;
    // The event names the beacon's place: a beacon without one has nothing to report.
    auto location = beacon->location();
    if (!location) return;
    handler(location, type);
}

void BeaconManager::processBeacon(const std::shared_ptr<ZDBeacon>& beacon) {
    if (!beacon) return;
    if (!beacon->tracking()) {
        beacon->setEntrance(now());
        beacon->setExit(0);
        beacon->setTracking(true);
        beacon->setRead(false);
        report(beacon, EventType::Entered);

        auto location = beacon->location();
        if (location && location->locationType() == ZDLocation::rawValue(ZDLocation::Kind::Entrance)) {
            double sinceNotification = beacon->notification() == 0 ? kNotificationSpacing : now() - beacon->notification();
            if (entranceHasOffers(location) && sinceNotification >= kNotificationSpacing) {
                beacon->setNotification(now());
                report(beacon, EventType::Notified);
            }
        }
        return;
    }
    if (now() - beacon->entrance() > kVisitLimit) beacon->setExit(now());
    if (beacon->exit() != 0) {
        beacon->setTracking(false);
        report(beacon, EventType::Exited);
    }
}

void BeaconManager::processBeaconLocation(const std::shared_ptr<CLLocation>& location) {
    if (!location) return;
    auto context = addChildManagedObjectContext();
    auto self = sharedAs<BeaconManager>();
    auto coordinate = location->coordinate();
    auto accuracy = location->horizontalAccuracy();
    context->performBlock([self, context, coordinate, accuracy] {
        for (auto& object : fetchObjects(context, ZDBeacon::entityName)) {
            auto beacon = std::dynamic_pointer_cast<ZDBeacon>(object);
            if (beacon && beacon->geofenced()) {
                // Without a stored outline the beacon has no area to be in.
                auto bounds = beacon->bounds();
                if (bounds && BeaconGeofence::fromBounds(*bounds).contains(coordinate.latitude, coordinate.longitude)) {
                    beacon->setLatitude(coordinate.latitude);
                    beacon->setLongitude(coordinate.longitude);
                    beacon->setAccuracy(accuracy);
                    self->processBeacon(beacon);
                }
            }
            saveContext(context);
        }
    });
}
