#pragma once
// RunLoop::main(): the main thread's loop. Blocks from DispatchQueue::main(), the main operation queue and
// timers all arrive here and run in one first-in-first-out order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class RunLoop {
public:
    static RunLoop& main();

    // Queues a block (from any thread).
    void perform(std::function<void()> block);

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

private:
    RunLoop() = default;
    bool takeOne(std::function<void()>& out, double waitSeconds);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
};
