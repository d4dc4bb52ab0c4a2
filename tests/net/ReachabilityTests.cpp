/*
 * Drives Reachability's simulated network state and checks when its monitors report. The simulated
 * state and failure are set through static calls, so they are shared by all monitors and outlast a
 * test. Each test therefore sets the values it depends on.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "net/Reachability.h"

TEST(Reachability, SimulatedChangesReachStartedMonitorsOnly) {
    Reachability::setSimulatedReachable(false);
    auto started = Reachability::reachabilityForInternetConnection();
    auto idle = Reachability::reachabilityForInternetConnection();
    ASSERT_TRUE(started && idle);
    // Declared before the blocks that capture them by reference.
    std::atomic<int> up{0}, down{0}, idleCalls{0};
    started->setReachableBlock([&](Reachability& r) {
        EXPECT_TRUE(r.isReachable());
        ++up;
    });
    started->setUnreachableBlock([&](Reachability&) { ++down; });
    idle->setReachableBlock([&](Reachability&) { ++idleCalls; });
    ASSERT_TRUE(started->startNotifier());
    EXPECT_FALSE(started->isReachable());
    EXPECT_EQ(up + down, 0);  // nothing for the state it starts in

    Reachability::setSimulatedReachable(true);
    Reachability::setSimulatedReachable(true);  // no change, no report
    // Read straight after the setter, so the report has to be made before setSimulatedReachable
    // returns.
    EXPECT_EQ(up, 1);
    // A monitor that was never started still answers when asked; it just reports nothing.
    EXPECT_TRUE(idle->isReachable());
    Reachability::setSimulatedReachable(false);
    EXPECT_EQ(down, 1);
    started->stopNotifier();
    Reachability::setSimulatedReachable(true);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(idleCalls, 0);
}

TEST(Reachability, CreationAndStartCanBeMadeToFail) {
    Reachability::setSimulatedFailure(Reachability::Failure::Creation);
    EXPECT_FALSE(Reachability::reachabilityForInternetConnection());
    Reachability::setSimulatedFailure(Reachability::Failure::Start);
    auto monitor = Reachability::reachabilityForInternetConnection();
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->startNotifier());
    // Put back because the setting is static and would reach later tests; the same monitor can
    // then start after its failed attempt.
    Reachability::setSimulatedFailure(Reachability::Failure::None);
    EXPECT_TRUE(monitor->startNotifier());
}
