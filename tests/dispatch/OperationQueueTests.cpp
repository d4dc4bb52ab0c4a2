#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dispatch/DispatchSemaphore.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "testing/TestSupport.h"

TEST(OperationQueue, RespectsMaximumConcurrency) {
    auto q = NSOperationQueue::create("fileManager.operationQueue");
    q->setMaxConcurrentOperationCount(2);
    std::atomic<int> inside{0}, maxInside{0}, done{0};
    for (int i = 0; i < 12; ++i)
        q->addOperationWithBlock([&] {
            int now = ++inside;
            int prev = maxInside.load();
            while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
            ++done;
        });
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done, 12);
    EXPECT_EQ(maxInside.load(), 2);
    EXPECT_EQ(q->operationCount(), 0u);
    EXPECT_EQ(q->name(), "fileManager.operationQueue");
}

TEST(OperationQueue, CancelledOperationsDoNotRunAndSnapshotListsWhatIsLeft) {
    auto q = NSOperationQueue::create("q");
    q->setMaxConcurrentOperationCount(1);
    DispatchSemaphore release;
    std::atomic<bool> secondRan{false};
    auto first = q->addOperationWithBlock([&] { release.wait(5); });
    auto second = NSBlockOperation::blockOperationWithBlock([&] { secondRan = true; });
    q->addOperation(second);
    auto ops = q->operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], first);
    EXPECT_EQ(ops[1], second);
    second->cancel();
    EXPECT_TRUE(second->isCancelled());
    release.signal();
    q->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(secondRan);
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(first->isFinished());
}

TEST(OperationQueue, CurrentQueueAndCompletionAndDependencies) {
    auto q = NSOperationQueue::create("q");
    std::shared_ptr<NSOperationQueue> seen;
    std::vector<std::string> order;
    std::mutex m;
    auto a = NSBlockOperation::blockOperationWithBlock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard l(m);
        order.push_back("a");
    });
    auto b = NSBlockOperation::blockOperationWithBlock([&] {
        seen = NSOperationQueue::currentQueue();
        std::lock_guard l(m);
        order.push_back("b");
    });
    b->addDependency(a);
    DispatchSemaphore completed;
    b->setCompletionBlock([&] { completed.signal(); });
    q->addOperation(b);
    q->addOperation(a);
    EXPECT_TRUE(completed.wait(5));
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, q);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST(OperationQueue, MainQueueRunsOnTheMainThread) {
    bool onMain = false;
    auto op = NSOperationQueue::mainQueue()->addOperationWithBlock([&] {
        onMain = NSThread::isMainThread();
        EXPECT_EQ(NSOperationQueue::currentQueue(), NSOperationQueue::mainQueue());
    });
    EXPECT_FALSE(op->isFinished());
    NSOperationQueue::mainQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(onMain);
}

TEST(OperationQueue, CancelAllAndSuspension) {
    auto q = NSOperationQueue::create("q");
    q->setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) q->addOperationWithBlock([&] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(q->operationCount(), 5u);
    q->cancelAllOperations();
    q->setSuspended(false);
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(q->operationCount(), 0u);
}
