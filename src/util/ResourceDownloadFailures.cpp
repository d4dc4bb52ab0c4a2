/*
 * Keeps a mutex-guarded map from a picture's absolute URL to its last failure and the monotonic
 * time its wait ends. A load asks waiting() first and reports its outcome through failed() or
 * succeeded(). Either outcome, like a reachability notice, can drop the entries marked as network
 * failures. Methods ending in Locked expect the caller to hold the mutex, which is not recursive.
 */
#include "util/ResourceDownloadFailures.h"

#include <algorithm>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "net/Reachability.h"
#include "util/ResourceDownload.h"

namespace {

// A monitor that cannot be made counts as reachable: failures then wait as any other until the network returns.
bool networkReachable() {
    auto monitor = Reachability::reachabilityForInternetConnection();
    return !monitor || monitor->isReachable();
}

}  // namespace

ResourceDownloadFailures& ResourceDownloadFailures::shared() {
    static auto* failures = [] {
        auto* made = new ResourceDownloadFailures;  // never freed: downloads may end while the process exits
        // Kept for the process: its notices end the waits of the network's failures.
        static auto* monitor = new std::shared_ptr<Reachability>(Reachability::reachabilityForInternetConnection());
        // Set before the notifier starts, so the first notice already finds its handler.
        if (*monitor) (*monitor)->setReachableBlock([made](Reachability&) { made->networkReturned(); });
        if (!*monitor || !(*monitor)->startNotifier())
            ZDLogError("pictures: no reachability notices; the network's return is known by the calls that get through");
        return made;
    }();
    return *failures;
}

// Doubles from 30 s: the third failure gives 120, the seventh 1920, and the eighth would give 3840
// but is cut to 3600.
double ResourceDownloadFailures::waitAfter(int failures) {
    if (failures <= 0) return 0;
    return std::min(kLongestWaitSeconds, kFirstWaitSeconds * std::ldexp(1.0, std::min(failures - 1, 30)));
}

bool ResourceDownloadFailures::waiting(const NSURL& url, std::optional<NSError>* error) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(url.absoluteString());
    // An entry whose wait has ended stays in the map, so another failure continues the doubling
    // instead of starting again at 30 s.
    if (found == failures_.end() || Clock::current().monotonicNow() >= found->second.until) return false;
    if (error) *error = found->second.error;
    return true;
}

void ResourceDownloadFailures::failed(const NSURL& url, const std::optional<NSError>& error) {
    const double now = Clock::current().monotonicNow();
    const bool network = error && resource_download::isNetworkFailure(*error);
    // Reachability is asked only for network failures, and before the mutex is taken.
    const bool reachable = !network || networkReachable();
    std::lock_guard lock(mutex_);
    if (network) {
        networkFailed_ = true;
        // Away from the network every picture fails: none of them is to blame.
        if (!reachable) return;
    } else if (networkFailed_ && (!error || resource_download::serverAnswered(*error))) {
        // Must precede the lookup below: it may erase this address's own entry, whose count then
        // restarts at one.
        networkReturnedLocked();  // a server answered: the network is back
    }
    auto found = failures_.find(url.absoluteString());
    if (found == failures_.end()) {
        makeRoomLocked(now);
        found = failures_.emplace(url.absoluteString(), Failure{}).first;
    }
    Failure& failure = found->second;
    ++failure.count;
    failure.until = now + waitAfter(failure.count);
    failure.error = error;
    // The latest failure alone decides whether the network's return drops the entry, along with
    // its whole count.
    failure.network = network;
}

void ResourceDownloadFailures::succeeded(const NSURL& url) {
    std::lock_guard lock(mutex_);
    if (auto found = failures_.find(url.absoluteString()); found != failures_.end()) failures_.erase(found);
    if (networkFailed_) networkReturnedLocked();
}

void ResourceDownloadFailures::networkReturned() {
    std::lock_guard lock(mutex_);
    networkReturnedLocked();
}

void ResourceDownloadFailures::networkReturnedLocked() {
    networkFailed_ = false;
    std::erase_if(failures_, [](const auto& entry) { return entry.second.network; });
}

// Called before an insertion, so the map never exceeds its limit. If every entry is still waiting,
// the one due soonest goes.
void ResourceDownloadFailures::makeRoomLocked(double now) {
    if (failures_.size() < kMostRemembered) return;
    std::erase_if(failures_, [now](const auto& entry) { return entry.second.until <= now; });
    if (failures_.size() < kMostRemembered) return;
    failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        return a.second.until < b.second.until;
    }));
}
