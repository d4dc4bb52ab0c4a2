// The end of a process's work (WorkerThreads::endWork): what it waits for and what it leaves.
#include <gtest/gtest.h>

#include <atomic>

#include "dispatch/DispatchQueue.h"
#include "dispatch/DispatchSemaphore.h"
#include "dispatch/WorkerThreads.h"
#include "foundation/Log.h"
#include "testing/TestSupport.h"

namespace {

// A worker that waits on something that no longer comes (a semaphore no one signals before the end) does not hold
// the process's end: it is left waiting, with a log line, and comes back by itself later. Work queued after the
// end starts no thread.
TEST(WorkerThreadsTest, AWorkerWaitingOnWhatNoLongerComesIsLeftAtTheEnd) {
    DispatchSemaphore never(0);
    std::atomic<bool> waited{false}, late{false};
    DispatchQueue::global()->async([&] {
        never.wait();
        waited = true;
    });
    ASSERT_TRUE(zdtest::runMainUntil([] { return WorkerThreads::running() == 1; }));
    EXPECT_EQ(WorkerThreads::endWork(), 1);
    EXPECT_TRUE(Log::capturedContains("1 worker thread(s) still wait at the process's end"));
    DispatchQueue::serial("after the end")->async([&] { late = true; });
    EXPECT_FALSE(zdtest::runMainUntil([&] { return late.load(); }, 0.2));
    never.signal();
    EXPECT_TRUE(zdtest::runMainUntil([&] { return waited.load(); }));
}

}  // namespace
