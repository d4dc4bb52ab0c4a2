// The server hands freed memory back to the system on a thread of its own: after large frees and when asked
// (a burst of connections has ended), without keeping whoever frees or asks waiting for a hand-back under way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "MemoryReturn.h"

namespace zdtest {
namespace {

// Hand-backs the test watches: each is counted when it starts, and ends only once the test lets it.
class WatchedTrim {
public:
    void operator()() {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return allowed_ >= started_; });
    }
    // Waits for the nth to start; false when it does not within the time.
    bool started(int nth, std::chrono::seconds within = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return started_ >= nth; });
    }
    void allow(int count) {
        std::lock_guard lock(mutex_);
        allowed_ = count;
        changed_.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int allowed_ = 1000000;
};

TEST(MemoryReturnTest, MemoryIsHandedBackOnceEnoughHasBeenFreedOrWhenAsked) {
    WatchedTrim trim;
    {
        backend::MemoryReturn memory([&] { trim(); }, 1000, std::chrono::seconds(0));
        memory.freed(600);
        memory.freed(600);
        ASSERT_TRUE(trim.started(1));
        memory.request();
        ASSERT_TRUE(trim.started(2));
        // What was freed before a hand-back counts no more after it.
        memory.freed(600);
        memory.request();
        ASSERT_TRUE(trim.started(3));
    }
    EXPECT_EQ(trim.count(), 3);
}

TEST(MemoryReturnTest, NeitherFreeingNorAskingWaitsForAHandBackUnderWay) {
    WatchedTrim trim;
    trim.allow(0);
    backend::MemoryReturn memory([&] { trim(); }, 1000, std::chrono::seconds(0));
    memory.request();
    ASSERT_TRUE(trim.started(1));
    // The hand-back goes on until the test lets it end: meanwhile a worker frees memory, and the guard asks.
    auto meanwhile = std::async(std::launch::async, [&] {
        memory.freed(5000);
        memory.request();
    });
    EXPECT_EQ(meanwhile.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(trim.count(), 1);
    // Asked meanwhile: one more follows.
    trim.allow(1);
    ASSERT_TRUE(trim.started(2));
    trim.allow(2);
}

}  // namespace
}  // namespace zdtest
