/*
 * Runs timers by passing each deadline to TimerService, whose callback only queues a block on the
 * main run loop; that block calls onDue, which runs the timer's block and arms a repeating timer
 * again. The service and the run loop hold the timer weakly, so the live set is what keeps it when
 * the caller drops it, until invalidate() takes it out. The timer's block runs with no lock held
 * and may therefore invalidate its own timer.
 */
#include "dispatch/NSTimer.h"

#include <cmath>
#include <mutex>
#include <set>

#include "dispatch/RunLoop.h"
#include "dispatch/TimerService.h"
#include "foundation/Clock.h"

namespace {
// The run loop keeps scheduled timers alive until they are invalidated.
std::mutex& liveMutex() {
    static std::mutex m;
    return m;
}
std::set<std::shared_ptr<NSTimer>>& live() {
    static auto* s = new std::set<std::shared_ptr<NSTimer>>;
    return *s;
}
// Zero and negative intervals are raised to this, which also keeps the division by interval_ in
// onDue defined.
constexpr double kMinimumInterval = 0.0001;
}  // namespace

NSTimer::NSTimer(double interval, bool repeats, Block block, Value userInfo)
    : interval_(interval < kMinimumInterval ? kMinimumInterval : interval),
      repeats_(repeats),
      block_(std::move(block)),
      userInfo_(std::move(userInfo)) {}

NSTimer::~NSTimer() = default;

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double interval, bool repeats, Block block,
                                                                 Value userInfo) {
    return schedule(interval, repeats, {}, std::move(block), std::move(userInfo));
}

std::shared_ptr<NSTimer> NSTimer::schedule(double interval, bool repeats, std::weak_ptr<void> target, Block block,
                                           Value userInfo) {
    auto t = std::make_shared<NSTimer>(interval, repeats, std::move(block), std::move(userInfo));
    // Read before target is moved away. An empty pointer counts as expired, so a timer made from a
    // plain block is never dropped for a lost target.
    t->hasTarget_ = !target.expired();
    t->target_ = std::move(target);
    {
        std::lock_guard lock(liveMutex());
        live().insert(t);
    }
    t->arm(Clock::current().monotonicNow() + t->interval_);
    return t;
}

void NSTimer::arm(double deadline) {
    std::weak_ptr<NSTimer> weak = std::static_pointer_cast<NSTimer>(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        deadline_ = deadline;
    }
    auto id = TimerService::shared().schedule(deadline, [weak, deadline] {
        RunLoop::main().perform([weak, deadline] {
            if (auto t = weak.lock()) t->onDue(deadline);
        });
    });
    std::lock_guard lock(mutex_);
    timerId_ = id;
}

void NSTimer::onDue(double deadline) {
    {
        std::lock_guard lock(mutex_);
        // Drops a block that was already waiting on the run loop when the timer was invalidated,
        // or whose deadline is no longer the current one.
        if (!valid_ || deadline != deadline_) return;
    }
    if (hasTarget_ && target_.expired()) {
        invalidate();
        return;
    }
    auto self = std::static_pointer_cast<NSTimer>(shared_from_this());  // alive through the call
    if (!repeats_) {
        invalidate();
        block_(*this);
        return;
    }
    block_(*this);
    if (!isValid()) return;
    double now = Clock::current().monotonicNow();
    double next = deadline + interval_;
    // Skips missed firings but stays on the original grid: with interval 1, deadline 10 and now
    // 13.5, next is first 11, then 10 + 1 * (3 + 1) = 14.
    if (next <= now + 1e-9) next = deadline + interval_ * (std::floor((now - deadline) / interval_ + 1e-9) + 1);
    arm(next);
}

void NSTimer::invalidate() {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        id = timerId_;
    }
    // An id already handed out is unknown to the service, so cancelling from within onDue does
    // nothing there.
    TimerService::shared().cancel(id);
    std::shared_ptr<NSTimer> keep;  // released outside the lock
    std::lock_guard lock(liveMutex());
    auto self = std::static_pointer_cast<NSTimer>(shared_from_this());
    auto it = live().find(self);
    if (it != live().end()) {
        keep = *it;
        live().erase(it);
    }
}

bool NSTimer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

void NSTimer::fire() {
    if (!isValid()) return;
    if (hasTarget_ && target_.expired()) {
        invalidate();
        return;
    }
    auto self = std::static_pointer_cast<NSTimer>(shared_from_this());
    if (!repeats_) invalidate();
    block_(*this);
}

NSDate NSTimer::fireDate() const {
    std::lock_guard lock(mutex_);
    // Carries the monotonic distance over to the wall clock: deadline 105 at monotonic 100 gives
    // five seconds from the present date.
    double delta = deadline_ - Clock::current().monotonicNow();
    return NSDate::now().dateByAddingTimeInterval(delta);
}
