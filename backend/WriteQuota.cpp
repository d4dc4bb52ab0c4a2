/*
 * Keeps a refilling allowance of writes and bytes for each sender and answers, in seconds, how
 * long a write has to wait. A sender without an entry has its whole quota. left() adds the refill
 * since the entry's time without storing it, until() turns a shortage into seconds, and charge()
 * alone stores new balances.
 */
#include "WriteQuota.h"

#include <algorithm>

namespace backend {

WriteQuota::Left WriteQuota::left(const std::string& sender, Clock::time_point now) const {
    const double writes = static_cast<double>(limits_.writes);
    const double bytes = static_cast<double>(limits_.bytes);
    const auto found = senders_.find(sender);
    if (found == senders_.end()) return Left{writes, bytes, now};
    // A `now` older than the entry, taken before another thread's charge, counts as no time passed
    // rather than lowering the balance.
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - found->second.at).count());
    const double share = elapsed / limits_.seconds;
    return Left{std::min(writes, found->second.writes + share * writes),
                std::min(bytes, found->second.bytes + share * bytes), now};
}

double WriteQuota::until(const Left& left, double writes, double bytes) const {
    // One that the whole quota cannot hold waits a window, and then again.
    if (writes > static_cast<double>(limits_.writes) || bytes > static_cast<double>(limits_.bytes))
        return limits_.seconds;
    // By the default limits, a sender with no writes left waits 1 / 3000 * 3600 = 1.2 s for one.
    // Room to spare gives a negative number, hence the 0.0 below.
    const double forWrites = (writes - left.writes) / static_cast<double>(limits_.writes) * limits_.seconds;
    const double forBytes = (bytes - left.bytes) / static_cast<double>(limits_.bytes) * limits_.seconds;
    return std::max({0.0, forWrites, forBytes});
}

double WriteQuota::wait(const std::string& sender, Clock::time_point now) { return wait(sender, 1, now); }

double WriteQuota::wait(const std::string& sender, std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return until(left(sender, now), 1, static_cast<double>(bytes));
}

double WriteQuota::charge(const std::vector<std::string>& senders, std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<Left> lefts;
    double longest = 0;
    for (const auto& sender : senders) {
        lefts.push_back(left(sender, now));
        longest = std::max(longest, until(lefts.back(), 1, static_cast<double>(bytes)));
    }
    // No balance has been stored yet, so a refusal costs no sender anything.
    if (longest > 0) return longest;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        lefts[i].writes -= 1;
        lefts[i].bytes -= static_cast<double>(bytes);
        senders_[senders[i]] = lefts[i];
    }
    forgetWhole(now);
    return 0;
}

void WriteQuota::forgetWhole(Clock::time_point now) {
    if (senders_.size() < forgetAt_) return;
    for (auto it = senders_.begin(); it != senders_.end();) {
        const Left whole = left(it->first, now);
        // Erasing these loses nothing, since left() answers the same for a missing sender.
        if (whole.writes >= static_cast<double>(limits_.writes) && whole.bytes >= static_cast<double>(limits_.bytes))
            it = senders_.erase(it);
        else
            ++it;
    }
    // Doubling keeps full sweeps rare: if 1500 senders remain, the next comes at 3000.
    forgetAt_ = std::max<std::size_t>(1024, 2 * senders_.size());
}

}  // namespace backend
