#pragma once
// Addresses of pictures that failed, and when each may be asked for again. A failure (a download that failed or
// timed out, a reply that was no picture or that the limits refused) holds its address off for a wait that
// doubles with each failure in a row, from kFirstWaitSeconds up to kLongestWaitSeconds; meanwhile a load of it
// answers the failure it remembers without a request. A picture that loads forgets its failures. Time comes from
// the process's Clock. Thread-safe.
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

private:
    struct Failure {
        int count = 0;
        double until = 0;  // on the Clock's monotonic scale
        std::optional<NSError> error;
    };
    void makeRoomLocked(double now);

    mutable std::mutex mutex_;
    std::map<std::string, Failure, std::less<>> failures_;
};
