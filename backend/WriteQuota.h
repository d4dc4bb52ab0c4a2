#pragma once
// What a sender may store without an account (usage events, feedback, new devices): a quota for each sender
// (an address, and a device when its token is sent), counted in writes and in stored bytes. Each sender's quota
// fills up again at an even pace over its window, up to what the window allows; past it, a write waits until
// the sender's quota has room for it again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace backend {

class WriteQuota {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t writes = 3000;                 // per window
        std::uint64_t bytes = 16 * 1024 * 1024;    // stored per window
        double seconds = 3600;                     // the window
    };

    explicit WriteQuota(Limits limits) : limits_(limits) {}

    // Seconds until the sender has room for a write again: 0 when it has room now (for one write and a byte).
    double wait(const std::string& sender, Clock::time_point now = Clock::now());
    // Counts a write of `bytes` stored bytes against every sender, when each has room for it (0 is answered);
    // otherwise nothing is counted and the answer is the seconds until all have room.
    double charge(const std::vector<std::string>& senders, std::uint64_t bytes, Clock::time_point now = Clock::now());

    const Limits& limits() const { return limits_; }

private:
    // What is left of a sender's quota when it was last counted.
    struct Left {
        double writes;
        double bytes;
        Clock::time_point at;
    };
    // With the mutex held: what is left of the sender's quota now.
    Left left(const std::string& sender, Clock::time_point now) const;
    // Seconds until `left` has room for `writes` writes and `bytes` bytes.
    double until(const Left& left, double writes, double bytes) const;
    // With the mutex held: forgets the senders whose quota is whole again, once there are many.
    void forgetWhole(Clock::time_point now);

    const Limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Left> senders_;  // those whose quota is not whole
    std::size_t forgetAt_ = 1024;
};

}  // namespace backend
