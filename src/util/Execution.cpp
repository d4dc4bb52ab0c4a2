#include "util/Execution.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "dispatch/DispatchQueue.h"

void performInBackground(std::function<void()> block) {
    // A queue with pending work stays alive, so nobody needs to hold this one.
    DispatchQueue::serial("com.zendarox.block")->async(std::move(block));
}

void performInMain(std::function<void()> block) { DispatchQueue::main()->async(std::move(block)); }

void performWithDelay(double delay, std::function<void()> block) {
    performWithDelay(delay, nullptr, std::move(block));
}

void performWithDelay(double delay, const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    double nanoseconds = delay * 1e9;
    // A delay that does not fit the nanosecond count is a programming error; such a block runs as soon as
    // possible (negative) or as late as the count allows rather than with an undefined deadline.
    std::int64_t count;
    if (std::isnan(nanoseconds)) count = 0;
    else if (nanoseconds >= 9.2e18) count = std::numeric_limits<std::int64_t>::max();
    else if (nanoseconds <= -9.2e18) count = std::numeric_limits<std::int64_t>::min();
    else count = static_cast<std::int64_t>(nanoseconds);  // truncation toward zero
    auto target = queue ? queue : DispatchQueue::main();
    target->after(static_cast<double>(count) / 1e9, std::move(block));
}
