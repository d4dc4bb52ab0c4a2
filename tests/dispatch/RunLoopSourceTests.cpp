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

using namespace std::chrono_literals;

// A queue of the source's own events, waited on with a condition variable.
class QueueSource : public RunLoopEventSource {
public:
    void waitAndHandle(double seconds) override {
        std::unique_lock lock(mutex_);
        waits.push_back(seconds);
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return woken_ || pending_ > 0; });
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

    std::vector<double> waits;
    int wakes = 0;
    int handled = 0;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    int pending_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RunLoopSourceTest : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::main().setEventSource(source); }
    void TearDown() override { RunLoop::main().setEventSource(nullptr); }
    std::shared_ptr<QueueSource> source = std::make_shared<QueueSource>();
};

TEST_F(RunLoopSourceTest, ABlockFromAnotherThreadEndsTheSourcesWait) {
    bool ran = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(50ms);
        DispatchQueue::main()->async([&] { ran = true; });
    });
    auto start = std::chrono::steady_clock::now();
    // Without the wake the loop would sleep in the source for the whole 30 seconds.
    EXPECT_TRUE(RunLoop::main().runOnce(30));
    EXPECT_LT(secondsSince(start), 10);
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(source->wakes, 1);
    ASSERT_FALSE(source->waits.empty());
    EXPECT_EQ(source->waits.front(), 30);

    // Blocks queued while the loop is awake need no wake.
    DispatchQueue::main()->async([] {});
    EXPECT_EQ(RunLoop::main().drain(), 1u);
    EXPECT_EQ(source->wakes, 1);
}

TEST_F(RunLoopSourceTest, TheIdleLoopHandlesTheSourcesEventsAndDrainingOnlyLooks) {
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        source->post();
    });
    EXPECT_FALSE(RunLoop::main().runOnce(30));  // no block, but the event ended the wait
    poster.join();
    EXPECT_EQ(source->handled, 1);

    source->waits.clear();
    EXPECT_EQ(RunLoop::main().drain(), 0u);
    EXPECT_EQ(source->waits, (std::vector<double>{0}));
}

TEST_F(RunLoopSourceTest, StopEndsTheWaitOfARunningLoop) {
    std::thread stopper([] {
        std::this_thread::sleep_for(50ms);
        RunLoop::main().stop();
    });
    RunLoop::main().run();
    stopper.join();
    // Woken, rather than left to the end of the turn's wait.
    EXPECT_EQ(source->wakes, 1);
}

}  // namespace
