#pragma once
// Goals beside the figures: a benchmark program that runs through runWithGoals prints, after its usual
// table, each benchmark that has a goal with its figure, the goal and how far it is from it, so that a
// reader sees the gap without arithmetic. A goal is either a ratio to another benchmark of the same
// program (on CPU time: both run on one thread, and under load CPU time is the steadier measure; on real
// time where the work runs in other threads or processes), an absolute time (real time, or a counter such
// as a per-item time), or a bound on a counter in its own unit (megabytes).
#include <string>
#include <vector>

namespace benchgoals {

struct Goal {
    std::string benchmark;  // the run's name, e.g. "BM_CoversCold/306/150"
    std::string baseline;   // another run's name when the goal is a ratio to it
    std::string counter;    // a counter in seconds to read instead of the real time (absolute goals)
    double limit = 0;       // the ratio, or seconds, or the counter's unit
    bool realTime = false;  // a ratio of real times instead of CPU times
    std::string unit;       // the counter's own unit, when it is not seconds
};

inline Goal ratioTo(std::string benchmark, std::string baseline, double limit) {
    return Goal{std::move(benchmark), std::move(baseline), {}, limit, false, {}};
}
inline Goal realRatioTo(std::string benchmark, std::string baseline, double limit) {
    return Goal{std::move(benchmark), std::move(baseline), {}, limit, true, {}};
}
inline Goal atMost(std::string benchmark, double seconds, std::string counter = {}) {
    return Goal{std::move(benchmark), {}, std::move(counter), seconds, false, {}};
}
inline Goal counterAtMost(std::string benchmark, std::string counter, double limit, std::string unit) {
    return Goal{std::move(benchmark), {}, std::move(counter), limit, false, std::move(unit)};
}

// Runs the benchmarks selected by the command line with the console reporter and prints the goals.
int runWithGoals(int argc, char** argv, const std::vector<Goal>& goals);

}  // namespace benchgoals
