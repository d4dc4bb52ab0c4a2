#include "dispatch/RunLoop.h"

#include <cassert>
#include <chrono>

#include "dispatch/NSThread.h"

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::perform(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(block));
    }
    cv_.notify_one();
}

bool RunLoop::takeOne(std::function<void()>& out, double waitSeconds) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && waitSeconds > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(waitSeconds), [&] { return !queue_.empty() || stopped_; });
    }
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void RunLoop::run() {
    assert(NSThread::isMainThread());
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        std::function<void()> block;
        if (takeOne(block, 0.5)) block();
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    assert(NSThread::isMainThread());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (pred()) return true;
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return pred();
        std::function<void()> block;
        if (takeOne(block, std::min(left, 0.01))) block();
    }
}

std::size_t RunLoop::drain(std::size_t limit) {
    assert(NSThread::isMainThread());
    std::size_t ran = 0;
    std::function<void()> block;
    while (ran < limit && takeOne(block, 0)) {
        block();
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
