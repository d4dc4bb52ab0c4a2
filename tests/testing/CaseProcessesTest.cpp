// The test main's case processes: every case of a shard starts from the program's state before any case ran
// (what one case made or started is gone in the next), and whatever goes wrong in a case, or at its end, fails
// the shard and is named in its summary. Built twice: forking for each case, and (ZD_THREAD_BEFORE_MAIN) starting
// the program afresh for each, as a program with a thread running before its first case does.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "dispatch/DispatchQueue.h"
#include "dispatch/NSOperationQueue.h"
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

// Set in the program's run by the tests below: the faulty cases it names then go wrong on purpose ("1" for the
// first few; others name theirs).
bool faultWanted(const char* which) {
    const char* faults = std::getenv("ZD_CASE_PROCESSES_FAULTS");
    return faults && std::string(faults) == which;
}
bool faultsWanted() { return faultWanted("1"); }
// In the program's run by a test below.
bool inARunOfTheTests() { return std::getenv("ZD_CASE_PROCESSES_FAULTS") != nullptr; }

// The program ends before its first case when asked, as one whose static initialiser crashes does.
const bool initialised = [] {
    if (faultWanted("static-init")) std::abort();
    return true;
}();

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

// This program's file.
std::string program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs a shell command; answers its exit status (-1 when it did not exit), and appends what it wrote, to either
// output, to `output`.
int commandOutput(const std::string& command, std::string& output) {
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), out)) output.append(buffer.data(), n);
    const int status = ::pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    if (faultWanted("hang"))
        for (;;) ::pause();
}

// Starts a program that runs on after the case, and that has left the case's process group and parentage (a
// daemon's double fork): its output goes nowhere, so that only the runner can see it.
TEST(CaseProcessesFaultyTest, LeavesAProcessRunning) {
    if (!faultWanted("leave")) return;
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) ::dup2(null, fd);
            ::execlp("sleep", "sleep", "3600", static_cast<char*>(nullptr));
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
}

// Ends the shard that runs it, as a shard that crashes or is killed ends: the cases after it never run.
TEST(CaseProcessesFaultyTest, EndsItsShard) {
    if (!faultWanted("end-shard")) return;
    ::kill(::getppid(), SIGKILL);
    for (;;) ::pause();  // until the shard's end ends this case too
}

// Runs its own program again for another case, as a test of what a fresh process does would.
TEST(CaseProcessesFaultyTest, RunsItsOwnProgramAgain) {
    if (!faultWanted("nested")) return;
    std::string output;
    EXPECT_EQ(commandOutput("'" + program() + "' --gtest_filter=CaseProcessesFaultyTest.Passes 2>&1", output), 0)
        << output;
}

// Appends a line to the file ZD_CASE_PROCESSES_RECORD names; from any thread, during exit too.
void note(const std::string& line) {
    const char* path = std::getenv("ZD_CASE_PROCESSES_RECORD");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Notes the line when the calling thread ends (its thread-local objects go).
void noteThreadEnd(std::string line) {
    struct AtEnd {
        std::string line;
        ~AtEnd() { note(line); }
    };
    thread_local AtEnd atEnd;
    atEnd.line = std::move(line);
}

// Leaves work on the queues when it ends: a block still running on a dispatch queue, and an operation queue's
// worker gone idle. Each notes its end (the block's, then its thread's), as does the first exit handler.
TEST(CaseProcessesFaultyTest, LeavesWorkOnTheQueues) {
    if (!faultWanted("work")) return;
    std::atexit([] { note("the exit handlers run"); });
    auto operations = NSOperationQueue::create("left idle");
    operations->addOperationWithBlock([] { noteThreadEnd("an operation queue's worker ended"); });
    operations->waitUntilAllOperationsAreFinished();
    DispatchQueue::global()->async([] {
        noteThreadEnd("a dispatch queue's worker ended");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        note("the block ended");
    });
}

// Suites whose own set-up or tear-down fails when asked to; their cases pass.
class CaseProcessesSuiteSetUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (faultWanted("suite")) ADD_FAILURE() << "the suite's set-up failed on purpose";
    }
};
TEST_F(CaseProcessesSuiteSetUpTest, Passes) { SUCCEED(); }

class CaseProcessesSuiteTearDownTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (faultWanted("suite")) ADD_FAILURE() << "the suite's tear-down failed on purpose";
    }
};
TEST_F(CaseProcessesSuiteTearDownTest, Passes) { SUCCEED(); }

// Cases that GoogleTest leaves out for a name that starts with DISABLED_, however it came: written so, given by
// an instantiation, or generated from a parameter. Each fails if it runs.
void failIfDisabled() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    EXPECT_EQ(name.find("DISABLED_"), std::string::npos) << "a disabled case ran";
}

TEST(CaseProcessesDisabledTest, DISABLED_Written) { failIfDisabled(); }

class CaseProcessesNamesTest : public ::testing::TestWithParam<std::string> {};
TEST_P(CaseProcessesNamesTest, RunsUnlessDisabled) { failIfDisabled(); }

std::string paramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }
INSTANTIATE_TEST_SUITE_P(Named, CaseProcessesNamesTest, ::testing::Values("Kept", "DISABLED_Generated"), paramName);
INSTANTIATE_TEST_SUITE_P(DISABLED_Instantiated, CaseProcessesNamesTest, ::testing::Values("Instantiated"), paramName);

TEST(CaseProcessesFaultyTest, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(CaseProcessesFaultyTest, Passes) { SUCCEED(); }

// The program run again with the arguments and the faults asked for; answers its exit status, and its output
// and case log in `output` and `lines`.
int runProgram(const std::string& arguments, const std::string& environment, std::string& output, std::string& lines) {
    // Its sandboxes inside this one, so that the one of a case ended at its time-out goes with this one too.
    const std::string folder = zdtest::makeTempFolder("run");
    const std::string log = folder + "/cases.log";
    // What this run was given in its environment is not the run's (a test below gives its own).
    const std::string command = "unset GTEST_FILTER GTEST_REPEAT GTEST_OUTPUT; " + environment + " TMPDIR='" + folder +
                                "' ZD_CASE_LOG='" + log + "' '" + program() + "' " + arguments + " 2>&1";
    const int status = commandOutput(command, output);
    std::ifstream in(log);
    lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
}

// The program run again as CTest runs a shard (`--zd_cases=` the shard).
int runShard(const std::string& shard, const std::string& environment, std::string& output, std::string& lines) {
    return runProgram("--zd_cases=" + shard, environment, output, lines);
}

// The program run as the shard that holds the one case alone (its place among the program's cases, in the
// order the shards take them, of as many shards as there are cases), with the faults and arguments asked for.
int runAlone(const std::string& name, const std::string& environment, std::string& output, std::string& lines,
             const std::string& arguments = "") {
    const auto cases = zdtest::caseNames();
    const auto place = std::find(cases.begin(), cases.end(), name) - cases.begin();
    if (place == static_cast<long>(cases.size())) {
        ADD_FAILURE() << name << " is not among the program's cases";
        return -1;
    }
    return runProgram("--zd_cases=" + std::to_string(place) + "/" + std::to_string(cases.size()) + " " + arguments,
                      environment, output, lines);
}

// An XML report read with libxml2, as a tool that reads GoogleTest's XML would.
class XmlReport {
public:
    explicit XmlReport(const std::string& path) : document_(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET)) {
        if (document_) context_ = xmlXPathNewContext(document_);
    }
    ~XmlReport() {
        if (context_) xmlXPathFreeContext(context_);
        if (document_) xmlFreeDoc(document_);
    }
    XmlReport(const XmlReport&) = delete;
    XmlReport& operator=(const XmlReport&) = delete;

    // Whether the file was there and XML.
    bool read() const { return context_ != nullptr; }
    // The XPath expression's value as text.
    std::string text(const std::string& path) const {
        if (!context_) return "";
        const std::string expression = "string(" + path + ")";
        xmlChar* value = nullptr;
        if (xmlXPathObjectPtr found =
                xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context_)) {
            value = xmlXPathCastToString(found);
            xmlXPathFreeObject(found);
        }
        std::string result = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return result;
    }

private:
    xmlDocPtr document_;
    xmlXPathContextPtr context_ = nullptr;
};

// Each fault is reported as a failure with its cause, the other cases pass, and the shard fails.
TEST(CaseProcessesReportTest, EveryFaultFailsTheShardAndIsNamed) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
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
    EXPECT_EQ(lines.find("DISABLED_"), std::string::npos) << lines;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Fails: failed"), std::string::npos) << output;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Aborts: ended by signal"), std::string::npos) << output;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.LeaksAtItsEnd: passed, then the process ended"), std::string::npos)
        << output;
    EXPECT_NE(output.find("shard 1 of 1: 16 passed, 3 failed, 13 skipped"), std::string::npos) << output;
}

// A case that never ends is ended at its time-out and reported. Its shard holds it alone, so that the short
// time-out given here concerns no other case.
TEST(CaseProcessesReportTest, ACaseThatNeverEndsIsEndedAndNamed) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    std::string output, lines;
    EXPECT_EQ(runAlone("CaseProcessesFaultyTest.Hangs", "ZD_CASE_PROCESSES_FAULTS=hang ZD_CASE_TIMEOUT=2", output, lines), 1)
        << output;
    EXPECT_NE(lines.find("FAILED  CaseProcessesFaultyTest.Hangs ("), std::string::npos) << lines;
    EXPECT_NE(output.find("CaseProcessesFaultyTest.Hangs: did not end within 2 s"), std::string::npos) << output;
    EXPECT_NE(output.find(": 0 passed, 1 failed, 0 skipped"), std::string::npos) << output;
}

// What a case leaves running, however far it went from the case (its own session, its parent gone), is ended
// when the case ends, and fails the case by name; the shard does not wait for it.
TEST(CaseProcessesReportTest, AProcessACaseLeavesRunningIsEndedAndNamed) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    std::string output, lines;
    EXPECT_EQ(runAlone("CaseProcessesFaultyTest.LeavesAProcessRunning", "ZD_CASE_PROCESSES_FAULTS=leave", output, lines), 1)
        << output;
    EXPECT_NE(lines.find("FAILED  CaseProcessesFaultyTest.LeavesAProcessRunning ("), std::string::npos) << lines;
    const std::string named = "CaseProcessesFaultyTest.LeavesAProcessRunning: left running, and ended: sleep (pid ";
    const auto at = output.find(named);
    ASSERT_NE(at, std::string::npos) << output;
    const pid_t left = static_cast<pid_t>(std::atol(output.c_str() + at + named.size()));
    ASSERT_GT(left, 0) << output;
    EXPECT_TRUE(::kill(left, 0) != 0 && errno == ESRCH) << "process " << left << " still runs";
}

// A failure in a suite's own set-up or tear-down is reported as such, not as something at the process's end; in
// the XML report the case has that failure, and is not also skipped (GoogleTest skips the cases of a suite whose
// set-up failed).
TEST(CaseProcessesReportTest, AFailureInASuitesSetUpOrTearDownIsNamed) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    for (const char* suite : {"CaseProcessesSuiteSetUpTest", "CaseProcessesSuiteTearDownTest"}) {
        SCOPED_TRACE(suite);
        const std::string name = std::string(suite) + ".Passes";
        const std::string place = suite == std::string("CaseProcessesSuiteSetUpTest") ? "SetUpTestSuite" : "TearDownTestSuite";
        const std::string report = zdtest::makeTempFolder("report") + "/cases.xml";
        std::string output, lines;
        EXPECT_EQ(runAlone(name, "ZD_CASE_PROCESSES_FAULTS=suite", output, lines, "--gtest_output=xml:'" + report + "'"), 1)
            << output;
        EXPECT_NE(lines.find("FAILED  " + name + " ("), std::string::npos) << lines;
        EXPECT_NE(output.find(name + ": failed in " + place + "\n"), std::string::npos) << output;

        const XmlReport xml(report);
        ASSERT_TRUE(xml.read()) << "no report, or not XML";
        const std::string testcase = "//testcase[@classname='" + std::string(suite) + "'][@name='Passes']";
        EXPECT_EQ(xml.text("count(" + testcase + ")"), "1");
        EXPECT_EQ(xml.text(testcase + "/@result"), "completed");
        EXPECT_EQ(xml.text("count(" + testcase + "/skipped)"), "0");
        EXPECT_EQ(xml.text("count(" + testcase + "/failure)"), "1");
        EXPECT_NE(xml.text(testcase + "/failure/@message").find("failed in " + place), std::string::npos)
            << xml.text(testcase + "/failure/@message");
        EXPECT_EQ(xml.text("/testsuites/@failures"), "1");
        EXPECT_EQ(xml.text("sum(//testsuite/@skipped)"), "0");
    }
}

// Work a case leaves on the queues ends before the case's process does: the block still running finishes, the
// idle worker leaves, and both threads end, before the first exit handler runs (the exit handlers would tear down
// what the work uses under it).
TEST(CaseProcessesReportTest, WorkACaseLeavesOnTheQueuesEndsBeforeItsProcessDoes) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string record = zdtest::makeTempFolder("work") + "/ends";
    std::string output, lines;
    EXPECT_EQ(runAlone("CaseProcessesFaultyTest.LeavesWorkOnTheQueues",
                       "ZD_CASE_PROCESSES_FAULTS=work ZD_CASE_PROCESSES_RECORD='" + record + "'", output, lines),
              0)
        << output;
    std::ifstream in(record);
    std::vector<std::string> noted;
    for (std::string line; std::getline(in, line);) noted.push_back(line);
    const auto at = [&](const std::string& line) { return std::find(noted.begin(), noted.end(), line) - noted.begin(); };
    ASSERT_EQ(noted.size(), 4u) << ::testing::PrintToString(noted);
    EXPECT_EQ(noted.back(), "the exit handlers run") << ::testing::PrintToString(noted);
    EXPECT_LT(at("the block ended"), at("a dispatch queue's worker ended")) << ::testing::PrintToString(noted);
    EXPECT_LT(at("an operation queue's worker ended"), at("the exit handlers run")) << ::testing::PrintToString(noted);
}

// A case that runs its own program again (as a test of what a fresh process does would): the nested run's
// cases are not the shard's, and stay out of its case log.
TEST(CaseProcessesReportTest, ANestedRunOfTheProgramStaysOutOfTheCaseLog) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    std::string output, lines;
    EXPECT_EQ(runAlone("CaseProcessesFaultyTest.RunsItsOwnProgramAgain", "ZD_CASE_PROCESSES_FAULTS=nested", output, lines),
              0)
        << output;
    EXPECT_NE(lines.find("PASSED  CaseProcessesFaultyTest.RunsItsOwnProgramAgain ("), std::string::npos) << lines;
    EXPECT_EQ(lines.find("CaseProcessesFaultyTest.Passes"), std::string::npos) << lines;
}

// When a shard ends before its last case, the summary of the case log counts the cases it listed and never ran.
TEST(CaseProcessesReportTest, CasesAShardNeverRanAreCounted) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const auto cases = zdtest::caseNames();
    const auto place = std::find(cases.begin(), cases.end(), "CaseProcessesFaultyTest.EndsItsShard") - cases.begin();
    ASSERT_LT(place, static_cast<long>(cases.size()));
    std::string output, lines;
    EXPECT_NE(runShard("0/1", "ZD_CASE_PROCESSES_FAULTS=end-shard", output, lines), 0) << output;
    EXPECT_EQ(lines.find(" CaseProcessesFaultyTest.EndsItsShard ("), std::string::npos) << lines;

    const std::string log = zdtest::makeTempFolder("summary") + "/cases.log";
    std::ofstream(log) << lines;
    std::string summary;
    EXPECT_EQ(commandOutput("'" ZD_CASE_SUMMARY "' '" + log + "' 2>&1", summary), 0) << summary;
    EXPECT_NE(summary.find(", " + std::to_string(cases.size() - place) + " listed but not run"), std::string::npos)
        << summary;
}

// A run with a filter, as a developer starts one, gives each selected case its own process as a shard does, and
// repeats them all when asked; only --zd_one_process keeps them in one process. The cases chosen find what the
// case before them left, so they pass only in processes of their own.
TEST(CaseProcessesReportTest, AFilteredRunGivesEachCaseItsOwnProcess) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string filter = "--gtest_filter='Cases/CaseProcessesFreshStateTest.*'";
    std::string output, lines;
    EXPECT_EQ(runProgram(filter + " --gtest_repeat=2", "ZD_CASE_PROCESSES_FAULTS=none", output, lines), 0) << output;
    EXPECT_NE(output.find("repetition 2 of 2"), std::string::npos) << output;
    EXPECT_NE(output.find("shard 1 of 1: 12 passed, 0 failed, 0 skipped"), std::string::npos) << output;

    output.clear();
    lines.clear();
    EXPECT_EQ(runProgram(filter + " --zd_one_process", "ZD_CASE_PROCESSES_FAULTS=none", output, lines), 1) << output;
    EXPECT_NE(output.find("a shared instance made by an earlier case is still there"), std::string::npos) << output;
}

// The XML report of a filtered run holds every case it ran, each with its own process's report and the
// runner's verdict: a failure as the case reported it, and one that only the runner saw (a crash, a leak at the
// process's end) as the runner names it.
TEST(CaseProcessesReportTest, AnXmlReportHoldsEveryCaseWithItsVerdict) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string report = zdtest::makeTempFolder("report") + "/cases.xml";
    std::string output, lines;
    EXPECT_EQ(runProgram("--gtest_filter='CaseProcessesFaultyTest.Fails:CaseProcessesFaultyTest.Aborts:"
                         "CaseProcessesFaultyTest.LeaksAtItsEnd:CaseProcessesFaultyTest.Skips:"
                         "CaseProcessesFaultyTest.Passes' --gtest_repeat=2 --gtest_output=xml:'" + report + "'",
                         "ZD_CASE_PROCESSES_FAULTS=1", output, lines),
              1)
        << output;
    const XmlReport xml(report);
    ASSERT_TRUE(xml.read()) << "no report, or not XML";
    const auto text = [&](const std::string& path) { return xml.text(path); };
    // Two rounds: the report holds the last one's cases, once each.
    EXPECT_EQ(text("/testsuites/@tests"), "5");
    EXPECT_EQ(text("/testsuites/@failures"), "3");
    EXPECT_EQ(text("count(//testcase)"), "5");
    const struct {
        const char* name;
        const char* failure;  // what its failure's message holds; none: it has no failure
        const char* result;
    } cases[] = {
        {"Fails", "failed on purpose", "completed"},
        {"Aborts", "ended by signal", "completed"},
        {"LeaksAtItsEnd", "passed, then the process ended", "completed"},
        {"Skips", nullptr, "skipped"},
        {"Passes", nullptr, "completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string testcase = "//testcase[@classname='CaseProcessesFaultyTest'][@name='" + std::string(c.name) + "']";
        EXPECT_EQ(text("count(" + testcase + ")"), "1");
        EXPECT_EQ(text(testcase + "/@result"), c.result);
        if (c.failure) {
            EXPECT_NE(text(testcase + "/failure/@message").find(c.failure), std::string::npos)
                << text(testcase + "/failure/@message");
        } else {
            EXPECT_EQ(text("count(" + testcase + "/failure)"), "0");
        }
    }
}

// A program that ends before its first case writes nothing to the case log; the summary of a run names each
// of its shards from CTest's list, and no shard that ran. The shards run under CTest, as make test runs them.
TEST(CaseProcessesReportTest, TheSummaryNamesTheShardsOfAProgramThatEndedBeforeItsFirstCase) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string folder = zdtest::makeTempFolder("ctest");
    const std::string name = std::filesystem::path(program()).filename().string();
    // A shard that runs one case that passes: its place among the program's cases, of as many shards.
    const auto all = zdtest::caseNames();
    const auto place = std::find(all.begin(), all.end(), "CaseProcessesFaultyTest.Passes") - all.begin();
    ASSERT_LT(place, static_cast<long>(all.size()));
    const std::string ran = name + "." + std::to_string(place + 1) + "of" + std::to_string(all.size());
    {
        std::ofstream tests(folder + "/CTestTestfile.cmake");
        for (int i = 0; i < 2; ++i)
            tests << "add_test(" << name << "." << i + 1 << "of2 \"" << program() << "\" \"--zd_cases=" << i << "/2\")\n"
                  << "set_tests_properties(" << name << "." << i + 1
                  << "of2 PROPERTIES ENVIRONMENT \"ZD_CASE_PROCESSES_FAULTS=static-init\")\n";
        tests << "add_test(" << ran << " \"" << program() << "\" \"--zd_cases=" << place << "/" << all.size() << "\")\n"
              << "set_tests_properties(" << ran << " PROPERTIES ENVIRONMENT \"ZD_CASE_PROCESSES_FAULTS=none\")\n";
    }
    const std::string log = folder + "/cases.log";
    std::string output;
    EXPECT_NE(commandOutput("cd '" + folder + "' && unset GTEST_FILTER GTEST_REPEAT GTEST_OUTPUT; TMPDIR='" + folder +
                                "' ZD_CASE_LOG='" + log + "' '" ZD_CTEST "' 2>&1",
                            output),
              0)
        << output;
    std::string summary;
    EXPECT_EQ(commandOutput("CTEST='" ZD_CTEST "' '" ZD_CASE_SUMMARY "' --shards '" + folder + "' '" + log + "' 2>&1",
                            summary),
              0)
        << summary;
    EXPECT_NE(summary.find("cases: 1 passed, 0 failed"), std::string::npos) << summary;
    for (const std::string& shard : {name + ".1of2", name + ".2of2"})
        EXPECT_NE(summary.find("wrote nothing: " + shard + "\n"), std::string::npos) << shard << " in\n" << summary;
    EXPECT_EQ(summary.find("wrote nothing: " + ran), std::string::npos) << summary;
}

// GoogleTest takes GTEST_FILTER, GTEST_REPEAT and GTEST_OUTPUT from the environment as its flags. A shard refuses
// each and says why, so that a run of every shard runs every case once (none at all with GTEST_REPEAT=0, which
// would pass) and the shards of a program do not write one report over each other; a run by hand keeps them.
TEST(CaseProcessesReportTest, FlagsInTheEnvironmentAreRefusedByAShardAndKeptByHand) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string report = zdtest::makeTempFolder("exported") + "/cases.xml";
    const std::string passes = "--gtest_filter=CaseProcessesFaultyTest.Passes";
    const struct {
        std::string variable;
        std::string value;
        std::optional<std::string> byHand;  // the arguments of a run by hand, if one is made
        std::string said;                    // what that run says
    } cases[] = {
        {"GTEST_FILTER", "CaseProcessesFaultyTest.Passes", "", "shard 1 of 1: 1 passed, 0 failed, 0 skipped"},
        {"GTEST_REPEAT", "0", std::nullopt, ""},
        {"GTEST_REPEAT", "2", passes, "shard 1 of 1: 2 passed, 0 failed, 0 skipped"},
        {"GTEST_OUTPUT", "xml:" + report, passes, "shard 1 of 1: 1 passed, 0 failed, 0 skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        const std::string exported = "ZD_CASE_PROCESSES_FAULTS=none " + c.variable + "='" + c.value + "'";
        std::string output, lines;
        EXPECT_EQ(runProgram("--zd_cases=0/1", exported, output, lines), 2) << output;
        EXPECT_NE(output.find(c.variable + "=" + c.value + " is set in the environment"), std::string::npos) << output;
        EXPECT_EQ(lines.find("[ case     ]"), std::string::npos) << lines;
        EXPECT_FALSE(std::filesystem::exists(report));
        if (!c.byHand) continue;

        output.clear();
        lines.clear();
        EXPECT_EQ(runProgram(*c.byHand, exported, output, lines), 0) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
    // The report the run by hand was given.
    EXPECT_TRUE(XmlReport(report).read());
}

// The shard's process forks every case from what it holds: whatever it kept of one case's run would be copied
// into every later case, and its page tables with it. Its peak, and so that of every case it starts, stays as
// it was after a few cases however many more run.
TEST(CaseProcessesReportTest, TheShardsProcessHoldsNoMoreAfterManyCasesThanAfterAFew) {
    if (inARunOfTheTests()) GTEST_SKIP() << "the run inside the test below";
    const std::string folder = zdtest::makeTempFolder("peak");
    // The largest resident memory of a run of the program (its own and that of every case it ran), in KiB.
    const auto peakKiB = [&](int repeat) -> long {
        const std::string repeats = "--gtest_repeat=" + std::to_string(repeat);
        const std::string path = program();
        const pid_t run = ::fork();
        if (run < 0) return -1;
        if (run == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::unsetenv("GTEST_FILTER");
            ::unsetenv("GTEST_REPEAT");
            ::unsetenv("GTEST_OUTPUT");
            ::unsetenv("ZD_CASE_LOG");
            ::setenv("ZD_CASE_PROCESSES_FAULTS", "none", 1);
            ::setenv("TMPDIR", folder.c_str(), 1);
            ::execl(path.c_str(), path.c_str(), "--gtest_filter=CaseProcessesFaultyTest.Passes", repeats.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(run, &status, 0, &usage) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return usage.ru_maxrss;
    };
    const long few = peakKiB(5), many = peakKiB(45);
    ASSERT_GT(few, 0);
    ASSERT_GT(many, 0);
    EXPECT_LT(many - few, 4 * 1024) << "after 5 cases " << few << " KiB, after 45 " << many << " KiB";
}

// GoogleTest's rule for disabled cases holds for the names of suites and cases, however they came to be.
TEST(CaseProcessesListTest, LeavesOutDisabledCasesAsGoogleTestDoes) {
    const auto cases = zdtest::caseNames();
    const auto listed = [&](const std::string& name) { return std::find(cases.begin(), cases.end(), name) != cases.end(); };
    EXPECT_TRUE(listed("Named/CaseProcessesNamesTest.RunsUnlessDisabled/Kept"));
    for (const char* disabled : {"Named/CaseProcessesNamesTest.RunsUnlessDisabled/DISABLED_Generated",
                                 "DISABLED_Instantiated/CaseProcessesNamesTest.RunsUnlessDisabled/Instantiated",
                                 "CaseProcessesDisabledTest.DISABLED_Written"})
        EXPECT_FALSE(listed(disabled)) << disabled;
}

}  // namespace
