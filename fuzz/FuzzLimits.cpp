/*
 * Finds one target's limits in a text table, and meters and bounds the processor time of the whole
 * process. The row read gives secondsFor its figures, whose result a caller can pass to
 * setProcessorAlarm, with processorSeconds taken before and after the run. SIGPROF ends the
 * process by default, so a handler must be installed before the alarm is set.
 */
#include "FuzzLimits.h"

#include <sys/time.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace fuzz {

std::optional<FuzzLimits> FuzzLimits::read(const std::string& path, const std::string& target, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return std::nullopt;
    }
    // Rows of "target max_len memory_mb per_byte seconds fixed_ms"; "#" starts a comment.
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name;
        // The target's first row decides, even when malformed; other targets' rows go unchecked.
        if (!(fields >> name) || name != target) continue;
        unsigned long long maxLength = 0, memoryMiB = 0, perByte = 0, seconds = 0, fixedMs = 0;
        std::string extra;
        // Only perByte may be 0. A fixed part above the seconds would make secondsFor shrink as
        // inputs grow.
        if (!(fields >> maxLength >> memoryMiB >> perByte >> seconds >> fixedMs) || (fields >> extra) ||
            maxLength == 0 || memoryMiB == 0 || seconds == 0 || fixedMs == 0 || fixedMs > 1000 * seconds) {
            *why = path + ":" + std::to_string(number) + ": the row of " + target +
                   " is not \"target max_len memory_mb per_byte seconds fixed_ms\" in positive whole numbers, the"
                   " fixed part within the seconds";
            return std::nullopt;
        }
        FuzzLimits limits;
        limits.maxLength = static_cast<std::size_t>(maxLength);
        limits.memoryBytes = static_cast<std::size_t>(memoryMiB) << 20;
        limits.bytesPerByte = static_cast<std::size_t>(perByte);
        limits.fixedSeconds = static_cast<double>(fixedMs) / 1000;
        limits.longestSeconds = static_cast<double>(seconds);
        return limits;
    }
    *why = path + " has no row for " + target;
    return std::nullopt;
}

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void setProcessorAlarm(double seconds) {
    itimerval timer{};
    if (seconds > 0) {
        const double whole = static_cast<double>(static_cast<long>(seconds));
        timer.it_value.tv_sec = static_cast<time_t>(whole);
        // 2.5 becomes 2 s and 500001 µs; the extra microsecond keeps a tiny positive time from
        // becoming zero, which disarms the timer.
        timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6) + 1;
    }
    // it_interval stays zero, so the alarm fires once.
    setitimer(ITIMER_PROF, &timer, nullptr);
}

}  // namespace fuzz
