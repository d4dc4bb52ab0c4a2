#pragma once
// What a sender may store without an account (usage events, feedback, new devices): a quota for each sender
// (an address, a device), counted in writes and in stored bytes. Each sender's quota fills up again at an even
// pace over its window, up to what the window allows; past it, a write waits until the sender's quota has room
// for it again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace backend {

// An address may write as much as this many devices: behind a shared address (a carrier's NAT, a café's Wi-Fi)
// are many devices, each held to its own quota.
inline constexpr std::size_t kDevicesPerAddress = 16;

class WriteQuota {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t writes = 3000;                 // per window
        std::uint64_t bytes = 16 * 1024 * 1024;    // stored per window
        double seconds = 3600;                     // the window

        // The same window with `n` times the writes and bytes.
        Limits times(std::size_t n) const { return Limits{writes * n, bytes * n, seconds}; }
    };

    explicit WriteQuota(Limits limits) : limits_(limits) {}

    // Seconds until the sender has room for a write again: 0 when it has room now (for one write and a byte).
    double wait(const std::string& sender, Clock::time_point now = Clock::now());
    // Seconds until the sender has room for a write of `bytes` bytes: 0 when it has room now.
    double wait(const std::string& sender, std::uint64_t bytes, Clock::time_point now = Clock::now());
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
