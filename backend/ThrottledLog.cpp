/*
 * Logs the first warning of a kind at once and counts its repeats, which flush sums up in one line
 * when the interval is over. The public methods take the mutex, and write and writeCount rely on
 * it being held. Counts come out through flush or flushAll alone, so flush has to be called
 * regularly and flushAll before the end.
 */
#include "ThrottledLog.h"

#include "Support.h"

namespace backend {

void ThrottledLog::warn(const std::string& line, Clock::time_point now) { warnOfKind(line, line, now); }

void ThrottledLog::warnOfKind(const std::string& kind, const std::string& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    write(kind, line, now);
}

void ThrottledLog::warnOfAddresses(const std::string& kind, const std::string& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // An existing crowd keeps its start time. Its first kFewAddresses different lines are
    // throttled one by one; later ones share the kind, which bounds the entries a flood can add.
    Crowd& crowd = crowds_.try_emplace(kind, Crowd{now, {}}).first->second;
    if (crowd.lines.count(line) || crowd.lines.size() < kFewAddresses) {
        crowd.lines.insert(line);
        write(line, line, now);
    } else {
        write(kind, line, now);
    }
}

void ThrottledLog::write(const std::string& kind, const std::string& line, Clock::time_point now) {
    auto [it, first] = kinds_.try_emplace(kind, Repeats{now, 0});
    if (first)
        logLine(LogLevel::Warning, line);
    else
        ++it->second.count;
}

void ThrottledLog::writeCount(const std::string& kind, const Repeats& repeats, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - repeats.since).count();
    logLine(LogLevel::Warning, kind + " (" + std::to_string(repeats.count) + " more times in the last " +
                                   std::to_string(seconds) + " s)");
}

void ThrottledLog::flush(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Measured from the crowd's first line, so it ends even while lines keep coming.
    std::erase_if(crowds_, [&](const auto& crowd) { return now - crowd.second.since >= interval_; });
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        if (now - it->second.since < interval_) {
            ++it;
        } else if (it->second.count == 0) {
            // A quiet interval: the next such line goes out at once again.
            it = kinds_.erase(it);
        } else {
            writeCount(it->first, it->second, now);
            // Kept with a count of 0, so repeats go on being counted rather than logged at once.
            it->second = Repeats{now, 0};
            ++it;
        }
    }
}

void ThrottledLog::flushAll() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const auto& [kind, repeats] : kinds_)
        if (repeats.count > 0) writeCount(kind, repeats, now);
    kinds_.clear();
    crowds_.clear();
}

}  // namespace backend
