#pragma once
// Clock: where time comes from. Production uses the steady and system clocks; tests install a ManualClock
// and advance it, so timers, delays and countdowns fire deterministically.
#include <functional>
#include <memory>
#include <mutex>

class Clock {
public:
    virtual ~Clock();
    virtual double monotonicNow() const = 0;  // seconds on a steady scale
    virtual double wallNow() const = 0;       // seconds since 1970-01-01 UTC
    virtual bool isManual() const { return false; }

    static Clock& current();
    // Replaces the clock for the whole process. Clocks once installed are kept alive.
    static void install(std::shared_ptr<Clock> clock);

    // Called (on the advancing thread) whenever a manual clock moves, so that due timers are handed out.
    using Listener = std::function<void()>;
    static void addAdvanceListener(Listener listener);

protected:
    static void notifyAdvanced();
};

class RealClock : public Clock {
public:
    double monotonicNow() const override;
    double wallNow() const override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(double wallStart = 1765000000.0);  // a fixed day in December 2025
    double monotonicNow() const override;
    double wallNow() const override;
    bool isManual() const override { return true; }

    // Moves time forward and hands out every timer that became due, in deadline order.
    void advance(double seconds);
    void setWallTime(double secondsSince1970);

    // Installs a fresh manual clock and returns it.
    static std::shared_ptr<ManualClock> installNew(double wallStart = 1765000000.0);

private:
    mutable std::mutex mutex_;
    double mono_ = 1000.0;
    double wall_;
};
