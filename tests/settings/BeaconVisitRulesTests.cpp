// The visit rule of one sighting (opening, the hour limit, leaving, spaced notifications at entrances with
// offers) and the geofence outline.
#include "BeaconTestSupport.h"
#include "settings/BeaconGeofence.h"

namespace {

using Events = std::vector<BeaconEvent>;
using E = BeaconManager::EventType;

}  // namespace

// The exit of 123 and the read flag are leftovers of an earlier visit. Opening a new one has to
// reset both, otherwise the old exit would close the visit at its next sighting.
TEST_F(BeaconTest, AVisitOpensLastsAnHourAndClosesAtTheNextSighting) {
    auto b = beacon(kUUID1, 1, 1, true, place("shop", "SHOP"));
    b->setExit(123);
    b->setRead(true);
    double opened = now();
    manager->processBeacon(b);
    EXPECT_TRUE(b->tracking());
    EXPECT_EQ(b->entrance(), opened);
    EXPECT_EQ(b->exit(), 0);
    EXPECT_FALSE(b->read());
    EXPECT_EQ(events, (Events{{"shop", E::Entered}}));

    clock->advance(3600);
    manager->processBeacon(b);
    EXPECT_TRUE(b->tracking()) << "exactly an hour is still the same visit";
    EXPECT_EQ(b->entrance(), opened);
    EXPECT_EQ(events.size(), 1u);

    // Now 3601 seconds after the opening. The sighting that finds the visit too old only closes
    // it, and the exit is the time of that sighting, not the opening plus an hour.
    clock->advance(1);
    manager->processBeacon(b);
    EXPECT_FALSE(b->tracking());
    EXPECT_EQ(b->exit(), now());
    EXPECT_EQ(events, (Events{{"shop", E::Entered}, {"shop", E::Exited}}));

    // The clock has not moved since the visit closed: closing and reopening take two sightings,
    // but no time has to pass between them.
    manager->processBeacon(b);
    EXPECT_TRUE(b->tracking());
    EXPECT_EQ(b->entrance(), now());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), (BeaconEvent{"shop", E::Entered}));
}

// Ten seconds is far below the hour limit, so it is the non-zero exit alone that closes the visit
// here.
TEST_F(BeaconTest, ASetExitClosesAnOpenVisitAtOnce) {
    auto b = beacon(kUUID1, 1, 1, true, place("shop", "SHOP"));
    manager->processBeacon(b);
    clock->advance(10);
    b->setExit(now());
    manager->processBeacon(b);
    EXPECT_FALSE(b->tracking());
    EXPECT_EQ(events, (Events{{"shop", E::Entered}, {"shop", E::Exited}}));
}

TEST_F(BeaconTest, OnlyEntrancesWithOffersAboveThemNotify) {
    brandOffer("o1");
    brandOffer("o2");
    struct Case {
        const char* name;
        bool shopAbove;
        const char* shopOffers;
        const char* mallOffers;
        const char* placeType;
        bool notified;
    };
    // The nearest shop decides: in the second case its empty offers block the notification
    // although the mall has "o2", while in the third there is no shop in between and the mall's
    // offers count. An offer also has to exist as a BrandOffer record, which "missing" does not.
    const Case cases[] = {
        {"entrance under a shop with offers", true, "o1", "", "ENTER_EXIT", true},
        {"entrance under a shop without offers in a mall with offers", true, "", "o2", "ENTER_EXIT", false},
        {"entrance directly under a mall with offers", false, "", "o2", "ENTER_EXIT", true},
        {"offers named but not stored", true, "missing", "", "ENTER_EXIT", false},
        {"a shop, not an entrance", true, "o1", "o2", "SHOP", false},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto mall = place("mall" + std::to_string(n), "SHOPPING_MALL", nullptr, c.mallOffers);
        auto parent = c.shopAbove ? place("shop" + std::to_string(n), "SHOP", mall, c.shopOffers) : mall;
        auto at = place("door" + std::to_string(n), c.placeType, parent);
        // The increment comes last, after the names have used the same number: the first case gets
        // mall0, shop0, door0 and minor 0, the next one starts at 1. Each case therefore has its
        // own records in the shared context.
        auto b = beacon(kUUID1, 1, n++, true, at);
        manager->processBeacon(b);
        Events expected{{at->identifier().value(), E::Entered}};
        if (c.notified) expected.emplace_back(at->identifier().value(), E::Notified);
        EXPECT_EQ(events, expected);
        // The notification time is written only when a notification goes out; otherwise it keeps
        // its initial 0.
        EXPECT_EQ(b->notification(), c.notified ? now() : 0);
    }
}

TEST_F(BeaconTest, NotificationsOfOneBeaconAreTwelveHoursApart) {
    brandOffer("o1");
    auto shop = place("shop", "SHOP", nullptr, "o1");
    auto door = place("door", "ENTER_EXIT", shop);
    auto b = beacon(kUUID1, 1, 1, true, door);
    // A place holds one beacon: the neighbour stands at a second door of the same shop.
    auto neighbour = beacon(kUUID1, 1, 2, true, place("door", "ENTER_EXIT", shop));
    // Plays one whole visit within a single instant. The events are copied before the exit is set,
    // so the result holds what the opening reported and not the Exited event. The beacon is left
    // closed, which lets the next call open a visit again.
    auto visit = [&](const std::shared_ptr<ZDBeacon>& beacon) {
        events.clear();
        manager->processBeacon(beacon);
        auto opened = events;
        beacon->setExit(now());
        manager->processBeacon(beacon);  // leaves again
        return opened;
    };
    double first = now();
    EXPECT_EQ(visit(b), (Events{{"door", E::Entered}, {"door", E::Notified}})) << "never notified: notified at once";
    // One second short of twelve hours (43200 seconds), so the visit opens but does not notify.
    clock->setWallTime(first + NSDate::kSince1970 + 43199);
    EXPECT_EQ(visit(b), (Events{{"door", E::Entered}}));
    EXPECT_EQ(visit(neighbour), (Events{{"door", E::Entered}, {"door", E::Notified}})) << "spacing is per beacon";
    // The visit that was held back did not move the stored time. Spacing is counted from the last
    // notification sent, so exactly 43200 seconds after `first` the next one is due.
    EXPECT_EQ(b->notification(), first);
    clock->setWallTime(first + NSDate::kSince1970 + 43200);
    EXPECT_EQ(visit(b), (Events{{"door", E::Entered}, {"door", E::Notified}}));
    EXPECT_EQ(b->notification(), now());

    // A notification is considered only when a visit opens.
    clock->setWallTime(first + NSDate::kSince1970 + 43200 * 3);
    // This is 36 hours after the first notification and 24 after the second, so the opening
    // notifies. The second sighting finds the visit open and adds nothing.
    events.clear();
    manager->processBeacon(b);
    manager->processBeacon(b);
    EXPECT_EQ(events, (Events{{"door", E::Entered}, {"door", E::Notified}}));
    clock->advance(3601);
    manager->processBeacon(b);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), (BeaconEvent{"door", E::Exited}));
}

TEST_F(BeaconTest, ABeaconWithoutAPlaceChangesButReportsNothing) {
    auto b = beacon(kUUID1, 1, 1);
    manager->processBeacon(b);
    EXPECT_TRUE(b->tracking());
    EXPECT_TRUE(events.empty());
    // With the handler removed, the set exit must still close the visit, although there is nobody
    // to tell.
    manager->setBeaconHandled(nullptr);
    b->setLocation(place("shop", "SHOP"));
    b->setExit(now());
    manager->processBeacon(b);
    EXPECT_FALSE(b->tracking()) << "no receiver: the rule still runs";
}

TEST(BeaconGeofenceTest, OutlinesAreReadPointByPoint) {
    using P = std::vector<BeaconGeofence::Point>;
    struct Case {
        const char* bounds;
        P points;
    };
    // Blanks around numbers are ignored and a trailing semicolon adds no point. A piece needs
    // exactly two fields, so "1,2,3" and "4" are dropped and only (5, 6) remains. A field that
    // holds no number counts as 0: "x,5" gives (0, 5) and "7," gives (7, 0).
    const Case cases[] = {
        {"55,37;55,38;56,38;56,37", {{55, 37}, {55, 38}, {56, 38}, {56, 37}}},
        {" 55.25 ,\n37 ; 55 , -38.5\t;", {{55.25, 37}, {55, -38.5}}},
        {"1,2,3;4;5,6", {{5, 6}}},
        {"x,5;7,", {{0, 5}, {7, 0}}},
        {"", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bounds);
        EXPECT_EQ(BeaconGeofence::fromBounds(c.bounds).points(), c.points);
    }
}

TEST(BeaconGeofenceTest, ContainmentFollowsTheNonZeroWindingRule) {
    auto square = BeaconGeofence::fromBounds("55,37;55,38;56,38;56,37");
    EXPECT_TRUE(square.contains(55.5, 37.5));
    // The same numbers swapped fall outside, which pins the argument order to that of the
    // outline's pairs.
    EXPECT_FALSE(square.contains(37.5, 55.5));
    EXPECT_FALSE(square.contains(56.5, 37.5));
    EXPECT_TRUE(BeaconGeofence::fromBounds("56,37;56,38;55,38;55,37").contains(55.5, 37.5)) << "either direction";

    // A five-pointed star drawn in one stroke: its centre is wound twice, so it is inside (an even-odd test
    // would leave it out); a point inside one tip is wound once.
    auto star = BeaconGeofence::fromBounds("0,10;5.88,-8.09;-9.51,3.09;9.51,3.09;-5.88,-8.09");
    // The corners lie about 10 from the origin and each stroke skips one neighbour. The stroke at
    // 3.09 cuts off the top tip, so (0, 8) lies within that tip and (0, 11) beyond its corner at
    // (0, 10).
    EXPECT_TRUE(star.contains(0, 0));
    EXPECT_TRUE(star.contains(0, 8));
    EXPECT_FALSE(star.contains(0, 11));

    EXPECT_FALSE(BeaconGeofence::fromBounds("55,37;56,38").contains(55.5, 37.5)) << "two points enclose nothing";
}
