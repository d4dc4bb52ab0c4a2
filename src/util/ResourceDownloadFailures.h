#pragma once
// Addresses of pictures that failed, and when each may be asked for again. A failure (a download that failed or
// timed out, a reply that was no picture or that the limits refused) holds its address off for a wait that
// doubles with each failure in a row, from kFirstWaitSeconds up to kLongestWaitSeconds; meanwhile a load of it
// answers the failure it remembers without a request. A picture that loads forgets its failures.
//
// A failure of the network (no server answered: resource_download::isNetworkFailure) says nothing of the picture:
// met while the network is unreachable, it makes no wait at all; met while it seems reachable (the server's host
// away), it waits only until the network's return. The network returns with the reachability notice or with the
// first call that gets through (networkReturned), or with the first picture that gets an answer after a failure
// of the network; then the waits of such failures are forgotten. Refusals (too large, too much work, no picture)
// and the server's error answers keep their waits. Time comes from the process's Clock. Thread-safe.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"

class ResourceDownloadFailures {
public:
    static constexpr double kFirstWaitSeconds = 30;
    static constexpr double kLongestWaitSeconds = 3600;
    // Addresses remembered at most: past it, those whose wait has ended are forgotten first.
    static constexpr std::size_t kMostRemembered = 1024;

    static ResourceDownloadFailures& shared();

    // The wait after the given number of failures in a row.
    static double waitAfter(int failures);

    // Whether the address is waiting; then *error receives its last failure's error (none for a reply that was
    // no picture).
    bool waiting(const NSURL& url, std::optional<NSError>* error = nullptr) const;
    void failed(const NSURL& url, const std::optional<NSError>& error);
    void succeeded(const NSURL& url);
    // The network is back: the waits of failures of the network end.
    void networkReturned();

private:
    struct Failure {
        int count = 0;
        double until = 0;  // on the Clock's monotonic scale
        std::optional<NSError> error;
        bool network = false;  // the last failure was one of the network
    };
    void makeRoomLocked(double now);
    void networkReturnedLocked();

    mutable std::mutex mutex_;
    std::map<std::string, Failure, std::less<>> failures_;
    // A failure of the network was met since the network last returned.
    bool networkFailed_ = false;
};
