/*
 * Remembers the kits of the latest start in a singleton that is never deleted; the mutex guards
 * each access, and kits() returns a copy.
 */
#include "clients/CrashReporter.h"

CrashReporter& CrashReporter::sharedReporter() {
    static CrashReporter* shared = new CrashReporter;
    return *shared;
}

void CrashReporter::startWithKits(const std::vector<std::string>& kits) {
    std::lock_guard lock(mutex_);
    started_ = true;
    kits_ = kits;
}

bool CrashReporter::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::string> CrashReporter::kits() const {
    std::lock_guard lock(mutex_);
    return kits_;
}
