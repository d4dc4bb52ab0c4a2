#pragma once
// Warnings that one client can cause over and over (a connection cut, refused or too slow) without filling
// the log: the first of a kind goes out at once; the same kind again within the interval is only counted,
// and the count goes out as one line when the interval ends (or at flushAll).
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace backend {

class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit ThrottledLog(Clock::duration interval = std::chrono::seconds(10)) : interval_(interval) {}

    // The line names the client's address, so that each address has lines of its own.
    void warn(const std::string& line, Clock::time_point now = Clock::now());
    // A line of a kind that many addresses cause together (the server out of descriptors): the first line
    // of the kind goes out whole, and those that follow within the interval, whatever their address, are
    // counted under `kind`, a line that names no address.
    void warnOfKind(const std::string& kind, const std::string& line, Clock::time_point now = Clock::now());
    // Writes the counts of the intervals that have ended by now.
    void flush(Clock::time_point now = Clock::now());
    // Writes every count, ended or not.
    void flushAll();

private:
    struct Repeats {
        Clock::time_point since;  // the interval's start
        std::size_t count = 0;    // lines not written since then
    };
    void writeCount(const std::string& kind, const Repeats& repeats, Clock::time_point now);

    Clock::duration interval_;
    std::mutex mutex_;
    std::map<std::string, Repeats> kinds_;
};

}  // namespace backend
