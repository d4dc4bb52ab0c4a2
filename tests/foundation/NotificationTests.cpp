/*
 * Checks whom a notification centre calls, on which thread and until when. Tests register an
 * observer for a name, and in some cases for a sender or with an executor, then post and compare a
 * call count with the posts that should have matched. Delivery ends in two ways here: by explicit
 * removal, or by the death of an observer that the centre does not keep alive. Counters reached
 * from several threads are atomic, and results from other threads are read after a join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/NSNotificationCenter.h"

namespace {

struct Observer : NSObject {
    std::atomic<int> calls{0};
    std::thread::id lastThread;
    std::string lastName;
    void onNote(const NSNotification& n) {
        ++calls;
        lastThread = std::this_thread::get_id();
        lastName = n.name;
    }
};

// Keeps the blocks instead of running them, so a test chooses when a delivery happens and can act
// between the post and the delivery.
struct InlineExecutor : NSExecutor {
    std::vector<std::function<void()>> queued;
    void execute(std::function<void()> block) override { queued.push_back(std::move(block)); }
};

}  // namespace

TEST(Notifications, DeliveredSynchronouslyOnThePostingThread) {
    NSNotificationCenter center;
    auto o = std::make_shared<Observer>();
    center.addObserver(o, "Ping", &Observer::onNote);
    std::thread poster([&] { center.postNotificationName("Ping"); });
    // Taken before the join, because a joined std::thread no longer reports the id of the thread
    // it ran.
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->lastThread, posterId);
    center.postNotificationName("Other");
    EXPECT_EQ(o->calls, 1);
}

TEST(Notifications, ADestroyedObserverIsNeverCalled) {
    NSNotificationCenter center;
    std::atomic<int> calls{0};
    {
        // This is the test's one owning pointer. Were the centre to own the observer as well, the
        // second post would make calls 2 and observerCount() would not be 0.
        auto o = std::make_shared<NSObject>();
        center.addObserver(o, "Ping", [&calls](const NSNotification&) { ++calls; });
        center.postNotificationName("Ping");
    }
    center.postNotificationName("Ping");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(Notifications, ObjectFilterAndRemoval) {
    NSNotificationCenter center;
    auto sender = std::make_shared<NSObject>(), other = std::make_shared<NSObject>();
    auto filtered = std::make_shared<Observer>(), all = std::make_shared<Observer>();
    center.addObserver(filtered, "Ping", &Observer::onNote, sender);
    center.addObserver(all, "", &Observer::onNote);  // every name, every sender
    center.postNotificationName("Ping", other);
    center.postNotificationName("Ping", sender);
    center.postNotificationName("Pong", sender);
    EXPECT_EQ(filtered->calls, 1);
    EXPECT_EQ(all->calls, 3);
    EXPECT_EQ(all->lastName, "Pong");

    center.addObserver(filtered, "Pong", &Observer::onNote);
    center.removeObserver(filtered.get(), "Ping");
    center.postNotificationName("Ping", sender);
    center.postNotificationName("Pong");
    // One call from the first round plus Pong, which was registered without a sender; Ping no
    // longer arrives, so removal by name leaves the observer's other registration in place.
    EXPECT_EQ(filtered->calls, 2);
    center.removeObserver(all);
    center.postNotificationName("Ping", sender);
    EXPECT_EQ(all->calls, 5);  // nothing after its removal
}

TEST(Notifications, BlockObserversLiveUntilRemovedAndUseTheirQueue) {
    NSNotificationCenter center;
    auto queue = std::make_shared<InlineExecutor>();
    int calls = 0;
    ValueDictionary seen;
    auto token = center.addObserverForName("Ping", nullptr, queue, [&](const NSNotification& n) {
        ++calls;
        seen = n.userInfo;
    });
    center.postNotificationName("Ping", nullptr, {{"k", 1}});
    EXPECT_EQ(calls, 0);  // queued, not run on the poster
    ASSERT_EQ(queue->queued.size(), 1u);
    queue->queued[0]();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.at("k"), Value(1));
    // Removing the observer also stops deliveries already queued.
    center.postNotificationName("Ping");
    center.removeObserver(token.get());
    // The second block was queued before the removal, so it still exists and runs, but it must
    // find its observer gone.
    queue->queued[1]();
    EXPECT_EQ(calls, 1);
}

TEST(Notifications, ObserverRemovingItselfDuringDeliveryAndConcurrentPosts) {
    NSNotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::shared_ptr<NSObject>> observers;
    for (int i = 0; i < 8; ++i) {
        auto o = std::make_shared<NSObject>();
        // The block captures a raw pointer, since a captured shared_ptr would keep the observer
        // alive and the pop_back() below could destroy nothing.
        NSObject* raw = o.get();
        center.addObserver(o, "Ping", [&, raw](const NSNotification&) {
            ++calls;
            center.removeObserver(raw);
        });
        observers.push_back(o);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) center.postNotificationName("Ping");
        });
    for (int i = 0; i < 4; ++i) observers.pop_back();  // some observers die while posts run
    for (auto& t : threads) t.join();
    EXPECT_LE(calls.load(), 8 * 4);  // at most once per observer per posting thread
    EXPECT_GE(calls.load(), 4);      // the observers kept alive heard at least once
    EXPECT_EQ(center.observerCount(), 0u);
}
