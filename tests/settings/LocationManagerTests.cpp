// The location stand-in: authorisation prompts, updates, region entry and exit, and ranging, each reported
// to the delegate later on the main queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NSUUID.h"
#include "location/CLLocationManager.h"
#include "testing/TestSupport.h"

namespace {

// Beacons and regions in these tests all carry this one UUID, so the major number alone decides
// whether a beacon belongs to a region.
constexpr const char* kUUID = "B9407F30-F5F8-466E-AFF9-25556B57FE6D";

// Turns each callback into one short string, kept in arrival order, so a test can compare both
// what was reported and in which order with a single expectation.
struct Recorder : CLLocationManagerDelegate {
    std::vector<std::string> log;
    void locationManagerDidUpdateLocations(CLLocationManager&, const std::vector<std::shared_ptr<CLLocation>>& l) override {
        // Takes the last location of the batch, so the batch must not be empty. std::to_string
        // prints six decimals, which is why a latitude of 10 is expected as "fix 10.000000".
        log.push_back("fix " + std::to_string(l.back()->coordinate().latitude));
    }
    void locationManagerDidFailWithError(CLLocationManager&, const NSError& e) override {
        log.push_back("fail " + std::to_string(e.code));
    }
    void locationManagerDidChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus s) override {
        // The status is logged as its number. In the tests below 2 is denied, 3 is always and 4 is
        // when in use.
        log.push_back("status " + std::to_string(static_cast<int>(s)));
    }
    void locationManagerMonitoringDidFailForRegion(CLLocationManager&, const std::shared_ptr<CLRegion>& r, const NSError&) override {
        log.push_back("monitoring failed " + r->identifier());
    }
    void locationManagerDidEnterRegion(CLLocationManager&, const std::shared_ptr<CLRegion>& r) override {
        log.push_back("enter " + r->identifier());
    }
    void locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLRegion>& r) override {
        log.push_back("exit " + r->identifier());
    }
    void locationManagerDidRangeBeacons(CLLocationManager&, const std::vector<std::shared_ptr<CLBeacon>>& beacons,
                                        const std::shared_ptr<CLBeaconRegion>& r) override {
        std::string text = "range " + r->identifier() + ":";
        // Beacons are written as major.minor, so 1/5 and 1/6 give "range one: 1.5 1.6". An empty
        // list leaves just "range one:", which still shows that a ranging report came.
        for (auto& b : beacons) text += " " + std::to_string(b->major()) + "." + std::to_string(b->minor());
        log.push_back(text);
    }
};

std::shared_ptr<CLBeacon> heard(std::uint16_t major, std::uint16_t minor) {
    return std::make_shared<CLBeacon>(*NSUUID::fromString(kUUID), major, minor);
}

class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the manual clock in place time stands still until a test calls advanceClock, so the
        // repeated ranging reports can be counted exactly.
        clock = zdtest::installManualClock();
        manager = std::make_shared<CLLocationManager>();
        manager->setDelegate(recorder);
    }
    // Runs what waits on the main queue, then hands over the log and leaves it empty. Each
    // expectation therefore sees just the callbacks since the previous take, and a call made only
    // to discard them is useful too.
    std::vector<std::string> take() {
        zdtest::drainMain();
        return std::exchange(recorder->log, {});
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<CLLocationManager> manager;
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(LocationManagerTest, AuthorisationIsAskedOnceAndAnsweredToTheDelegate) {
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::NotDetermined);
    // The scripted answer is wider than the request that follows, which shows that the request
    // limits what is granted: the result is 4, not 3.
    CLLocationSimulator::setAuthorizationAnswer(CLAuthorizationStatus::AuthorizedAlways);
    manager->requestWhenInUseAuthorization();
    EXPECT_TRUE(recorder->log.empty()) << "the answer comes later, on the main queue";
    EXPECT_EQ(take(), Log{"status 4"}) << "a when-in-use request gets when-in-use";
    manager->requestAlwaysAuthorization();
    EXPECT_EQ(take(), Log{}) << "a decided status is not asked again";

    // Setting the status directly, without a request, is also reported to the delegate.
    CLLocationSimulator::setAuthorizationStatus(CLAuthorizationStatus::Denied);
    EXPECT_EQ(take(), Log{"status 2"});
    manager->startUpdatingLocation();
    // Starting is not refused silently: while denied, it produces an error with code 1 and no fix.
    EXPECT_EQ(take(), Log{"fail 1"});
}

TEST_F(LocationManagerTest, UpdatesReportTheCurrentFixAndEveryNewOneWhileRunning) {
    manager->requestAlwaysAuthorization();
    // The position is remembered although nobody listens yet. It comes back as the first fix once
    // updates start, without another move.
    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(10, 20, 5));
    EXPECT_EQ(take(), Log{"status 3"}) << "no fix before updates start";
    manager->startUpdatingLocation();
    EXPECT_EQ(take(), Log{"fix 10.000000"});
    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(11, 20, 5));
    EXPECT_EQ(take(), Log{"fix 11.000000"});
    manager->stopUpdatingLocation();
    CLLocationSimulator::moveTo(std::make_shared<CLLocation>(12, 20, 5));
    EXPECT_EQ(take(), Log{});
}

TEST_F(LocationManagerTest, BeaconRegionsReportEntryExitAndRanging) {
    manager->requestAlwaysAuthorization();
    // A beacon of major 2 is in range from the start, so the first reports also prove that the
    // region of major 1 ignores it.
    CLLocationSimulator::setBeaconsInRange({heard(2, 1)});
    take();
    // The region fixes the major but no minor, so 1.5 and 1.6 both belong to it.
    auto region = std::make_shared<CLBeaconRegion>(*NSUUID::fromString(kUUID), 1, "one");
    manager->startMonitoringForRegion(region);
    manager->startRangingBeaconsInRegion(region);
    EXPECT_EQ(take(), Log{"range one:"}) << "ranging starts with the beacons in range now (none of major 1)";

    CLLocationSimulator::setBeaconsInRange({heard(1, 5), heard(2, 1), heard(1, 6)});
    // One change of beacons gives two reports, entry before ranging, and 2.1 is filtered out of
    // the list.
    EXPECT_EQ(take(), (Log{"enter one", "range one: 1.5 1.6"}));
    zdtest::advanceClock(*clock, 1);
    EXPECT_EQ(take(), Log{"range one: 1.5 1.6"}) << "ranging goes on every second";
    // The region is left only when its last beacon goes. Here 1.5 disappears but 1.6 remains.
    CLLocationSimulator::setBeaconsInRange({heard(1, 6)});
    EXPECT_EQ(take(), Log{"range one: 1.6"}) << "still inside: no exit";
    CLLocationSimulator::setBeaconsInRange({});
    // Ranging still reports after the exit, now with an empty list.
    EXPECT_EQ(take(), (Log{"exit one", "range one:"}));

    // A region of the same identifier replaces the earlier one; stopped regions report nothing.
    manager->startMonitoringForRegion(std::make_shared<CLBeaconRegion>(*NSUUID::fromString(kUUID), 2, "one"));
    ASSERT_EQ(manager->monitoredRegions().size(), 1u);
    manager->stopRangingBeaconsInRegion(region);
    // The object passed in is the earlier region of major 1, yet the replacement of major 2 is the
    // one removed: regions are matched by identifier.
    manager->stopMonitoringForRegion(region);
    take();
    EXPECT_TRUE(manager->monitoredRegions().empty());
    // Beacons of both majors come into range, so neither the first region nor its replacement
    // could stay unnoticed if it were still active. The two seconds that follow would also bring
    // out leftover ranging.
    CLLocationSimulator::setBeaconsInRange({heard(1, 5), heard(2, 1)});
    zdtest::advanceClock(*clock, 2);
    EXPECT_EQ(take(), Log{});
}

TEST_F(LocationManagerTest, MonitoringNeedsTheAlwaysAuthorisation) {
    // The application asks for always but the user grants less, which is the case that separates
    // monitoring from ranging.
    CLLocationSimulator::setAuthorizationAnswer(CLAuthorizationStatus::AuthorizedWhenInUse);
    manager->requestAlwaysAuthorization();
    take();
    auto region = std::make_shared<CLBeaconRegion>(*NSUUID::fromString(kUUID), 1, "one");
    manager->startMonitoringForRegion(region);
    manager->startRangingBeaconsInRegion(region);
    // The refusal arrives through the delegate, not from the start call, and does not hold up the
    // ranging started after it.
    EXPECT_EQ(take(), (Log{"monitoring failed one", "range one:"}));
    CLLocationSimulator::setBeaconsInRange({heard(1, 1)});
    EXPECT_EQ(take(), Log{"range one: 1.1"}) << "ranging works when in use, entry is not reported";
}
