// The main loop with an event source (a window system's queue) to sleep in: blocks queued from any thread
// wake the source's wait, its own events are handled while the loop is idle, stop() ends a wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/DispatchQueue.h"
#include "dispatch/RunLoop.h"

namespace {

// A queue of the source's own events, waited on with a condition variable.
class QueueSource : public RunLoopEventSource {
public:
    void waitAndHandle(double seconds) override {
        std::unique_lock lock(mutex_);
        waits.push_back(seconds);
        cv_.notify_all();
        const std::chrono::duration<double> wait =
            untilWoken ? std::chrono::seconds(60) : std::chrono::duration<double>(seconds);
        if (!cv_.wait_for(lock, wait, [&] { return woken_ || pending_ > 0; })) ++timedOut;
        woken_ = false;
        handled += pending_;
        pending_ = 0;
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            ++wakes;
            woken_ = true;
        }
        cv_.notify_all();
    }
    void post() {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        cv_.notify_all();
    }

    // Returns once the loop waits in the source (or has waited), so that what another thread does next
    // comes during a wait; false if no wait began within the give-up time.
    bool waitUntilTheLoopWaits() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !waits.empty(); });
    }

    std::vector<double> waits;
    int wakes = 0;
    int handled = 0;
    int timedOut = 0;  // waits that ran their whole time
    // Each wait lasts until a wake or an event (or a give-up time), however long the loop asked to wait: what
    // ends it is then surely the wake.
    bool untilWoken = false;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    int pending_ = 0;
};

class RunLoopSourceTest : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::main().setEventSource(source); }
    void TearDown() override { RunLoop::main().setEventSource(nullptr); }
    std::shared_ptr<QueueSource> source = std::make_shared<QueueSource>();
};

TEST_F(RunLoopSourceTest, ABlockFromAnotherThreadEndsTheSourcesWait) {
    bool ran = false;
    std::thread worker([&] {
        source->waitUntilTheLoopWaits();
        DispatchQueue::main()->async([&] { ran = true; });
    });
    // Without the wake the loop would sleep in the source for the whole 30 seconds.
    EXPECT_TRUE(RunLoop::main().runOnce(30));
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(source->wakes, 1);
    EXPECT_EQ(source->timedOut, 0);
    ASSERT_FALSE(source->waits.empty());
    EXPECT_EQ(source->waits.front(), 30);

    // Blocks queued while the loop is awake need no wake.
    DispatchQueue::main()->async([] {});
    EXPECT_EQ(RunLoop::main().drain(), 1u);
    EXPECT_EQ(source->wakes, 1);
}

TEST_F(RunLoopSourceTest, TheIdleLoopHandlesTheSourcesEventsAndDrainingOnlyLooks) {
    std::thread poster([&] {
        source->waitUntilTheLoopWaits();
        source->post();
    });
    EXPECT_FALSE(RunLoop::main().runOnce(30));  // no block, but the event ended the wait
    poster.join();
    EXPECT_EQ(source->handled, 1);
    EXPECT_EQ(source->timedOut, 0);

    source->waits.clear();
    EXPECT_EQ(RunLoop::main().drain(), 0u);
    EXPECT_EQ(source->waits, (std::vector<double>{0}));
}

TEST_F(RunLoopSourceTest, StopEndsTheWaitOfARunningLoop) {
    source->untilWoken = true;
    std::thread stopper([&] {
        source->waitUntilTheLoopWaits();
        RunLoop::main().stop();
    });
    RunLoop::main().run();
    stopper.join();
    // Woken, rather than left to the end of the turn's wait.
    EXPECT_EQ(source->wakes, 1);
    EXPECT_EQ(source->timedOut, 0);
}

}  // namespace
