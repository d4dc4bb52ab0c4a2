#pragma once
// Warnings that one client can cause over and over (a connection cut, refused or too slow) without filling
// the log: the first of a kind goes out at once; the same kind again within the interval is only counted,
// and the count goes out as one line when the interval ends (or at flushAll).
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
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
    // A line that names a client's address, of a kind that thousands of addresses may cause at once (idle
    // connections from as many addresses): the lines of the first few addresses in an interval go out as
    // warn() writes them; past those, the kind's lines of that interval are counted as warnOfKind() counts
    // them, whatever their address.
    void warnOfAddresses(const std::string& kind, const std::string& line, Clock::time_point now = Clock::now());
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

    // With the mutex held.
    void write(const std::string& kind, const std::string& line, Clock::time_point now);

    // The addresses whose own lines of a kind went out in an interval.
    struct Crowd {
        Clock::time_point since;
        std::set<std::string> lines;
    };
    // How many addresses a kind's lines name in an interval before they are counted as the kind.
    static constexpr std::size_t kFewAddresses = 4;

    Clock::duration interval_;
    std::mutex mutex_;
    std::map<std::string, Repeats> kinds_;
    std::map<std::string, Crowd> crowds_;
};

}  // namespace backend
