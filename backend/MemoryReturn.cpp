/*
 * Callers only update counters under mutex_ and signal wanted_, while the one thread in run()
 * takes them, trims with the lock released and then pauses.
 */
#include "MemoryReturn.h"

#include <malloc.h>

namespace backend {

MemoryReturn::MemoryReturn(std::function<void()> trim, std::size_t after, Clock::duration spacing)
    : trim_(trim ? std::move(trim) : [] { ::malloc_trim(0); }), after_(after), spacing_(spacing) {
    // Started in the body, once the mutex and counters exist, since run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

MemoryReturn::~MemoryReturn() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    thread_.join();
}

void MemoryReturn::freed(std::size_t bytes) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        freed_ += bytes;
        wake = freed_ >= after_;
    }
    if (wake) wanted_.notify_one();
}

void MemoryReturn::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wanted_.notify_one();
}

void MemoryReturn::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return stopping_ || requested_ || freed_ >= after_; });
        if (stopping_) return;
        requested_ = false;
        freed_ = 0;
        // What is freed while the memory is handed back calls for the next return.
        lock.unlock();
        trim_();
        lock.lock();
        // Only stopping_ ends the pause early; requests and bytes arriving in it stay recorded and
        // are served by one trim once it is over.
        if (spacing_ > Clock::duration::zero()) wanted_.wait_for(lock, spacing_, [this] { return stopping_; });
    }
}

}  // namespace backend
