/*
 * Feeds one mutex-guarded queue from any thread and empties it on the main thread. The running
 * methods share takeOne, which waits and pops from the front, except runAwaited, which picks
 * awaited blocks out of turn. Blocks run after the lock is released, so they can queue more blocks
 * or call stop(). With an event source set, sourceWaiting_ tells enqueue and stop whether the main
 * thread may be asleep there and needs a wake.
 */
#include "dispatch/RunLoop.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "dispatch/NSThread.h"

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::perform(std::function<void()> block) { enqueue(std::move(block), false); }

void RunLoop::performAwaited(std::function<void()> block) { enqueue(std::move(block), true); }

std::size_t RunLoop::runAwaited() {
    assert(NSThread::isMainThread());
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            // The lock is dropped for each block, so the search starts again from the front: it
            // also finds awaited blocks queued meanwhile, and keeps their order among themselves.
            const auto awaited = std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) { return q.awaited; });
            if (awaited == queue_.end()) return ran;
            block = std::move(awaited->block);
            queue_.erase(awaited);
        }
        block();
        ++ran;
    }
}

void RunLoop::enqueue(std::function<void()> block, bool awaited) {
    std::shared_ptr<RunLoopEventSource> wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Queued{std::move(block), awaited});
        // One wake per sleep: later blocks find the loop awake already.
        if (sourceWaiting_) {
            sourceWaiting_ = false;
            wake = source_;
        }
    }
    cv_.notify_one();
    // Called after the lock is released, on a copy that keeps the source alive even if
    // setEventSource replaces it meanwhile.
    if (wake) wake->wake();
}

void RunLoop::setEventSource(std::shared_ptr<RunLoopEventSource> source) {
    assert(NSThread::isMainThread());
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
    sourceWaiting_ = false;
}

bool RunLoop::takeOne(std::function<void()>& out, double waitSeconds) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && source_) {
        // Checked and marked under the lock, so that a block queued from now on wakes the source.
        auto source = source_;
        sourceWaiting_ = true;
        lock.unlock();
        // With a wait of 0, as from drain, the source still gets a look at its events whenever the
        // queue is empty.
        source->waitAndHandle(std::max(waitSeconds, 0.0));
        lock.lock();
        sourceWaiting_ = false;
    } else if (queue_.empty() && waitSeconds > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(waitSeconds), [&] { return !queue_.empty() || stopped_; });
    }
    if (queue_.empty()) return false;
    out = std::move(queue_.front().block);
    queue_.pop_front();
    return true;
}

void RunLoop::run() {
    assert(NSThread::isMainThread());
    {
        std::lock_guard lock(mutex_);
        // A stop() made before run() is cleared here and does not end it.
        stopped_ = false;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        std::function<void()> block;
        // The half second bounds how long stopped_ goes unread when stop() came just before the
        // source's wait was marked and so woke nothing.
        if (takeOne(block, 0.5)) block();
    }
}

void RunLoop::stop() {
    std::shared_ptr<RunLoopEventSource> wake;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (sourceWaiting_) wake = source_;
    }
    cv_.notify_all();
    if (wake) wake->wake();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    assert(NSThread::isMainThread());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (pred()) return true;
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return pred();
        std::function<void()> block;
        // pred may turn true without a block being queued, so it is asked again after at most 10
        // ms of waiting, or sooner when less time is left.
        if (takeOne(block, std::min(left, 0.01))) block();
    }
}

std::size_t RunLoop::drain(std::size_t limit) {
    assert(NSThread::isMainThread());
    std::size_t ran = 0;
    std::function<void()> block;
    while (ran < limit && takeOne(block, 0)) {
        block();
        // Destroys the captures outside the lock. Otherwise they would go when takeOne assigns out
        // under mutex_, and a destructor that queues a block would lock it a second time.
        block = nullptr;
        ++ran;
    }
    return ran;
}

bool RunLoop::runOnce(double waitSeconds) {
    assert(NSThread::isMainThread());
    std::function<void()> block;
    if (!takeOne(block, waitSeconds)) return false;
    block();
    return true;
}

std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}
