#pragma once
// Reachability: the network-reachability monitor. It answers whether the device has a route to the internet and,
// once its notifier runs, calls its blocks whenever that changes (never for the state it starts in).
//
// The real check on Linux: some interface other than loopback is up and running with an IPv4 address or a
// routable IPv6 address; it is polled every two seconds and reported on the poller's thread. Tests switch the
// stand-in: a simulated state replaces the real check (each change is reported at once, on the thread that makes
// it), and creation or start can be made to fail.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/NSObject.h"

class Reachability : public NSObject {
public:
    using Block = std::function<void(Reachability&)>;

    // A monitor for the internet connection in general; null when it cannot be created.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();

    // Starts the change notifications; false when they cannot be started.
    bool startNotifier();
    void stopNotifier();
    bool isReachable() const;
    void setReachableBlock(Block block);
    void setUnreachableBlock(Block block);

    // The stand-in switches. nullopt returns to the real check.
    static void setSimulatedReachable(std::optional<bool> reachable);
    enum class Failure { None, Creation, Start };
    static void setSimulatedFailure(Failure failure);
    // The real check, as it stands now.
    static bool systemHasInternetRoute();

    Reachability() = default;

private:
    friend class ReachabilityHub;
    void report(bool reachable);

    mutable std::mutex mutex_;
    Block reachable_, unreachable_;
    bool notifying_ = false;
};
