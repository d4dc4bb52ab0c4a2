#pragma once
// A counting semaphore with a timed wait (real time).
#include <chrono>
#include <condition_variable>
#include <mutex>

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    void signal() {
        {
            std::lock_guard lock(m_);
            ++value_;
        }
        cv_.notify_one();
    }
    // Waits until the count is positive and takes one; a negative timeout waits forever. Answers whether it took.
    bool wait(double timeoutSeconds = -1) {
        std::unique_lock lock(m_);
        auto ready = [&] { return value_ > 0; };
        if (timeoutSeconds < 0) cv_.wait(lock, ready);
        else if (!cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), ready)) return false;
        --value_;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    long value_;
};
