/*
 * Runs blocks on worker threads, started in the order they were queued, or hands them to the main
 * run loop for the main queue. async() appends a block under the state's lock and starts a worker
 * only while fewer than width are running; each worker drains the deque in workLoop() and then
 * ends. While a block runs, thread-local variables name its queue, which is how current(),
 * isCurrent() and the inline case of sync() recognise it.
 */
#include "dispatch/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "dispatch/NSThread.h"
#include "dispatch/RunLoop.h"
#include "dispatch/TimerService.h"
#include "dispatch/WorkerThreads.h"
#include "foundation/Clock.h"
#include "foundation/ThreadLocale.h"

// Shared by the queue and its workers, so the mutex is still there when a worker lets go of the
// last reference to the queue.
struct DispatchQueue::State {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    int width = 1;
    int running = 0;
    std::weak_ptr<DispatchQueue> owner;
    const DispatchQueue* identity = nullptr;
};

namespace {

thread_local const DispatchQueue* tlsCurrent = nullptr;
thread_local std::weak_ptr<DispatchQueue> tlsCurrentShared;

// A worker keeps its queue alive while blocks are pending (as a queue with work is never released) and
// leaves when nothing is left to run.
void workLoop(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<DispatchQueue::State> state) {
    keepCLocaleOnThisThread();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(state->mutex);
            // The empty check and the decrement share one lock with async(): a block added before
            // them is taken here, and one added after them finds the lower count and can start a
            // new worker.
            if (state->tasks.empty()) {
                --state->running;
                break;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        tlsCurrent = state->identity;
        tlsCurrentShared = state->owner;
        task();
        tlsCurrent = nullptr;
        tlsCurrentShared.reset();
    }
    queue.reset();  // may be the last owner: the queue goes here, outside its lock
}

}  // namespace

DispatchQueue::DispatchQueue(Kind kind, std::string label, int width)
    : kind_(kind), label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->width = width < 1 ? 1 : width;
    state_->identity = this;
}

DispatchQueue::~DispatchQueue() {
    std::lock_guard lock(state_->mutex);
    state_->identity = nullptr;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Allocated and never deleted, so the queue can still be used while static objects are
    // destroyed at exit.
    static auto* q = new std::shared_ptr<DispatchQueue>([] {
        std::shared_ptr<DispatchQueue> m(new DispatchQueue(Kind::Main, "com.apple.main-thread", 1));
        m->state_->owner = m;
        return m;
    }());
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* q = new std::shared_ptr<DispatchQueue>(concurrent("com.apple.root.default-qos", 16));
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    std::shared_ptr<DispatchQueue> q(new DispatchQueue(Kind::Serial, std::move(label), 1));
    q->state_->owner = q;
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, int width) {
    std::shared_ptr<DispatchQueue> q(new DispatchQueue(Kind::Concurrent, std::move(label), width));
    q->state_->owner = q;
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (tlsCurrent) return tlsCurrentShared.lock();
    // Only workLoop() sets tlsCurrent, and the main queue does not go through it, so the main
    // thread is recognised separately.
    if (NSThread::isMainThread()) return main();
    return nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::Main) return NSThread::isMainThread();
    return tlsCurrent == this;
}

void DispatchQueue::async(std::function<void()> block) {
    if (kind_ == Kind::Main) {
        RunLoop::main().perform(std::move(block));
        return;
    }
    bool spawn = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(block));
        // On a serial queue (width 1) the first block starts a worker; a second one queued
        // meanwhile finds running at 1 and is left to that same worker.
        if (state_->running < state_->width) {
            ++state_->running;
            spawn = true;
        }
    }
    if (!spawn) return;
    auto started = WorkerThreads::start([queue = shared_from_this(), state = state_]() mutable {
        workLoop(std::move(queue), std::move(state));
    });
    if (started) return;
    // The process has ended its work: the block stays queued.
    std::lock_guard lock(state_->mutex);
    --state_->running;
}

void DispatchQueue::sync(const std::function<void()>& block) {
    // Waiting here on a serial queue's own worker would never end, since that worker is the one to
    // run the block.
    if (isCurrent()) {
        block();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference is enough because this thread stays in get() until the block ends;
    // get() also rethrows what the block threw.
    auto run = [&] {
        try {
            block();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    };
    // The main thread knows this thread waits: it still runs the block while it waits on the workers itself.
    if (kind_ == Kind::Main) RunLoop::main().performAwaited(run);
    else async(run);
    finished.get();
}

void DispatchQueue::after(double seconds, std::function<void()> block) {
    // The timer's callback holds the queue until the deadline, even if the caller has dropped it.
    // A negative delay counts as 0: at time 50, after(-2) gives the deadline 50.
    auto self = shared_from_this();
    double deadline = Clock::current().monotonicNow() + (seconds > 0 ? seconds : 0);
    TimerService::shared().schedule(deadline, [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}
