#include "util/ResourceDownloadFailures.h"

#include <algorithm>
#include <cmath>

#include "foundation/Clock.h"

ResourceDownloadFailures& ResourceDownloadFailures::shared() {
    static auto* failures = new ResourceDownloadFailures;  // never freed: downloads may end while the process exits
    return *failures;
}

double ResourceDownloadFailures::waitAfter(int failures) {
    if (failures <= 0) return 0;
    return std::min(kLongestWaitSeconds, kFirstWaitSeconds * std::ldexp(1.0, std::min(failures - 1, 30)));
}

bool ResourceDownloadFailures::waiting(const NSURL& url, std::optional<NSError>* error) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(url.absoluteString());
    if (found == failures_.end() || Clock::current().monotonicNow() >= found->second.until) return false;
    if (error) *error = found->second.error;
    return true;
}

void ResourceDownloadFailures::failed(const NSURL& url, const std::optional<NSError>& error) {
    const double now = Clock::current().monotonicNow();
    std::lock_guard lock(mutex_);
    auto found = failures_.find(url.absoluteString());
    if (found == failures_.end()) {
        makeRoomLocked(now);
        found = failures_.emplace(url.absoluteString(), Failure{}).first;
    }
    Failure& failure = found->second;
    ++failure.count;
    failure.until = now + waitAfter(failure.count);
    failure.error = error;
}

void ResourceDownloadFailures::succeeded(const NSURL& url) {
    std::lock_guard lock(mutex_);
    if (auto found = failures_.find(url.absoluteString()); found != failures_.end()) failures_.erase(found);
}

void ResourceDownloadFailures::makeRoomLocked(double now) {
    if (failures_.size() < kMostRemembered) return;
    std::erase_if(failures_, [now](const auto& entry) { return entry.second.until <= now; });
    if (failures_.size() < kMostRemembered) return;
    failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        return a.second.until < b.second.until;
    }));
}
