// The helpers every test leans on: waits on the main queue.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/DispatchQueue.h"
#include "testing/TestSupport.h"

namespace {

// A wait for something that must happen holds however long the machine takes to make it happen: here it comes
// from a worker six seconds after the wait began, later than any short window would allow.
TEST(RunMainUntilTest, AWaitForWhatMustHappenHoldsHoweverLongItTakes) {
    std::atomic<bool> waiting{false};
    bool happened = false;
    std::thread worker([&] {
        while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::seconds(6));
        DispatchQueue::main()->async([&] { happened = true; });
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] {
        waiting = true;
        return happened;
    }));
    worker.join();
}

// A wait that shows something does not happen keeps its window: it answers false at the window's end, having
// run what the main queue held meanwhile.
TEST(RunMainUntilTest, AWaitWithAWindowAnswersFalseWhenNothingCame) {
    int ran = 0;
    DispatchQueue::main()->async([&] { ++ran; });
    EXPECT_FALSE(zdtest::runMainUntil([] { return false; }, 0.05));
    EXPECT_EQ(ran, 1);
}

}  // namespace
