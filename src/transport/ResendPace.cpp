/*
 * Counts requests in a window that restarts when a call finds it over, and adds a hold that can
 * only move later.
 */
#include "transport/ResendPace.h"

#include <algorithm>

void ResendPace::roll(double now) {
    if (now < windowStart_ + kWindowSeconds) return;
    windowStart_ = now;
    sent_ = 0;
}

std::size_t ResendPace::allowance(double now) {
    roll(now);
    return now < heldUntil_ ? 0 : kRequestsPerWindow - std::min(sent_, kRequestsPerWindow);
}

bool ResendPace::take(double now) {
    if (allowance(now) == 0) return false;
    ++sent_;
    return true;
}

void ResendPace::holdUntil(double at) { heldUntil_ = std::max(heldUntil_, at); }

double ResendPace::resumesAt(double now) {
    roll(now);
    // With 100 sent in a window opened at 1000 and no hold, resumesAt(1100) gives 1300.
    const double windowOpen = sent_ >= kRequestsPerWindow ? windowStart_ + kWindowSeconds : now;
    return std::max({now, windowOpen, heldUntil_});
}
