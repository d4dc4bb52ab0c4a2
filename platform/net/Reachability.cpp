/*
 * Tells whether the machine has a non-loopback network interface in use, and calls monitors when
 * that answer changes. One process-wide hub holds the last known state, an optional simulated
 * state and weak references to the monitors; startNotifier enters a monitor there and stopNotifier
 * takes it out. Changes come from the polling thread or from a simulated switch, and both pass
 * through notify to each monitor's report, which picks the block to call. Locks are released
 * before a block runs, so a block may call back into its monitor or the hub.
 */
#include "net/Reachability.h"
#include "foundation/ThreadLocale.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

bool Reachability::systemHasInternetRoute() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface can be listed without an address, so the null test comes before the family
        // is read through the pointer.
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) ||
            !(a->ifa_flags & IFF_RUNNING))
            continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            found = true;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            // Link-local addresses do not lead beyond the local link: an interface with only
            // fe80::1 leaves found false, and the search goes on.
            found = !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        }
    }
    freeifaddrs(list);
    return found;
}

// Shared by every monitor: the current state, the simulation switches and the poller of the real check.
class ReachabilityHub {
public:
    static ReachabilityHub& shared() {
        static ReachabilityHub* hub = new ReachabilityHub;  // the poller thread may outlive static destruction
        return *hub;
    }

    bool reachable() {
        std::lock_guard lock(mutex_);
        // A simulated state wins without touching state_, which keeps the last real result.
        if (simulated_) return *simulated_;
        // The first query runs the real check; later ones return the stored value, which the
        // poller or the end of a simulation refreshes.
        if (!known_) {
            state_ = Reachability::systemHasInternetRoute();
            known_ = true;
        }
        return state_;
    }

    Reachability::Failure failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    void setFailure(Reachability::Failure f) {
        std::lock_guard lock(mutex_);
        failure_ = f;
    }

    void add(const std::shared_ptr<Reachability>& r) {
        bool startPoller = false;
        {
            std::lock_guard lock(mutex_);
            monitors_.push_back(r);
            // The starting state is read before the poller begins. Its first comparison is then
            // with a real result, not the default false, so the state at the start is not reported
            // as a change.
            if (!known_) {
                state_ = Reachability::systemHasInternetRoute();
                known_ = true;
            }
            // Tested and set under one lock, so two monitors added at once start a single thread.
            startPoller = !pollerStarted_;
            pollerStarted_ = true;
        }
        if (startPoller)
            std::thread([this] {
                keepCLocaleOnThisThread();
                poll();
            }).detach();
    }

    void remove(const Reachability* r) {
        std::lock_guard lock(mutex_);
        monitors_.erase(std::remove_if(monitors_.begin(), monitors_.end(),
                                       [r](auto& w) {
                                           auto s = w.lock();
                                           return !s || s.get() == r;
                                       }),
                        monitors_.end());
    }

    void simulate(std::optional<bool> reachable) {
        bool before, after;
        {
            std::lock_guard lock(mutex_);
            // Compares what callers saw before and after. With a real state of true, simulating
            // true reports nothing, while simulating false reports one change.
            before = simulated_ ? *simulated_ : state_;
            simulated_ = reachable;
            if (!reachable) {
                // The stored state may be older than the last poll's interval, so leaving the
                // simulation checks afresh.
                state_ = Reachability::systemHasInternetRoute();
                known_ = true;
            }
            after = simulated_ ? *simulated_ : state_;
        }
        // notify locks mutex_ itself and the mutex is not recursive, so this must stay outside the
        // locked scope.
        if (before != after) notify(after);
    }

private:
    void poll() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            bool now = Reachability::systemHasInternetRoute();
            bool changed = false;
            {
                std::lock_guard lock(mutex_);
                if (now != state_) {
                    state_ = now;
                    // The real state is still followed during a simulation, but its changes are
                    // not reported.
                    changed = !simulated_;
                }
            }
            if (changed) notify(now);
        }
    }

    void notify(bool reachable) {
        // Strong references collected under the lock keep the monitors alive while their blocks
        // run without it.
        std::vector<std::shared_ptr<Reachability>> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : monitors_)
                if (auto s = w.lock()) targets.push_back(std::move(s));
        }
        for (auto& r : targets) r->report(reachable);
    }

    std::mutex mutex_;
    std::optional<bool> simulated_;
    bool state_ = false;
    bool known_ = false;
    bool pollerStarted_ = false;
    Reachability::Failure failure_ = Reachability::Failure::None;
    std::vector<std::weak_ptr<Reachability>> monitors_;
};

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    if (ReachabilityHub::shared().failure() == Failure::Creation) return nullptr;
    return std::make_shared<Reachability>();
}

bool Reachability::startNotifier() {
    if (ReachabilityHub::shared().failure() == Failure::Start) return false;
    {
        std::lock_guard lock(mutex_);
        // A second start succeeds without registering again; otherwise each change would be
        // reported twice.
        if (notifying_) return true;
        notifying_ = true;
    }
    ReachabilityHub::shared().add(sharedAs<Reachability>());
    return true;
}

void Reachability::stopNotifier() {
    {
        std::lock_guard lock(mutex_);
        if (!notifying_) return;
        notifying_ = false;
    }
    ReachabilityHub::shared().remove(this);
}

bool Reachability::isReachable() const { return ReachabilityHub::shared().reachable(); }

void Reachability::setReachableBlock(Block block) {
    std::lock_guard lock(mutex_);
    reachable_ = std::move(block);
}

void Reachability::setUnreachableBlock(Block block) {
    std::lock_guard lock(mutex_);
    unreachable_ = std::move(block);
}

void Reachability::report(bool reachable) {
    Block block;
    {
        std::lock_guard lock(mutex_);
        // A monitor stopped after notify gathered its targets is still in that list, and is passed
        // over here.
        if (!notifying_) return;
        block = reachable ? reachable_ : unreachable_;
    }
    if (block) block(*this);
}

void Reachability::setSimulatedReachable(std::optional<bool> reachable) {
    ReachabilityHub::shared().simulate(reachable);
}

void Reachability::setSimulatedFailure(Failure failure) { ReachabilityHub::shared().setFailure(failure); }
