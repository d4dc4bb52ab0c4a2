#pragma once
// Each test case in a process of its own without the cost of starting the program for each: the program starts
// once, and each case runs in a child forked from it before any test ran, so that every case begins from the
// state a fresh start gives (shared instances not yet made, no thread running, a fresh sandbox) and its end
// (leak check included) is its own. CTest runs a program's cases in a few such shards instead of one process
// per case (see zd_test in cmake/Helpers.cmake).
#include <optional>
#include <string>
#include <vector>

namespace zdtest {

struct CaseShard {
    int index = 0;  // this shard: the cases whose place among the program's cases, modulo count, is index
    int count = 1;
};

// What the program's own arguments ask of the test main; GoogleTest's flags are left where they are.
struct CaseArguments {
    std::optional<CaseShard> shard;  // --zd_cases=I/N: run shard I of N, each case in its own process
    int resultFd = -1;               // --zd_case_result_fd=N: write this run's one result letter there
    std::string error;               // what was malformed
};

// Takes the program's own arguments out of argv, before GoogleTest keeps a copy of them, so that a death test's
// re-run of the program gets none of them.
CaseArguments takeCaseArguments(int& argc, char** argv);

// Runs the shard's cases one after another, each in its own child process, after GoogleTest is initialised and
// before any test ran; prints a line for each case (its result, wall and processor time) and a summary, and
// appends the lines to the file ZD_CASE_LOG names, if any. Answers the program's exit status: 0 when every case
// passed or was skipped.
int runCasesInOwnProcesses(const CaseShard& shard, char** argv);

// The program's cases in the order the shards take them: GoogleTest's, as a run without a filter takes them
// (disabled ones left out unless asked for).
std::vector<std::string> caseNames();

// Writes the letter of a run of exactly one case to fd: P passed, S skipped, F failed, N not exactly one case ran.
void reportCaseResult(int fd);

}  // namespace zdtest
