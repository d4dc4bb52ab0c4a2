/*
 * Checks the dispatch queues, the semaphore, the once token and the thread objects, and how they
 * meet on the main thread. Work for the main queue runs when a test drains the main loop or turns
 * it until a condition holds; work for other queues runs on workers, and tests wait for it with a
 * sync, a semaphore or a join before reading results. Tests of delays install a manual clock first
 * and move it by hand, apart from one that uses real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/DispatchQueue.h"
#include "dispatch/DispatchSemaphore.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "dispatch/NSTimer.h"
#include "dispatch/RunLoop.h"
#include "testing/TestSupport.h"

TEST(MainQueue, QueuesOperationsAndTimersShareOneOrder) {
    // Installed before the timer is scheduled, so that its fire time is reckoned on this clock.
    auto clock = zdtest::installManualClock();
    std::vector<std::string> order;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, false, [&](NSTimer&) { order.push_back("timer"); });
    DispatchQueue::main()->async([&] { order.push_back("q1"); });
    NSOperationQueue::mainQueue()->addOperationWithBlock([&] { order.push_back("op1"); });
    clock->advance(1.0);  // the timer's block joins the queue now, behind what is already there
    DispatchQueue::main()->async([&] { order.push_back("q2"); });
    NSOperationQueue::mainQueue()->addOperationWithBlock([&] { order.push_back("op2"); });
    zdtest::drainMain();
    EXPECT_EQ(order, (std::vector<std::string>{"q1", "op1", "timer", "q2", "op2"}));
}

TEST(MainQueue, SyncFromMainRunsInlineAndFromAWorkerWaitsForTheMainThread) {
    bool ran = false;
    // Runs before the call returns, with no turn of the main loop; waiting for the loop here would
    // block the thread that has to turn it.
    DispatchQueue::main()->sync([&] { ran = true; });
    EXPECT_TRUE(ran);

    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { ranOnMain = NSThread::isMainThread(); });
        workerDone = true;
    });
    // The worker's sync needs the main thread, so the loop is turned until the worker is through;
    // joining first would leave both waiting for each other.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, NestedSyncFromASerialQueueBackToMainDoesNotDeadlock) {
    auto q = DispatchQueue::serial("com.test.nested");
    std::atomic<int> step{0};
    q->async([&] {
        // The serial queue is held by this block while it waits for main, and main is free to
        // serve it because it turns its loop below.
        DispatchQueue::main()->sync([&] { step = 1; });
        q->sync([&] { step = 2; });  // a queue's sync onto itself runs inline
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return step.load() == 2; }));
}

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
    auto q = DispatchQueue::serial("com.test.serial");
    // Needs no lock: the queue runs one block at a time, and the sync below comes before the
    // reading.
    std::vector<int> seen;
    std::atomic<int> inside{0}, maxInside{0};
    for (int i = 0; i < 200; ++i)
        q->async([&, i] {
            int now = ++inside;
            maxInside = std::max(maxInside.load(), now);
            seen.push_back(i);
            --inside;
        });
    // An empty block queued behind the 200 others, so its return means that they have all run.
    q->sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(q->label(), "com.test.serial");
}

TEST(SerialQueue, CurrentQueueIsKnownInsideItsBlocks) {
    auto q = DispatchQueue::serial("com.test.current");
    std::shared_ptr<DispatchQueue> seen;
    bool isCurrent = false;
    q->sync([&] {
        seen = DispatchQueue::current();
        isCurrent = q->isCurrent();
    });
    EXPECT_EQ(seen, q);
    EXPECT_TRUE(isCurrent);
    EXPECT_FALSE(q->isCurrent());
    // Outside any block the main thread still counts as being on the main queue.
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
}

TEST(ConcurrentQueue, RunsBlocksAtTheSameTime) {
    auto q = DispatchQueue::concurrent("com.test.concurrent", 4);
    DispatchSemaphore a, b;
    std::atomic<bool> both{false};
    DispatchSemaphore done;
    // Each block waits for the other: only concurrent execution lets both finish.
    q->async([&] {
        a.signal();
        // Run one after the other, this block would wait its 5 seconds for a signal that the
        // second had no chance to give, and the flag would stay false.
        if (b.wait(5)) both = true;
        done.signal();
    });
    q->async([&] {
        b.signal();
        a.wait(5);
        done.signal();
    });
    // One wait for each block, with a limit longer than the blocks' own 5 seconds, so both are
    // through with the locals before the test ends.
    EXPECT_TRUE(done.wait(10));
    EXPECT_TRUE(done.wait(10));
    EXPECT_TRUE(both);
}

TEST(Queue, AfterFollowsTheManualClock) {
    auto clock = zdtest::installManualClock();
    auto q = DispatchQueue::serial("com.test.after");
    DispatchSemaphore fired;
    std::vector<std::string> mainOrder;
    q->after(2.0, [&] { fired.signal(); });
    DispatchQueue::main()->after(1.0, [&] { mainOrder.push_back("1s"); });
    DispatchQueue::main()->after(0.5, [&] { mainOrder.push_back("0.5s"); });
    zdtest::drainMain();
    // This waits in real time while the manual clock stands still, so a block that followed the
    // real clock is not the only thing ruled out: one run at once would show too.
    EXPECT_FALSE(fired.wait(0.2));
    EXPECT_TRUE(mainOrder.empty());
    clock->advance(1.0);
    zdtest::drainMain();
    // A single step passes both due times; the blocks run by due time, 0.5 before 1, although they
    // were queued the other way round.
    EXPECT_EQ(mainOrder, (std::vector<std::string>{"0.5s", "1s"}));
    // The clock stands at 1 second and this block is due at 2.
    EXPECT_FALSE(fired.wait(0.1));
    clock->advance(1.0);
    EXPECT_TRUE(fired.wait(5));
}

TEST(Queue, AfterOnTheRealClock) {
    auto start = std::chrono::steady_clock::now();
    bool fired = false;
    DispatchQueue::main()->after(0.05, [&] { fired = true; });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return fired; }));
    // Allows 5 ms less than the 50 asked for, and sets no upper limit, since a busy machine may
    // run the block late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(Semaphore, TimedWaitAndCounting) {
    DispatchSemaphore s(2);
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(0));
    // The count went from 2 to 0 above, so this wait times out. It must not use up a count either:
    // the one signal that follows has to satisfy the next wait.
    EXPECT_FALSE(s.wait(0.01));
    s.signal();
    EXPECT_TRUE(s.wait(0));
}

TEST(Once, RunsOnceAcrossThreads) {
    static DispatchOnceToken token;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    // Eight threads race for the same token; the joins come before the counter is read.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatchOnce(token, [&] { ++runs; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
}

TEST(Thread, MainThreadAndThreadObjects) {
    EXPECT_TRUE(NSThread::isMainThread());
    auto main = NSThread::currentThread();
    EXPECT_TRUE(main->isMain());
    EXPECT_EQ(main, NSThread::mainThread());
    std::shared_ptr<NSThread> a1, a2;
    bool workerIsMain = true;
    std::thread t([&] {
        a1 = NSThread::currentThread();
        a2 = NSThread::currentThread();
        workerIsMain = NSThread::isMainThread();
        // The value is kept with the thread object, so it can be read through a1 after the thread
        // has ended, and main does not see it.
        a1->setAssociated<int>("context", 7);
    });
    t.join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, main);
    EXPECT_EQ(a1->associated<int>("context"), 7);
    EXPECT_FALSE(main->associated<int>("context"));
}

TEST(SerialQueue, AQueueLetGoWithWorkPendingRunsItAndKnowsItself) {
    DispatchSemaphore done;
    std::atomic<bool> knewItself{false};
    std::weak_ptr<DispatchQueue> weak;
    {
        auto q = DispatchQueue::serial("com.test.released");
        weak = q;
        // Keeps the queue busy, so that the last named reference goes at the closing brace while
        // the second block is still pending.
        q->async([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        q->async([&] {
            auto current = DispatchQueue::current();
            knewItself = current && current->label() == "com.test.released";
            done.signal();
        });
    }
    EXPECT_TRUE(done.wait(5));
    EXPECT_TRUE(knewItself);
    EXPECT_TRUE(zdtest::runMainUntil([&] { return weak.expired(); }));  // and goes once the work is done
}

// The queues' threads keep the C locale: a moment of the user's locale in the process (SDL's window start sets
// it) does not give their numbers a decimal comma.
TEST(QueueThreads, KeepTheCLocaleWhileTheProcessHasAnother) {
    ASSERT_TRUE(zdtest::provideLocale("ru_RU.UTF-8"));
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
    // std::to_string writes the decimal separator of the locale in force, so 1.5 shows which
    // locale a thread has.
    auto written = [] { return std::to_string(1.5); };
    ASSERT_EQ(written(), "1,500000");  // the process's locale, as this (main) thread has it
    std::string serial, global, operation;
    DispatchQueue::serial("locale")->sync([&] { serial = written(); });
    DispatchQueue::global()->sync([&] { global = written(); });
    auto queue = NSOperationQueue::create("locale");
    queue->addOperationWithBlock([&] { operation = written(); });
    queue->waitUntilAllOperationsAreFinished();
    // Set back before the results are compared; the strings were already written under the other
    // locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(serial, "1.500000");
    EXPECT_EQ(global, "1.500000");
    EXPECT_EQ(operation, "1.500000");
}
