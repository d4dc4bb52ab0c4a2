/*
 * Checks NSOperationQueue by its effects: how many operations run at once, in what order, on which
 * thread, and what cancelling, suspending and dependencies change. Blocks record what they see in
 * locals captured by reference, so a test waits for the queue before it reads them or lets them go
 * out of scope. Where a test needs a known state of the queue, a semaphore or a suspension holds
 * the work in place. Operations of the main queue run on the main thread, so those tests drive it
 * themselves, by waiting on the queue or by running its loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dispatch/DispatchSemaphore.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "testing/TestSupport.h"

TEST(OperationQueue, RespectsMaximumConcurrency) {
    auto q = NSOperationQueue::create("fileManager.operationQueue");
    q->setMaxConcurrentOperationCount(2);
    std::atomic<int> inside{0}, maxInside{0}, done{0}, entered{0};
    for (int i = 0; i < 12; ++i)
        q->addOperationWithBlock([&] {
            int now = ++inside;
            int prev = maxInside.load();
            // Raises the maximum without losing a larger value from another thread: a failed
            // exchange reloads prev. With now 2 and prev 1, an exchange that fails because another
            // block has just stored 2 leaves prev at 2, and the loop ends.
            while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
            // The first one waits until a second runs beside it (or gives up): the queue's width, not the pace
            // of its threads, decides that two run at once.
            if (++entered == 1)
                for (int i = 0; i < 6000 && maxInside.load() < 2; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Keeps each block inside for a while, so that a third one let in too early would
            // overlap and push the maximum to 3.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
            ++done;
        });
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done, 12);
    // Exactly 2: a 3 would mean the limit was broken, a 1 that the width was not used.
    EXPECT_EQ(maxInside.load(), 2);
    EXPECT_EQ(q->operationCount(), 0u);
    EXPECT_EQ(q->name(), "fileManager.operationQueue");
}

TEST(OperationQueue, CancelledOperationsDoNotRunAndSnapshotListsWhatIsLeft) {
    auto q = NSOperationQueue::create("q");
    // With a width of 1 the second operation stays queued while the first waits on the semaphore,
    // so the cancel below surely comes before its turn.
    q->setMaxConcurrentOperationCount(1);
    DispatchSemaphore release;
    std::atomic<bool> secondRan{false};
    auto first = q->addOperationWithBlock([&] { release.wait(60); });
    auto second = NSBlockOperation::blockOperationWithBlock([&] { secondRan = true; });
    q->addOperation(second);
    auto ops = q->operations();
    // An assertion, because the next lines index into the snapshot.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], first);
    EXPECT_EQ(ops[1], second);
    second->cancel();
    EXPECT_TRUE(second->isCancelled());
    release.signal();
    q->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(secondRan);
    // A cancelled operation still ends up finished although its block never ran, which is how the
    // wait above can return.
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(first->isFinished());
}

TEST(OperationQueue, CurrentQueueAndCompletionAndDependencies) {
    auto q = NSOperationQueue::create("q");
    std::shared_ptr<NSOperationQueue> seen;
    std::vector<std::string> order;
    std::mutex m;
    auto a = NSBlockOperation::blockOperationWithBlock([&] {
        // Gives b time to overtake a if the dependency were ignored.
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
    // Added in the reverse order on purpose: the result a, b can then come from the dependency and
    // not from the order of adding.
    q->addOperation(b);
    q->addOperation(a);
    // The completion block signals a local semaphore, so the test waits for that block itself
    // before it goes on to the queue.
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
    // Adding from the main thread only queues the block; it does not run inline.
    EXPECT_FALSE(op->isFinished());
    // The caller is the thread that has to run the block, so this wait must execute the queue's
    // work instead of just sleeping.
    NSOperationQueue::mainQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(onMain);
}

TEST(OperationQueue, CancelAllAndSuspension) {
    auto q = NSOperationQueue::create("q");
    // Suspended before anything is added, so no block can slip in ahead of the check.
    q->setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) q->addOperationWithBlock([&] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(q->operationCount(), 5u);
    // Cancelled while still suspended: resuming first would let some blocks start before the
    // cancel reached them.
    q->cancelAllOperations();
    q->setSuspended(false);
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(q->operationCount(), 0u);
}

TEST(OperationQueue, AddingAndWaitingRunsWhatCanStartAtOnceOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    // An idle queue: the operation runs here, as the queue's, and counts as executing meanwhile.
    auto q = NSOperationQueue::create("q");
    std::thread::id ranOn;
    std::shared_ptr<NSOperationQueue> current;
    std::size_t listed = 0;
    auto op = NSBlockOperation::blockOperationWithBlock([&] {
        ranOn = std::this_thread::get_id();
        current = NSOperationQueue::currentQueue();
        listed = q->operationCount();
    });
    q->addOperations({op}, true);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(current, q);
    // The running operation still counts, so the block sees 1 where the caller sees 0 after the
    // return.
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(q->operationCount(), 0u);
    EXPECT_EQ(NSOperationQueue::currentQueue(), NSOperationQueue::mainQueue());  // the caller's own queue again

    // Several at once: the first here, the others on workers; all have finished on return.
    std::atomic<int> done{0};
    std::vector<std::shared_ptr<NSOperation>> several;
    // One slot for each operation, sized beforehand, so the threads write to different elements
    // and need no lock.
    std::vector<std::thread::id> threads(3);
    for (int i = 0; i < 3; ++i)
        several.push_back(NSBlockOperation::blockOperationWithBlock([&, i] {
            threads[static_cast<std::size_t>(i)] = std::this_thread::get_id();
            ++done;
        }));
    q->addOperations(several, true);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(threads[0], caller);
    EXPECT_NE(threads[1], caller);
    EXPECT_NE(threads[2], caller);
}

TEST(OperationQueue, AddingAndWaitingKeepsTheQueuesRules) {
    const auto caller = std::this_thread::get_id();
    // Cases where the queue could not start the operation at once: it runs on a worker when its turn comes.
    enum class Hold { FullWidth, Suspended, Dependency };
    for (Hold hold : {Hold::FullWidth, Hold::Suspended, Hold::Dependency}) {
        SCOPED_TRACE(static_cast<int>(hold));
        auto q = NSOperationQueue::create("q");
        // A width of 1 lets the blocker alone fill the queue in the FullWidth case.
        q->setMaxConcurrentOperationCount(1);
        DispatchSemaphore release;
        std::atomic<bool> blockerDone{false};
        std::shared_ptr<NSOperation> blocker = NSBlockOperation::blockOperationWithBlock([&] {
            release.wait(60);
            blockerDone = true;
        });
        auto op = NSBlockOperation::blockOperationWithBlock([] {});
        std::thread::id ranOn;
        std::atomic<bool> blockerDoneFirst{false};
        op->addExecutionBlock([&] {
            ranOn = std::this_thread::get_id();
            blockerDoneFirst = blockerDone.load();
        });
        if (hold == Hold::FullWidth) q->addOperation(blocker);
        if (hold == Hold::Suspended) q->setSuspended(true);
        if (hold == Hold::Dependency) {
            op->addDependency(blocker);
            // The blocker goes to another queue, so q itself is idle and has room: what holds the
            // operation back is the dependency alone.
            NSOperationQueue::create("other")->addOperation(blocker);
        }
        // The hold ends once the operation waits behind it (after the blocker, when that one holds the width).
        std::thread releaser([&] {
            // FullWidth counts the blocker and the operation, hence 2; in the other cases the
            // operation is alone in q, hence 1.
            const std::size_t queued = hold == Hold::FullWidth ? 2 : 1;
            for (int i = 0; i < 6000 && q->operationCount() < queued; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (hold == Hold::Suspended) {
                // Nobody runs the blocker in this case, so the flag is set by hand, before the
                // queue resumes and the operation can read it.
                blockerDone = true;
                q->setSuspended(false);
            }
            release.signal();
        });
        // Blocks the caller until the operation is done, which is why the hold has to be ended
        // from a second thread.
        q->addOperations({op}, true);
        EXPECT_TRUE(op->isFinished());
        EXPECT_TRUE(blockerDoneFirst);
        EXPECT_NE(ranOn, caller);
        // Joined within the turn, since the thread refers to this turn's queue and semaphore.
        releaser.join();
    }
}

TEST(OperationQueue, AddingToTheMainQueueAndWaitingRunsOnTheMainRunLoop) {
    bool onMain = false;
    auto op = NSBlockOperation::blockOperationWithBlock([&] { onMain = NSThread::isMainThread(); });
    std::atomic<bool> returned{false};
    // The waiting call is made on a worker, which leaves the main thread free to run the
    // operation.
    std::thread worker([&] {
        NSOperationQueue::mainQueue()->addOperations({op}, true);
        returned = true;
    });
    // The flag is set after addOperations has returned, so once the loop stops here the operation
    // must have finished.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(onMain);
}
