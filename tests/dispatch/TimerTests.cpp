/*
 * Checks NSTimer's repeating, one-shot and target forms, mostly on a manual clock that the tests
 * advance so that fire times are exact. The clock is installed before a timer is scheduled, and
 * each advance gives the timers that have come due their chance to fire. The callbacks append to a
 * list or raise a counter, which the test compares after each move of the clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dispatch/NSTimer.h"
#include "foundation/Clock.h"
#include "testing/TestSupport.h"

namespace {
struct Target : NSObject {
    std::vector<double> firedAt;
    // Not owned: the test that sets it keeps the clock for as long as the target may fire.
    ManualClock* clock = nullptr;
    void tick(NSTimer&) { firedAt.push_back(clock->monotonicNow()); }
};
}  // namespace

TEST(Timer, RepeatingFiresAtEachIntervalUntilInvalidated) {
    auto clock = zdtest::installManualClock();
    double t0 = clock->monotonicNow();
    std::vector<double> fired;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer&) { fired.push_back(clock->monotonicNow() - t0); });
    zdtest::advanceClock(*clock, 0.75);
    EXPECT_TRUE(fired.empty());
    zdtest::advanceClock(*clock, 0.25);
    // Goes from 1 to 4 seconds in steps of 0.5, so the timer is met at 2, 3 and 4; the half steps
    // between add nothing.
    zdtest::advanceClock(*clock, 3.0, 0.5);
    EXPECT_EQ(fired, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    zdtest::advanceClock(*clock, 3, 1);
    EXPECT_EQ(fired.size(), 4u);
}

TEST(Timer, AScheduledTimerLivesWithoutOwnersAndOneShotEnds) {
    auto clock = zdtest::installManualClock();
    int fired = 0;
    std::weak_ptr<NSTimer> weak = NSTimer::scheduledTimerWithTimeInterval(0.5, false, [&](NSTimer& t) {
        ++fired;
        // A one-shot timer is already invalid when its block runs.
        EXPECT_FALSE(t.isValid());
    });
    EXPECT_FALSE(weak.expired());  // the run loop keeps it
    zdtest::advanceClock(*clock, 2, 0.25);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(weak.expired());
}

TEST(Timer, StopsWhenItsTargetIsGone) {
    auto clock = zdtest::installManualClock();
    auto target = std::make_shared<Target>();
    target->clock = clock.get();
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, target, &Target::tick, Value("info"), true);
    EXPECT_EQ(timer->userInfo(), Value("info"));
    zdtest::advanceClock(*clock, 2, 1);
    EXPECT_EQ(target->firedAt.size(), 2u);
    std::weak_ptr<Target> weakTarget = target;
    target.reset();
    EXPECT_TRUE(weakTarget.expired());  // the timer does not keep its target alive
    // The next fire time finds the target gone, and the timer invalidates itself instead of
    // calling.
    zdtest::advanceClock(*clock, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, AFallenBehindRepeatingTimerFiresOnceThenKeepsItsPhase) {
    auto clock = zdtest::installManualClock();
    double t0 = clock->monotonicNow();
    std::vector<double> fired;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer&) { fired.push_back(clock->monotonicNow() - t0); });
    zdtest::advanceClock(*clock, 3.5);  // one jump over three fire times
    EXPECT_EQ(fired, (std::vector<double>{3.5}));
    // Reaches 4.0, the next multiple of the interval; a timer counted anew from the late firing
    // would wait until 4.5.
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_EQ(fired, (std::vector<double>{3.5, 4.0}));
    timer->invalidate();
}

TEST(Timer, FireRunsNowAndInvalidateFromInsideTheBlock) {
    auto clock = zdtest::installManualClock();
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer& t) {
        // The direct fire is the first call and leaves the timer valid. The tick at 1 second is
        // the second and ends it, so the other four seconds add nothing.
        if (++fired == 2) t.invalidate();
    });
    timer->fire();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(timer->isValid());
    zdtest::advanceClock(*clock, 5, 1);
    EXPECT_EQ(fired, 2);
}

TEST(Timer, RealClockTimerFires) {
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(0.02, true, [&](NSTimer&) { ++fired; });
    // At least 3 rather than exactly 3, as real time may bring more firings before the condition
    // is looked at.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return fired >= 3; }));
    timer->invalidate();
}
