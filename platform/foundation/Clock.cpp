/*
 * Answers the time through one process-wide pointer to the installed clock, which starts out as a
 * RealClock. Readers load the pointer without a lock, while installing a clock or adding a
 * listener takes the state's mutex. A ManualClock changes its times under its own mutex and calls
 * the listeners only after releasing it. NSDate takes the present from the same pointer, so a
 * manual clock moves dates too.
 */
#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "foundation/NSDate.h"

namespace {

struct ClockState {
    std::mutex mutex;
    std::vector<std::shared_ptr<Clock>> installed;  // keeps every installed clock alive
    std::vector<Clock::Listener> listeners;
    // Points at an element of installed. Nothing is erased from that list, so a reference from
    // current() stays valid after another clock is installed.
    std::atomic<Clock*> current{nullptr};
};

ClockState& state() {
    // Allocated once and not freed, so the state outlives the destruction of static objects at
    // exit.
    static ClockState* s = [] {
        auto* st = new ClockState;
        auto real = std::make_shared<RealClock>();
        st->installed.push_back(real);
        st->current.store(real.get());
        return st;
    }();
    return *s;
}

}  // namespace

Clock::~Clock() = default;

Clock& Clock::current() { return *state().current.load(std::memory_order_acquire); }

void Clock::install(std::shared_ptr<Clock> clock) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The list takes ownership before the pointer is published, so no reader sees a clock that is
    // not kept alive.
    s.installed.push_back(clock);
    s.current.store(clock.get(), std::memory_order_release);
}

void Clock::addAdvanceListener(Listener listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.push_back(std::move(listener));
}

void Clock::notifyAdvanced() {
    auto& s = state();
    std::vector<Listener> copy;
    {
        std::lock_guard lock(s.mutex);
        copy = s.listeners;
    }
    // Runs on a copy with the mutex released, so a listener may itself call addAdvanceListener or
    // install without a deadlock.
    for (auto& l : copy) l();
}

double RealClock::monotonicNow() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double RealClock::wallNow() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(double wallStart) : wall_(wallStart) {}

double ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

double ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(double seconds) {
    {
        std::lock_guard lock(mutex_);
        // A zero or negative step changes neither time, so the monotonic time cannot run
        // backwards, but the listeners are still called. From 1000.0, advance(2.5) leads to
        // 1002.5.
        if (seconds > 0) {
            mono_ += seconds;
            wall_ += seconds;
        }
    }
    notifyAdvanced();
}

// Only the wall time jumps, forwards or back; the monotonic time stays and no listener is called.
void ManualClock::setWallTime(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    wall_ = secondsSince1970;
}

std::shared_ptr<ManualClock> ManualClock::installNew(double wallStart) {
    auto c = std::make_shared<ManualClock>(wallStart);
    Clock::install(c);
    return c;
}

NSDate NSDate::now() { return NSDate::dateWithTimeIntervalSince1970(Clock::current().wallNow()); }

double NSDate::timeIntervalSinceNow() const { return timeIntervalSinceDate(NSDate::now()); }
