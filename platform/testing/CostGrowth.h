#pragma once
// How a step's cost grows with its input: for tests that a reader of outside input costs about its input's
// size, whatever its shape. The step runs at a size and at `factor` times it; the larger must cost at most
// factor^1.5 times the smaller. Linear work gives about `factor` (16), quadratic work factor² (256): the bound
// (64) stands far from both, so a loaded machine does not move a result across it. Time is CPU time (of the
// calling thread, or of the whole process for work done on other threads), the median of several runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zdtest {

// Prepares the step for one size: builds its input, outside the measured time, and answers the work to
// measure. The work may be run several times.
using GrowthStep = std::function<std::function<void()>(std::size_t size)>;

enum class CostClock { Thread, Process };

struct GrowthOptions {
    std::size_t factor = 16;
    CostClock clock = CostClock::Thread;
    // The smaller size must cost at least this much CPU time, so that what is compared is the work itself,
    // not the clock's grain or the step's fixed costs.
    double leastSmallSeconds = 100e-6;
};

struct GrowthFigures {
    double smallSeconds = 0;
    double largeSeconds = 0;
    double ratio() const { return smallSeconds > 0 ? largeSeconds / smallSeconds : 0; }
};

// The median CPU time of the work's runs (at least `leastRuns`, more up to about `budgetSeconds` in all; a
// costly step runs fewer times). The median, not the least: one lucky run of the smaller size would count
// against the larger one.
double typicalCpuSeconds(const std::function<void()>& work, CostClock clock = CostClock::Thread,
                       int leastRuns = 3, double budgetSeconds = 0.5);

GrowthFigures measureGrowth(const GrowthStep& prepare, std::size_t size, const GrowthOptions& options = {});

// Succeeds when the step at size × factor costs at most factor^1.5 times the step at `size`; the message names
// both figures. `what` names the shape in the message.
::testing::AssertionResult costGrowsLinearly(const std::string& what, const GrowthStep& prepare,
                                             std::size_t size, const GrowthOptions& options = {});

}  // namespace zdtest
