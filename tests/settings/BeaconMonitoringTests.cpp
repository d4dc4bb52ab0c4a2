// The beacon manager over the location stand-in: which regions the stored beacons give, start and stop,
// and what ranging, region exits and position fixes do to the stored beacons.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "BeaconTestSupport.h"
#include "uikit/UIApplication.h"

namespace {

using Ids = std::set<std::string>;

// Returns a set, so comparisons ignore the order of the regions. It would also hide a region
// listed twice.
Ids identifiers(const std::vector<std::shared_ptr<CLRegion>>& regions) {
    Ids out;
    for (auto& r : regions) out.insert(r->identifier());
    return out;
}

// A separate overload is needed because a vector of pointers to beacon regions does not convert to
// a vector of pointers to plain regions.
Ids identifiers(const std::vector<std::shared_ptr<CLBeaconRegion>>& regions) {
    Ids out;
    for (auto& r : regions) out.insert(r->identifier());
    return out;
}

using Events = std::vector<BeaconEvent>;
using E = BeaconManager::EventType;

}  // namespace

// Seven stored beacons must give three regions: grouping, the monitoring flag, letter case and
// unusable keys are each tried by at least one of them.
TEST_F(BeaconTest, StartRegistersOneMonitoredAndRangedRegionPerUuidAndMajor) {
    std::string lower = kUUID1;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    beacon(kUUID1, 1, 1);
    beacon(kUUID1, 1, 2);       // same region as the first
    beacon(kUUID1, 2, 1);
    beacon(kUUID2, 1, 1, false);  // watched by its outline only
    beacon(lower, 1, 3);        // keys compare as text
    beacon("not-a-uuid", 1, 1);  // cannot be a region
    // A beacon's major is a 16-bit number, at most 65535.
    beacon(kUUID2, 70000, 1);   // major out of range
    ASSERT_FALSE(manager->started());

    manager->startBeaconsMonitoring();
    auto location = manager->beaconsManager();
    EXPECT_TRUE(manager->started());
    EXPECT_TRUE(location->isUpdatingLocation());
    EXPECT_EQ(location->desiredAccuracy(), kCLLocationAccuracyNearestTenMeters);
    EXPECT_FALSE(location->pausesLocationUpdatesAutomatically());
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::AuthorizedAlways);
    EXPECT_TRUE(location->monitoredRegions().empty()) << "the store work is scheduled, not done at once";

    zdtest::drainMain();
    // The first two beacons share ".1" and the third gives ".2". The lower-case beacon makes a
    // region of its own, since its key differs as text.
    Ids expected{std::string(kUUID1) + ".1", std::string(kUUID1) + ".2", lower + ".1"};
    EXPECT_EQ(identifiers(location->monitoredRegions()), expected);
    EXPECT_EQ(identifiers(location->rangedRegions()), expected);
    for (auto& region : location->monitoredRegions()) {
        auto beaconRegion = std::dynamic_pointer_cast<CLBeaconRegion>(region);
        ASSERT_TRUE(beaconRegion);
        EXPECT_TRUE(beaconRegion->notifyOnEntry() && beaconRegion->notifyOnExit() && beaconRegion->notifyEntryStateOnDisplay());
        // Holds for the lower-case region too: its identifier keeps the stored spelling, while the
        // parsed UUID prints in upper case.
        EXPECT_EQ(beaconRegion->proximityUUID().UUIDString(), kUUID1);
        // With no minor set, a region covers each beacon that has its UUID and major.
        EXPECT_FALSE(beaconRegion->minor());
        // A UUID's text is 36 characters long. The prefix is taken from the identifier itself
        // because one of the three is in lower case, so only the "." and the major after it are
        // really checked.
        EXPECT_EQ(region->identifier(), region->identifier().substr(0, 36) + "." + std::to_string(*beaconRegion->major()));
    }
}

// Runs stop, start, start, stop, start, and checks after each step what changed and what did not.
TEST_F(BeaconTest, StartAndStopOnlyActWhenTheStateChanges) {
    manager->stopBeaconsMonitoring();
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::NotDetermined)
        << "a stop before any start makes no location manager";

    beacon(kUUID1, 1, 1);
    manager->startBeaconsMonitoring();
    zdtest::drainMain();
    auto location = manager->beaconsManager();
    // Stored while monitoring is on. The second start must not pick it up, but the start that
    // follows a stop must.
    beacon(kUUID1, 2, 1);
    manager->startBeaconsMonitoring();
    zdtest::drainMain();
    EXPECT_EQ(identifiers(location->monitoredRegions()), Ids{std::string(kUUID1) + ".1"}) << "a second start does nothing";

    manager->stopBeaconsMonitoring();
    EXPECT_FALSE(manager->started());
    EXPECT_TRUE(location->monitoredRegions().empty());
    EXPECT_TRUE(location->rangedRegions().empty());
    EXPECT_TRUE(location->isUpdatingLocation()) << "updates go on after a stop";

    manager->startBeaconsMonitoring();
    zdtest::drainMain();
    EXPECT_EQ(manager->beaconsManager(), location) << "one location manager for the manager's life";
    EXPECT_EQ(identifiers(location->monitoredRegions()), (Ids{std::string(kUUID1) + ".1", std::string(kUUID1) + ".2"}))
        << "regions come from the store as it stands at the new start";
}

TEST_F(BeaconTest, RangingOpensVisitsOfStoredBeaconsOnly) {
    // Each place holds one beacon.
    auto seen = beacon(kUUID1, 1, 1, true, place("door", "SHOP"));
    auto other = beacon(kUUID1, 1, 2, true, place("door", "SHOP"));
    std::string lower = kUUID1;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    auto lowerCase = beacon(lower, 1, 1, false, place("door", "SHOP"));
    ASSERT_TRUE(saveContext(context));
    manager->startBeaconsMonitoring();
    zdtest::drainMain();

    // The second sighting has a minor that no stored beacon has. It falls in the same region, yet
    // must open no visit and report no event.
    CLLocationSimulator::setBeaconsInRange({heard(kUUID1, 1, 1), heard(kUUID1, 1, 9)});
    zdtest::drainMain();
    EXPECT_TRUE(seen->tracking());
    EXPECT_EQ(seen->entrance(), now());
    EXPECT_FALSE(other->tracking());
    EXPECT_FALSE(lowerCase->tracking()) << "a ranged beacon matches the canonical upper-case text only";
    EXPECT_EQ(events, (Events{{"door", E::Entered}}));
    EXPECT_TRUE(context->hasChanges()) << "ranging leaves the saving to others";

    // Heard again and again: one visit for an hour, closed by the first sighting after it, then a new one.
    zdtest::advanceClock(*clock, 3600);
    // The limit is inclusive. At 3600 s after the entrance the visit is still open, at 3601 s a
    // sighting closes it, and only the next one, at 3602 s, opens a new visit. The closing
    // sighting does not open one itself.
    EXPECT_EQ(events.size(), 1u);
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(seen->tracking());
    zdtest::advanceClock(*clock, 1);
    EXPECT_TRUE(seen->tracking());
    EXPECT_EQ(events, (Events{{"door", E::Entered}, {"door", E::Exited}, {"door", E::Entered}}));
}

TEST_F(BeaconTest, LeavingARegionEndsTheVisitsOfItsTrackingBeaconsAndSaves) {
    // Each place holds one beacon.
    auto first = beacon(kUUID1, 1, 1, true, place("shop", "SHOP"));
    auto second = beacon(kUUID1, 1, 2, true, place("shop", "SHOP"));
    auto idle = beacon(kUUID1, 1, 3, true, place("shop", "SHOP"));
    auto elsewhere = beacon(kUUID1, 2, 1, true, place("other", "SHOP"));
    // Visits are opened by hand, so the test does not depend on ranging to start them. The idle
    // beacon is left out on purpose.
    for (auto& b : {first, second, elsewhere}) {
        b->setTracking(true);
        b->setEntrance(now());
    }
    // Saved here so that the check for unsaved changes at the end speaks only of what the region
    // exit did.
    ASSERT_TRUE(saveContext(context));
    // Set before the start, so that both regions are occupied from the beginning. A region nobody
    // was in could not be left.
    CLLocationSimulator::setBeaconsInRange({heard(kUUID1, 1, 1), heard(kUUID1, 2, 1)});
    manager->startBeaconsMonitoring();
    zdtest::drainMain();
    ASSERT_TRUE(events.empty()) << "open visits go on while heard";

    // A minute is well within the hour that a visit may last, so the exits below come from leaving
    // the region and not from the time limit.
    zdtest::advanceClock(*clock, 60);
    // Major 1 now has no beacon in range, so its region is left, while major 2 is still heard.
    // Both open visits of major 1 end, including that of the second beacon, which was never heard
    // here.
    CLLocationSimulator::setBeaconsInRange({heard(kUUID1, 2, 1)});
    zdtest::drainMain();
    EXPECT_EQ(events, (Events{{"shop", E::Exited}, {"shop", E::Exited}}));
    for (auto& b : {first, second}) {
        EXPECT_FALSE(b->tracking());
        // The clock has not moved since the region was left, so the exit time equals the present
        // moment exactly.
        EXPECT_EQ(b->exit(), now());
    }
    EXPECT_FALSE(idle->tracking());
    EXPECT_EQ(idle->exit(), 0) << "a beacon with no open visit is left as it is";
    EXPECT_TRUE(elsewhere->tracking());
    EXPECT_FALSE(context->hasChanges()) << "the exit is saved";
}

// No beacon is in range here, so each visit can only come from the position fix. Two outlines hold
// the position, and the other three beacons each fail for a different reason.
TEST_F(BeaconTest, FixesInsideGeofencesAreSightingsAndAreSaved) {
    // Corners are written as latitude,longitude and separated by semicolons. This square runs from
    // 55 to 56 in latitude and 37 to 38 in longitude, so it holds the fix at 55.5, 37.5.
    const char* square = "55,37;55,38;56,38;56,37";
    auto mallPlace = [&] { return place("mall", "SHOPPING_MALL"); };  // one beacon per place
    auto inA = beacon(kUUID1, 1, 1, false, mallPlace());
    inA->setGeofenced(true);
    inA->setBounds(std::string(square));
    auto inB = beacon(kUUID1, 1, 2, false, place("park", "SHOP"));
    inB->setGeofenced(true);
    // A larger outline around the same position, 50 to 60 by 30 to 40: one fix can open visits in
    // several overlapping outlines.
    inB->setBounds(std::string("50,30;60,30;60,40;50,40"));
    auto outside = beacon(kUUID1, 1, 3, false, mallPlace());
    outside->setGeofenced(true);
    outside->setBounds(std::string("0,0;0,1;1,1"));
    auto noOutline = beacon(kUUID1, 1, 4, false, mallPlace());
    noOutline->setGeofenced(true);
    auto notGeofenced = beacon(kUUID1, 1, 5, false, mallPlace());
    notGeofenced->setBounds(std::string(square));
    ASSERT_TRUE(saveContext(context));

    manager->startBeaconsMonitoring();
    zdtest::drainMain();
    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(55.5, 37.5, 12));
    zdtest::drainMain();

    for (auto& b : {inA, inB}) {
        EXPECT_TRUE(b->tracking());
        EXPECT_EQ(b->latitude(), 55.5);
        EXPECT_EQ(b->longitude(), 37.5);
        EXPECT_EQ(b->accuracy(), 12);
    }
    // One has its outline elsewhere, one is flagged but has no outline, and one has a matching
    // outline without the flag. The flag and an outline that holds the fix are both needed.
    for (auto& b : {outside, noOutline, notGeofenced}) {
        EXPECT_FALSE(b->tracking());
        EXPECT_EQ(b->latitude(), 0);
    }
    EXPECT_EQ(events, (Events{{"mall", E::Entered}, {"park", E::Entered}}));
    EXPECT_FALSE(context->hasChanges());

    // The coordinates are not swapped: the same outline does not hold (37.5, 55.5).
    events.clear();
    // More than the hour a visit may last. If the swapped position counted as a sighting, it would
    // now close the open visit and report an exit, so the empty event list proves that it did not
    // count.
    zdtest::advanceClock(*clock, 4000);
    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(37.5, 55.5, 12));
    zdtest::drainMain();
    EXPECT_TRUE(events.empty());
    // A fix outside the outline does not end the visit by itself.
    EXPECT_TRUE(inA->tracking());
}

TEST_F(BeaconTest, AFixInTheBackgroundRunsThePassWithoutLeavingATaskRunning) {
    auto b = beacon(kUUID1, 1, 1, false, place("mall", "SHOPPING_MALL"));
    b->setGeofenced(true);
    b->setBounds(std::string("55,37;55,38;56,38;56,37"));
    ASSERT_TRUE(saveContext(context));
    manager->startBeaconsMonitoring();
    auto application = UIApplication::sharedApplication();
    application->sendToBackground();
    // Lets the work scheduled by the start run before the fix arrives, so what follows is down to
    // the fix alone.
    zdtest::drainMain();
    ASSERT_EQ(application->applicationState(), UIApplicationState::Background);

    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(55.5, 37.5, 12));
    zdtest::drainMain();
    EXPECT_TRUE(b->tracking());
    // By the time the pass is done, any background task begun for it must have been ended; the
    // system limits how long an app may hold one.
    EXPECT_EQ(application->runningBackgroundTaskCount(), 0u);
    EXPECT_EQ(events, (Events{{"mall", E::Entered}}));
}

// The visit is opened and saved in the main context, then ended through a manager whose start ran
// on another thread. The test checks both where the event is reported and how far the save goes.
TEST_F(BeaconTest, AManagerStartedOffTheMainThreadWorksInChildContextsThatSaveIntoTheMainOne) {
    auto first = beacon(kUUID1, 1, 1, true, place("shop", "SHOP"));
    first->setTracking(true);
    first->setEntrance(now());
    ASSERT_TRUE(saveContext(context));
    // Owned by the handler: a child context's block still running when the case ends may report after it.
    struct Reports {
        std::mutex mutex;
        Events events;
        bool offMainThread = true;
    };
    // The handler captures this pointer by value and so shares ownership, which keeps the mutex
    // and the list alive for a report that comes after the test body has returned.
    auto reports = std::make_shared<Reports>();
    manager->setBeaconHandled([reports](const std::shared_ptr<ZDLocation>& place, BeaconManager::EventType type) {
        // Reports come from other threads while the test body reads the same fields.
        std::lock_guard lock(reports->mutex);
        // Once one report has come on the main thread, the flag stays false, so a later good
        // report cannot hide it.
        reports->offMainThread = reports->offMainThread && !NSThread::isMainThread();
        reports->events.emplace_back(place->identifier().value_or(""), type);
    });
    // The beacon must be in range first, or its later disappearance would not count as leaving the
    // region.
    CLLocationSimulator::setBeaconsInRange({heard(kUUID1, 1, 1)});

    std::atomic<bool> started{false};
    std::thread worker([&] {
        manager->startBeaconsMonitoring();
        started = true;
    });
    // `started` is tested first, so the manager is not asked for its location manager while the
    // start is still running. Waiting for a ranged region matters too: clearing the range before
    // one is registered would cause no exit. The main queue is served meanwhile.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return started && !manager->beaconsManager()->rangedRegions().empty(); }));
    worker.join();

    CLLocationSimulator::setBeaconsInRange({});
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !first->tracking(); }))
        << "the child context's save reaches the main context";
    EXPECT_TRUE(context->hasChanges()) << "and stops there";
    // Taken only after the wait. Held during it, the lock would block the handler on its own
    // thread and could stall the work the wait depends on.
    std::lock_guard lock(reports->mutex);
    EXPECT_EQ(reports->events, (Events{{"shop", E::Exited}}));
    EXPECT_TRUE(reports->offMainThread) << "events come from the child contexts' queues";
}
