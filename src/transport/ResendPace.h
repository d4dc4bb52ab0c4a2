#pragma once
// ResendPace: when the resend queue may send. A few requests at a time, well inside what the back end takes
// from a sender without an account (usage events after a long spell offline come out at this pace, not all at
// once), and none before the time the back end named in a Retry-After.
#include <cstddef>
#include <limits>

class ResendPace {
public:
    // At most so many requests go in a window of so many seconds: 1,200 an hour, against the back end's 3,000.
    static constexpr std::size_t kRequestsPerWindow = 100;
    static constexpr double kWindowSeconds = 300;

    // How many requests may go now (times on the clock's monotonic scale).
    std::size_t allowance(double now);
    // Counts a request that goes now; false, counting nothing, when none may.
    bool take(double now);
    // None goes before `at`.
    void holdUntil(double at);
    // When requests may go again: `now` when they may now.
    double resumesAt(double now);

private:
    // A window ends when its time is up; the next starts with the next request.
    void roll(double now);

    double windowStart_ = -std::numeric_limits<double>::infinity();
    std::size_t sent_ = 0;  // in the window
    double heldUntil_ = -std::numeric_limits<double>::infinity();
};
