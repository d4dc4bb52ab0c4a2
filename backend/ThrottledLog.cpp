#include "ThrottledLog.h"

#include "Support.h"

namespace backend {

void ThrottledLog::warn(const std::string& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto [it, first] = lines_.try_emplace(line, Repeats{now, 0});
    if (first)
        logLine(LogLevel::Warning, line);
    else
        ++it->second.count;
}

void ThrottledLog::writeCount(const std::string& line, const Repeats& repeats, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - repeats.since).count();
    logLine(LogLevel::Warning, line + " (" + std::to_string(repeats.count) + " more times in the last " +
                                   std::to_string(seconds) + " s)");
}

void ThrottledLog::flush(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (now - it->second.since < interval_) {
            ++it;
        } else if (it->second.count == 0) {
            // A quiet interval: the next such line goes out at once again.
            it = lines_.erase(it);
        } else {
            writeCount(it->first, it->second, now);
            it->second = Repeats{now, 0};
            ++it;
        }
    }
}

void ThrottledLog::flushAll() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const auto& [line, repeats] : lines_)
        if (repeats.count > 0) writeCount(line, repeats, now);
    lines_.clear();
}

}  // namespace backend
