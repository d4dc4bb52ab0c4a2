/*
 * Runs the selected benchmarks, prints the library's console table and then compares chosen
 * figures with their goals. The reporter receives each benchmark's runs as they finish, lets the
 * base class print them, and keeps one set of figures per run name, in seconds. The goals can only
 * be printed once the benchmarks have run, because a ratio needs the figures of two of them. When
 * another output format than the console is asked for, neither the reporter nor the goals come
 * into play.
 */
#include "BenchGoals.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace benchgoals {

namespace {

struct Figures {
    double realSeconds = 0;
    double cpuSeconds = 0;
    std::map<std::string, double> counters;
};

// The console table as usual, keeping each run's figures (the median when repetitions are asked for).
class GoalReporter : public benchmark::ConsoleReporter {
public:
    explicit GoalReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the library reports the single iterations and then the aggregates.
            // Only the median is kept, under the plain run name without the aggregate's suffix, so
            // a goal finds it by the same name either way.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            auto name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;  // the median stands for them
            Figures f;
            // The multiplier is the number of units in a second, so dividing gives seconds
            // whatever unit the benchmark prints in: 12.5 ms / 1000 = 0.0125 s.
            double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            f.realSeconds = run.GetAdjustedRealTime() / unit;
            f.cpuSeconds = run.GetAdjustedCPUTime() / unit;
            for (auto& [key, counter] : run.counters) f.counters[key] = counter.value;
            figures_[name] = f;
        }
    }

    void printGoals(const std::vector<Goal>& goals) const {
        bool any = false;
        for (auto& g : goals) {
            auto it = figures_.find(g.benchmark);
            // A benchmark left out by the filter or ended by an error has no figures, and its goal
            // is passed over silently. The heading waits for the first goal that has figures.
            if (it == figures_.end()) continue;
            if (!any) std::printf("\nGoals (ratios of CPU times unless marked; absolute figures in real time):\n");
            any = true;
            const Figures& f = it->second;
            if (!g.baseline.empty()) {
                auto base = figures_.find(g.baseline);
                // A baseline without figures counts as 0 seconds, so one test covers both that
                // case and a division by zero.
                double baseSeconds = base == figures_.end() ? 0
                                     : g.realTime              ? base->second.realSeconds
                                                               : base->second.cpuSeconds;
                if (baseSeconds <= 0) {
                    std::printf("  %-34s baseline %s not run\n", g.benchmark.c_str(), g.baseline.c_str());
                    continue;
                }
                // Above 1 means slower than the baseline: 150 ms against 100 ms is 1.50x, which
                // misses a limit of 1.00 and meets one of 1.50.
                double ratio = (g.realTime ? f.realSeconds : f.cpuSeconds) / baseSeconds;
                std::printf("  %-34s %6.2fx %-26s goal <= %.2fx  %s%s\n", g.benchmark.c_str(), ratio,
                            g.baseline.c_str(), g.limit, ratio <= g.limit ? "met" : "NOT MET",
                            g.realTime ? "  (real time)" : "");
                continue;
            }
            if (!g.unit.empty()) {
                auto c = f.counters.find(g.counter);
                if (c == f.counters.end()) continue;
                // A goal of none has no fraction to show.
                char share[32] = "";
                // With a limit of 0 the share stays empty, which avoids dividing by zero.
                // Otherwise 120 against a limit of 100 shows as 1.20 of the goal.
                if (g.limit > 0) std::snprintf(share, sizeof share, "%.2f of the goal", c->second / g.limit);
                std::printf("  %-34s %-10s %8.1f %-5s goal <= %.1f %s  %s  %s\n", g.benchmark.c_str(),
                            g.counter.c_str(), c->second, g.unit.c_str(), g.limit, g.unit.c_str(), share,
                            c->second <= g.limit ? "met" : "NOT MET");
                continue;
            }
            // Both the real time and a named counter are taken as seconds here and scaled to
            // milliseconds only for printing: 0.004 against a limit of 0.005 prints 4.000 ms, 0.80
            // of the goal, met.
            double seconds = f.realSeconds;
            std::string what = "time";
            if (!g.counter.empty()) {
                auto c = f.counters.find(g.counter);
                if (c == f.counters.end()) continue;
                seconds = c->second;
                what = g.counter;
            }
            std::printf("  %-34s %-10s %8.3f ms   goal <= %.3f ms  %.2f of the goal  %s\n", g.benchmark.c_str(),
                        what.c_str(), seconds * 1e3, g.limit * 1e3, seconds / g.limit,
                        seconds <= g.limit ? "met" : "NOT MET");
        }
    }

private:
    std::map<std::string, Figures> figures_;
};

}  // namespace

int runWithGoals(int argc, char** argv, const std::vector<Goal>& goals) {
    // Read before Initialize takes its flags out of the command line.
    bool tabular = false, console = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_counters_tabular=true") == 0) tabular = true;
        // 19 is the length of the prefix, so argv[i] + 19 is the format's name.
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
            console = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Without a reporter of our own the library picks the one for the requested format, and no
    // goal lines get mixed into JSON or CSV.
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    // Passing a reporter bypasses the library's own set-up of the console, so the table layout and
    // colour are chosen again here. Colour is left out when the output goes to a file or pipe.
    int options = benchmark::ConsoleReporter::OO_None;
    if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
    if (isatty(STDOUT_FILENO)) options |= benchmark::ConsoleReporter::OO_Color;
    GoalReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printGoals(goals);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchgoals
