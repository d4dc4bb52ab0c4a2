// The test main's case processes: every case of a shard starts from the program's state before any case ran
// (what one case made or started is gone in the next), and whatever goes wrong in a case, or at its end, fails
// the shard and is named in its summary. Built twice: forking for each case, and (ZD_THREAD_BEFORE_MAIN) starting
// the program afresh for each, as a program with a thread running before its first case does.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/CaseProcesses.h"
#include "testing/ProcessProbe.h"
#include "testing/TestSupport.h"

namespace {

#ifdef ZD_THREAD_BEFORE_MAIN
// This copy of the program has a thread running before its first case, as a program whose static initialisers
// start one would: a fork would not copy it, so each case starts the program afresh instead.
const bool threadStarted = [] {
    std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
    return true;
}();
#endif

// The threads the program has when it has started (after the one above, initialised earlier in this file).
const std::size_t threadsAtStart = zdtest::threadNames(::getpid()).size();

int& madeInACase() {
    static int count = 0;
    return count;
}

// Set in the program's run by the test below: its faulty cases then go wrong on purpose.
bool faultsWanted() { return std::getenv("ZD_CASE_PROCESSES_FAULTS") != nullptr; }

// These cases run one after another in one shard (cmake/TestShards.cmake gives this program one): each finds
// what the case before it made or started gone.
class CaseProcessesFreshStateTest : public ::testing::TestWithParam<int> {};

TEST_P(CaseProcessesFreshStateTest, FindsNothingAnEarlierCaseMadeOrStarted) {
    EXPECT_EQ(madeInACase(), 0) << "a shared instance made by an earlier case is still there";
    EXPECT_EQ(zdtest::threadNames(::getpid()).size(), threadsAtStart) << "a thread started by an earlier case still runs";
    const auto mine = zdtest::sandboxHome() + "/marker";
    EXPECT_FALSE(std::filesystem::exists(mine)) << "the sandbox of an earlier case";
    std::ofstream(mine) << GetParam();
    EXPECT_EQ(::setenv("ZD_MADE_IN_A_CASE", "1", 1), 0);

    ++madeInACase();
    std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
}

TEST_P(CaseProcessesFreshStateTest, SeesTheEnvironmentAsTheProgramStarted) {
    EXPECT_EQ(std::getenv("ZD_MADE_IN_A_CASE"), nullptr);
    ++madeInACase();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseProcessesFreshStateTest, ::testing::Range(0, 3));

// Cases that go wrong, each its own way, when the runs below ask for it; otherwise they pass (Hangs only hangs
// when asked for alone).
TEST(CaseProcessesFaultyTest, Fails) {
    if (faultsWanted()) ADD_FAILURE() << "failed on purpose";
}

TEST(CaseProcessesFaultyTest, Aborts) {
    if (faultsWanted()) std::abort();
}

// Blocks of which only the last stays pointed at.
int* volatile lastBlock = nullptr;
[[gnu::noinline]] void loseBlocks() {
    for (int i = 0; i < 64; ++i) lastBlock = new int[64];
}

TEST(CaseProcessesFaultyTest, LeaksAtItsEnd) {
    if (faultsWanted()) loseBlocks();
}

TEST(CaseProcessesFaultyTest, Hangs) {
    const char* faults = std::getenv("ZD_CASE_PROCESSES_FAULTS");
    if (faults && std::string(faults) == "hang")
        for (;;) ::pause();
}

TEST(CaseProcessesFaultyTest, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(CaseProcessesFaultyTest, Passes) { SUCCEED(); }

// The program run again as CTest runs a shard (`--zd_cases=` the shard), with the faults asked for; answers its
// exit status, and its output and case log in `output` and `lines`.
int runShard(const std::string& shard, const std::string& environment, std::string& output, std::string& lines) {
    // Its sandboxes inside this one, so that the one of a case ended at its time-out goes with this one too.
    const std::string folder = zdtest::makeTempFolder("run");
    const std::string log = folder + "/cases.log";
    const std::string command = environment + " TMPDIR='" + folder + "' ZD_CASE_LOG='" + log + "' '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() + "' --zd_cases=" + shard +
                                " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), out)) output.append(buffer.data(), n);
    const int status = ::pclose(out);
    std::ifstream in(log);
    lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each fault is reported as a failure with its cause, the other cases pass, and the shard fails.
TEST(CaseProcessesReportTest, EveryFaultFailsTheShardAndIsNamed) {
    if (faultsWanted()) GTEST_SKIP() << "the run inside the test below";
    std::string output, lines;
    EXPECT_EQ(runShard("0/1", "ZD_CASE_PROCESSES_FAULTS=1", output, lines), 1) << output;
    for (const char* expected : {
             "FAILED  CaseProcessesFaultyTest.Fails (",
             "FAILED  CaseProcessesFaultyTest.Aborts (",
             "FAILED  CaseProcessesFaultyTest.LeaksAtItsEnd (",
             "PASSED  CaseProcessesFaultyTest.Hangs (",
             "SKIPPED CaseProcessesFaultyTest.Skips (",
             "PASSED  CaseProcessesFaultyTest.Passes (",
             "PASSED  Cases/CaseProcessesFreshStateTest.FindsNothingAnEarlierCaseMadeOrStarted/2 (",
             "PASSED  Cases/CaseProcessesFreshStateTest.SeesTheEnvironmentAsTheProgramStarted/2 (",
         })
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << " in\n" << lines;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Fails: failed"), std::string::npos) << output;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Aborts: ended by signal"), std::string::npos) << output;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.LeaksAtItsEnd: passed, then the process ended"), std::string::npos)
        << output;
    EXPECT_NE(output.find("shard 1 of 1: 8 passed, 3 failed, 3 skipped"), std::string::npos) << output;
}

// A case that never ends is ended at its time-out and reported. Its shard holds it alone, so that the short
// time-out given here concerns no other case.
TEST(CaseProcessesReportTest, ACaseThatNeverEndsIsEndedAndNamed) {
    if (faultsWanted()) GTEST_SKIP() << "the run inside the test below";
    // Its place among the program's cases, in the order the shards take them.
    const auto cases = zdtest::caseNames();
    const int count = static_cast<int>(cases.size());
    const int place = static_cast<int>(std::find(cases.begin(), cases.end(), "CaseProcessesFaultyTest.Hangs") - cases.begin());
    ASSERT_LT(place, count);
    std::string output, lines;
    const std::string shard = std::to_string(place) + "/" + std::to_string(count);
    EXPECT_EQ(runShard(shard, "ZD_CASE_PROCESSES_FAULTS=hang ZD_CASE_TIMEOUT=2", output, lines), 1) << output;
    EXPECT_NE(lines.find("FAILED  CaseProcessesFaultyTest.Hangs ("), std::string::npos) << lines;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Hangs: did not end within 2 s"), std::string::npos) << output;
    EXPECT_NE(output.find("shard " + std::to_string(place + 1) + " of " + std::to_string(count) +
                          ": 0 passed, 1 failed, 0 skipped"),
              std::string::npos)
        << output;
}

}  // namespace
