/*
 * Checks a stopwatch that logs its measurements, on a clock the tests move by hand, so that
 * elapsed times are exact and nothing waits. The fixture installs the clock and empties the
 * captured log before each test. A test then advances the clock between calls and compares the
 * watch's state and the log lines with what it expects.
 */
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "testing/TestSupport.h"
#include "util/Timewatch.h"

namespace {

// The plain system-log lines written since the last clear.
std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& e : Log::captured()) {
        // Entries that carry a source file are left out, so other logging cannot upset the exact
        // comparisons.
        if (e.file.empty()) out.push_back(e.message);
    }
    return out;
}

class TimewatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = zdtest::installManualClock();
        Log::clearCaptured();
    }
    std::shared_ptr<ManualClock> clock;
};

TEST_F(TimewatchTest, LapsAndStopCountFromTheSameStart) {
    {
        Timewatch watch("pushSpecialOffers()");
        double started = watch.startDate();
        EXPECT_EQ(watch.state(), Timewatch::State::Started);
        clock->advance(1.5);
        watch.track();
        clock->advance(1.0);
        watch.track();
        clock->advance(0.25);
        watch.stop();
        // Laps are numbered from 0, so after laps '0' and '1' the index stands at 2.
        EXPECT_EQ(watch.index(), 2);
        EXPECT_EQ(watch.stopDate() - started, 2.75);
        EXPECT_EQ(watch.state(), Timewatch::State::Iddle);
    }
    // Read after the watch is destroyed: a stopped watch must not log a second total.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "pushSpecialOffers(): started measurement",
                           "pushSpecialOffers() '0': taken 1.5 seconds",
                           "pushSpecialOffers() '1': taken 2.5 seconds",
                           "pushSpecialOffers(): taken 2.75 seconds",
                       }));
}

TEST_F(TimewatchTest, CallsOutOfTurnChangeNothing) {
    Timewatch watch("w", Timewatch::State::Iddle);
    watch.stop();
    watch.track();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(watch.index(), 0);
    EXPECT_EQ(watch.startDate(), 0);
    EXPECT_EQ(watch.stopDate(), 0);

    watch.start();
    double started = watch.startDate();
    clock->advance(3);
    watch.start();  // already running
    EXPECT_EQ(watch.startDate(), started);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(TimewatchTest, LapIndexCarriesOnAfterARestart) {
    Timewatch watch;
    watch.track();
    watch.stop();
    // These idle seconds must not count: the lap after the restart reads 2 seconds, not 12.
    clock->advance(10);
    watch.start();
    clock->advance(2);
    watch.track();
    auto l = lines();
    // Start, lap '0', stop, start, lap '1'.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], ": started measurement");  // the default name is empty
    EXPECT_EQ(l[4], " '1': taken 2 seconds");
}

TEST_F(TimewatchTest, DestroyingARunningWatchStopsIt) {
    { Timewatch running("applicationDidBecomeActive"); }
    { Timewatch idle("idle", Timewatch::State::Iddle); }
    { Timewatch braces("{} {:x}"); }  // the name is text, not a format pattern
    // The idle watch leaves no line, as it was never started.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "applicationDidBecomeActive: started measurement",
                           "applicationDidBecomeActive: taken 0 seconds",
                           "{} {:x}: started measurement",
                           "{} {:x}: taken 0 seconds",
                       }));
}

}  // namespace
