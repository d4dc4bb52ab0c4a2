#pragma once
// NSTimer: one-shot and repeating timers on the main run loop, on the installed Clock. A target is held
// weakly: when it is gone the timer invalidates itself instead of firing. A repeating timer that fell behind
// fires once and goes on at the next multiple of its interval, as the platform's timers do.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSTimer : public NSObject {
public:
    using Block = std::function<void(NSTimer&)>;

    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, bool repeats, Block block,
                                                                   Value userInfo = {});
    template <class T>
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, const std::shared_ptr<T>& target,
                                                                   void (T::*selector)(NSTimer&), Value userInfo,
                                                                   bool repeats) {
        std::weak_ptr<T> weak = target;
        return schedule(interval, repeats, std::weak_ptr<void>(target),
                        [weak, selector](NSTimer& t) {
                            if (auto s = weak.lock()) (s.get()->*selector)(t);
                        },
                        std::move(userInfo));
    }

    NSTimer(double interval, bool repeats, Block block, Value userInfo);
    ~NSTimer() override;

    void invalidate();
    bool isValid() const;
    // Fires now, outside the schedule (a one-shot timer is then invalid).
    void fire();
    double timeInterval() const { return interval_; }
    const Value& userInfo() const { return userInfo_; }
    // The next time it fires, on the wall clock.
    NSDate fireDate() const;

private:
    static std::shared_ptr<NSTimer> schedule(double interval, bool repeats, std::weak_ptr<void> target, Block block,
                                             Value userInfo);
    void arm(double deadline);
    void onDue(double deadline);

    mutable std::mutex mutex_;
    double interval_;
    bool repeats_;
    Block block_;
    Value userInfo_;
    bool hasTarget_ = false;
    std::weak_ptr<void> target_;
    bool valid_ = true;
    double deadline_ = 0;  // monotonic
    std::uint64_t timerId_ = 0;
};
