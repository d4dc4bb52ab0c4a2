#pragma once
// RunLoop::main(): the main thread's loop. Blocks from DispatchQueue::main(), the main operation queue and
// timers all arrive here and run in one first-in-first-out order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Something besides queued blocks that the main thread waits on, such as a window system's events: while
// one is set, the loop sleeps in the source's wait instead of its own and wakes it when a block is queued.
class RunLoopEventSource {
public:
    virtual ~RunLoopEventSource() = default;
    // Waits up to `seconds` (0: only looks) for the source's own events or a wake(), and handles those that
    // came. Called on the main thread while no block is queued.
    virtual void waitAndHandle(double seconds) = 0;
    // Ends the wait under way, or the next one (any thread).
    virtual void wake() = 0;
};

class RunLoop {
public:
    static RunLoop& main();

    // Queues a block (from any thread).
    void perform(std::function<void()> block);
    // Queues a block the calling thread then waits for (a worker's DispatchQueue::main()->sync): it runs in its
    // turn as any other, or before it through runAwaited().
    void performAwaited(std::function<void()> block);
    // Runs the queued blocks that other threads wait for, out of their turn, and leaves the rest queued: for the
    // main thread while it waits on those threads itself (WorkerThreads::endWork). Answers how many ran.
    std::size_t runAwaited();

    // Runs blocks until stop() (main thread only).
    void run();
    void stop();
    // Runs blocks until pred answers true or timeoutSeconds of real time pass; answers pred's last answer.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds);
    // Runs queued blocks, and those they queue, until none is left (or `limit` ran). Answers how many ran.
    std::size_t drain(std::size_t limit = 1000000);
    // Waits up to waitSeconds for one block and runs it; answers whether one ran.
    bool runOnce(double waitSeconds);
    std::size_t pendingCount() const;

    // The source the loop waits on besides its queue; null gives the loop its own wait back. Main thread.
    void setEventSource(std::shared_ptr<RunLoopEventSource> source);

private:
    RunLoop() = default;
    bool takeOne(std::function<void()>& out, double waitSeconds);
    void enqueue(std::function<void()> block, bool awaited);

    struct Queued {
        std::function<void()> block;
        bool awaited;  // another thread waits for it
    };
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Queued> queue_;
    bool stopped_ = false;
    std::shared_ptr<RunLoopEventSource> source_;
    // The main thread sleeps in the source's wait: the next block queued wakes it.
    bool sourceWaiting_ = false;
};
