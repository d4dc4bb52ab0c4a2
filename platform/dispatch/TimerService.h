#pragma once
// TimerService: hands out work at deadlines on the installed Clock. With the real clock a thread waits for
// the next deadline; with a manual clock, advancing it hands out what became due, in deadline order, on the
// advancing thread. The work given is expected to be short: it usually enqueues a block on a queue.
#include <cstdint>
#include <functional>

class TimerService {
public:
    static TimerService& shared();
    // deadline is on the clock's monotonic scale. Returns an id for cancel().
    std::uint64_t schedule(double deadline, std::function<void()> fire);
    void cancel(std::uint64_t id);
    // Hands out everything due now (the manual clock calls this as it moves).
    void processDue();

private:
    TimerService();
    struct Impl;
    Impl* impl_;
};
