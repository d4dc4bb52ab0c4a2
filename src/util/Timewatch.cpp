/*
 * Logs the seconds elapsed since the start at each lap and at the stop; calls that don't fit the
 * current state do nothing.
 */
#include "util/Timewatch.h"

#include <fmt/core.h>

#include "foundation/Log.h"
#include "foundation/NSDate.h"

namespace {
double absoluteTime() { return NSDate::now().timeIntervalSinceReferenceDate(); }
}  // namespace

Timewatch::Timewatch(std::string name, State state) : name_(std::move(name)) {
    // state_ is still Iddle here, which start() needs to pass its guard.
    if (state == State::Started) start();
}

// A watch still running logs its span on destruction.
Timewatch::~Timewatch() { stop(); }

void Timewatch::start() {
    if (state_ != State::Iddle) return;
    // The name goes out as text, never as a format pattern.
    Log::plain(name_ + ": started measurement");
    startDate_ = absoluteTime();
    state_ = State::Started;
}

void Timewatch::stop() {
    if (state_ != State::Started) return;
    state_ = State::Iddle;
    stopDate_ = absoluteTime();
    Log::plain(fmt::format("{}: taken {} seconds", name_, stopDate_ - startDate_));
}

void Timewatch::track() {
    if (state_ != State::Started) return;
    // startDate_ stays put, so laps are cumulative: started at 10, laps at 12 and 15 report 2 and
    // 5.
    stopDate_ = absoluteTime();
    Log::plain(fmt::format("{} '{}': taken {} seconds", name_, index_, stopDate_ - startDate_));
    ++index_;
}
