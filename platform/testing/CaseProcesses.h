#pragma once
// Each test case in a process of its own without the cost of starting the program for each: the program starts
// once, and each case runs in a child forked from it before any test ran, so that every case begins from the
// state a fresh start gives (shared instances not yet made, no thread running, a fresh sandbox) and its end
// (leak check included) is its own. CTest runs a program's cases in a few such shards instead of one process
// per case (see zd_test in cmake/Helpers.cmake); a run by hand, with or without --gtest_filter, takes the cases
// it selects the same way. A shard takes its share of all cases, once, and refuses a filter and an exported
// repeat count or report; an XML report asked for gathers every case's own (CaseReport.h).
#include <optional>
#include <string>
#include <vector>

namespace zdtest {

struct CaseShard {
    int index = 0;  // this shard: the cases whose place among the selected cases, modulo count, is index
    int count = 1;
};

// What the program's own arguments ask of the test main; GoogleTest's flags are left where they are.
struct CaseArguments {
    std::optional<CaseShard> shard;  // --zd_cases=I/N: run shard I of N, each case in its own process
    bool oneProcess = false;         // --zd_one_process: every selected case in this process (for a debugger)
    int resultFd = -1;               // --zd_case_result_fd=N: write this run's one result there
    std::string error;               // what was malformed
};

// Takes the program's own arguments out of argv, before GoogleTest keeps a copy of them, so that a death test's
// re-run of the program gets none of them.
CaseArguments takeCaseArguments(int& argc, char** argv);

// What the test main does once GoogleTest is initialised (`argv` as it left it, `given` the arguments before,
// the program's own taken out): runs the selected cases each in its own process, a shard of them when asked;
// or runs them all in this process when asked to, to list them or show the help, in a death test's re-run of
// the program and as one case's process. Answers the program's exit status.
int runTests(const CaseArguments& own, const std::vector<std::string>& given, int argc, char** argv);

// The program's cases that a --gtest_filter selects, in the order the shards take them: GoogleTest's, with
// disabled ones left out unless asked for, by GoogleTest's rule.
std::vector<std::string> caseNames(const std::string& filter = "*");

}  // namespace zdtest
