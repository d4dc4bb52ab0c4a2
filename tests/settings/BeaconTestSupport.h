/*
 * SetUp registers the value transformers and installs the manual clock before it takes the current
 * thread's context and builds the manager on it. The helpers insert into that same context, so the
 * manager and the tests work on the same records. A test feeds beacons to the manager, moves the
 * clock, and reads the resulting place and event pairs from `events`.
 */
#pragma once
// What the beacon tests share: the store in the test's sandbox on a manual clock, places, offers and beacons
// in the main context, and a beacon manager that records its events and shows its location manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/NSThread.h"
#include "foundation/NSDate.h"
#include "location/CLLocationManager.h"
#include "settings/BeaconManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDBeacon.h"
#include "store/ZDLocation.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"

inline constexpr const char* kUUID1 = "B9407F30-F5F8-466E-AFF9-25556B57FE6D";
inline constexpr const char* kUUID2 = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// The using-declarations inherit the constructors and make `beaconsManager` public here, so tests
// can reach it without BeaconManager itself being changed.
class TestBeaconManager : public BeaconManager {
public:
    using BeaconManager::BeaconManager;
    using BeaconManager::beaconsManager;
};

using BeaconEvent = std::pair<std::string, BeaconManager::EventType>;  // place identifier, event

class BeaconTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        clock = zdtest::installManualClock();
        context = managedObjectContext(NSThread::currentThread());
        manager = std::make_shared<TestBeaconManager>(context);
        manager->setBeaconHandled([recorded = recorded](const std::shared_ptr<ZDLocation>& place, BeaconManager::EventType type) {
            recorded->emplace_back(place ? place->identifier().value_or("") : "<none>", type);
        });
    }

    // Seconds on the reference-date scale, the one entrance, exit and notification times are
    // compared on. Add NSDate::kSince1970 before handing such a value to the clock's setWallTime.
    double now() const { return NSDate::now().timeIntervalSinceReferenceDate(); }

    std::shared_ptr<ZDLocation> place(const std::string& identifier, std::string_view type,
                                      const std::shared_ptr<ZDLocation>& parent = nullptr, std::string offers = "") {
        auto l = std::dynamic_pointer_cast<ZDLocation>(insertObject(context, "Location"));
        l->setIdentifier(identifier);
        l->setLocationType(std::string(type));
        l->setBrandOffers(offers);
        if (parent) l->setParent(parent);
        return l;
    }

    void brandOffer(const std::string& identifier) {
        insertObject(context, "BrandOffer", ValueDictionary{{"identifier", Value(identifier)}});
    }

    std::shared_ptr<ZDBeacon> beacon(const std::string& uuid, int major, int minor, bool uuidIdentified = true,
                                     const std::shared_ptr<ZDLocation>& location = nullptr) {
        auto b = std::dynamic_pointer_cast<ZDBeacon>(insertObject(context, "Beacon"));
        b->setUuid(uuid);
        b->setMajor(major);
        b->setMinor(minor);
        b->setUuidIdentified(uuidIdentified);
        if (location) b->setLocation(location);
        return b;
    }

    // Builds a ranged beacon, not a stored record. The parsed UUID is dereferenced unchecked, so
    // the text must be a valid UUID.
    static std::shared_ptr<CLBeacon> heard(const char* uuid, std::uint16_t major, std::uint16_t minor) {
        return std::make_shared<CLBeacon>(*NSUUID::fromString(uuid), major, minor);
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<TestBeaconManager> manager;
    // The handler owns what it records: a store block still running when the case ends may report after the
    // fixture is gone.
    std::shared_ptr<std::vector<BeaconEvent>> recorded = std::make_shared<std::vector<BeaconEvent>>();
    // Bound once to the vector behind `recorded`, so `recorded` must stay declared above it and
    // must not be pointed at another vector later.
    std::vector<BeaconEvent>& events = *recorded;
};
