/*
 * Times prepared work at two input sizes and turns the ratio of the median CPU times into a test
 * assertion. costGrowsLinearly has measureGrowth build the work for each size in turn, and
 * typicalCpuSeconds runs and times it repeatedly. Nothing is kept between calls.
 */
#include "CostGrowth.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zdtest {

namespace {

double cpuNow(CostClock clock) {
    timespec ts{};
    ::clock_gettime(clock == CostClock::Thread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double typicalCpuSeconds(const std::function<void()>& work, CostClock clock, int leastRuns, double budgetSeconds) {
    std::vector<double> runs;
    double spent = 0;
    for (;;) {
        double start = cpuNow(clock);
        work();
        double took = cpuNow(clock) - start;
        runs.push_back(took);
        spent += took;
        // Both conditions must hold here, but the limits below can end the loop sooner: work of 1
        // ms stops at 51 runs, with about 0.05 s of a 0.2 s budget spent.
        if (static_cast<int>(runs.size()) >= leastRuns && spent >= budgetSeconds) break;
        // A costly step shows its growth in fewer runs; more would only make the test slow.
        if (spent > 4 * budgetSeconds || runs.size() >= 51) break;
    }
    std::sort(runs.begin(), runs.end());
    // The loop runs the work at least once, so the index is valid; an even count gives the upper
    // middle, the third of four.
    return runs[runs.size() / 2];
}

GrowthFigures measureGrowth(const GrowthStep& prepare, std::size_t size, const GrowthOptions& options) {
    GrowthFigures figures;
    {
        // The block's end destroys this work before the larger one is prepared.
        auto work = prepare(size);
        figures.smallSeconds = typicalCpuSeconds(work, options.clock, 5, 0.2);
    }
    {
        auto work = prepare(size * options.factor);
        figures.largeSeconds = typicalCpuSeconds(work, options.clock, 3, 0.5);
    }
    return figures;
}

::testing::AssertionResult costGrowsLinearly(const std::string& what, const GrowthStep& prepare, std::size_t size,
                                             const GrowthOptions& options) {
    auto figures = measureGrowth(prepare, size, options);
    const double factor = static_cast<double>(options.factor);
    const double bound = factor * std::sqrt(factor);
    char text[320];
    std::snprintf(text, sizeof text, "%s: %zu costs %.6f s, %zu costs %.6f s: %.1fx for %.0fx the input (bound %.0fx)",
                  what.c_str(), size, figures.smallSeconds, size * options.factor, figures.largeSeconds,
                  figures.ratio(), factor, bound);
    // Tested before the bound, because ratio() answers 0 when the smaller time is 0, and that
    // would pass as cheap growth.
    if (figures.smallSeconds < options.leastSmallSeconds) {
        return ::testing::AssertionFailure() << text << "; the smaller size is too cheap to measure (under "
                                             << options.leastSmallSeconds << " s): choose larger sizes";
    }
    if (figures.ratio() > bound) return ::testing::AssertionFailure() << text;
    return ::testing::AssertionSuccess() << text;
}

}  // namespace zdtest
