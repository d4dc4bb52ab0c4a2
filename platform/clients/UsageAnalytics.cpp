/*
 * Keeps two switches and a session token in one State behind a mutex, so state() hands out a
 * consistent copy of all three.
 */
#include "clients/UsageAnalytics.h"

UsageAnalytics& UsageAnalytics::sharedClient() {
    // Never deleted, so it stays usable during static destruction.
    static UsageAnalytics* shared = new UsageAnalytics;
    return *shared;
}

void UsageAnalytics::setCrashReportingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    state_.crashReportingEnabled = enabled;
}

void UsageAnalytics::setBackgroundSessionEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    state_.backgroundSessionEnabled = enabled;
}

void UsageAnalytics::startSession(const std::string& token) {
    std::lock_guard lock(mutex_);
    state_.sessionToken = token;
}

UsageAnalytics::State UsageAnalytics::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
