#include "testing/CaseProcesses.h"

#include "testing/CaseReport.h"
#include "testing/ProcessProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// (GCC's runtime only: a shared library, whose definitions a program's own take the place of; clang links its
// runtime into the program.)
// At a test process's end the address sanitizer takes back each of the program's globals from its list and
// unpoisons the shadow around it: bookkeeping that checks nothing, for a program that is ending, and in a case's
// process most of its end's work (it writes the shadow of every global, copying those pages from the shard's
// process). The program's own definition, which instrumented code binds to, leaves that out for the program's
// own globals; the leak check and every exit handler still run. Modules the program loads bind to it too: theirs
// go to the sanitizer's own, since a module closed before the end must give its globals back.
extern "C" char __executable_start;
extern "C" char _end;
extern "C" void __asan_unregister_globals(void* globals, unsigned long count) {
    if (globals >= &__executable_start && globals < &_end) return;
    using Unregister = void (*)(void*, unsigned long);
    static const auto sanitizers = reinterpret_cast<Unregister>(::dlsym(RTLD_NEXT, "__asan_unregister_globals"));
    if (sanitizers) sanitizers(globals, count);
}
#endif

namespace zdtest {

namespace {

constexpr std::string_view kShardFlag = "--zd_cases=";
constexpr std::string_view kOneProcessFlag = "--zd_one_process";
constexpr std::string_view kResultFlag = "--zd_case_result_fd=";
// What a case left running gets this long after the case's end to end by itself before it is ended.
constexpr double kLeftoverSeconds = 5;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// GoogleTest's wildcards: '*' any run of characters, '?' any one.
bool matchesPattern(std::string_view name, std::string_view pattern) {
    std::size_t n = 0, p = 0, star = std::string_view::npos, afterStar = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            afterStar = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++afterStar;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Whether the name matches one of the patterns, which ':' separates.
bool matchesAny(std::string_view name, std::string_view patterns) {
    for (std::size_t start = 0;;) {
        const std::size_t end = patterns.find(':', start);
        if (matchesPattern(name, patterns.substr(start, end - start))) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// GoogleTest's filter: the patterns a name must match, then after '-' those it must not (an empty first part
// is then '*').
bool filterSelects(std::string_view filter, std::string_view name) {
    const std::size_t dash = filter.find('-');
    if (dash == std::string_view::npos) return matchesAny(name, filter);
    const std::string_view positive = dash == 0 ? "*" : filter.substr(0, dash);
    return matchesAny(name, positive) && !matchesAny(name, filter.substr(dash + 1));
}

// Which failures came outside the case itself: in its suite's SetUpTestSuite or TearDownTestSuite, or in an
// environment's SetUp or TearDown. GoogleTest keeps them apart from the case's result (the case is skipped
// when its suite's set-up failed, and passes when its tear-down did), so they are placed by when they came.
class FailurePlace : public ::testing::EmptyTestEventListener {
public:
    // Where the first such failure came; empty when none did.
    const std::string& first() const { return first_; }

private:
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { now_ = "an environment's SetUp"; }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override { now_.clear(); }
    void OnTestSuiteStart(const ::testing::TestSuite&) override { now_ = "SetUpTestSuite"; }
    void OnTestStart(const ::testing::TestInfo&) override { now_.clear(); }
    void OnTestEnd(const ::testing::TestInfo&) override { now_ = "TearDownTestSuite"; }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { now_.clear(); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { now_ = "an environment's TearDown"; }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override { now_.clear(); }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.failed() && !now_.empty() && first_.empty()) first_ = now_;
    }

    std::string now_;
    std::string first_;
};

FailurePlace*& failurePlace() {
    static FailurePlace* place = nullptr;
    return place;
}

// Writes the result of a run of exactly one case to fd: P passed, S skipped, F failed, N not exactly one case
// ran, or X and the place of a failure outside the case.
void reportCaseResult(int fd) {
    const auto& unit = *::testing::UnitTest::GetInstance();
    const std::string outside = failurePlace() ? failurePlace()->first() : std::string();
    const std::string result = unit.test_to_run_count() != 1 ? "N"
                               : unit.failed_test_count()   ? "F"
                               : !outside.empty()           ? "X" + outside
                               : unit.skipped_test_count()  ? "S"
                                                            : "P";
    for (std::size_t done = 0; done < result.size();) {
        const ssize_t n = ::write(fd, result.data() + done, result.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    ::close(fd);
}

// Runs the one case --gtest_filter names in this process, and writes its result to fd.
int runOneCase(int fd) {
    GTEST_FLAG_SET(repeat, 1);
    failurePlace() = new FailurePlace;  // owned by GoogleTest's list from here
    ::testing::UnitTest::GetInstance()->listeners().Append(failurePlace());
    const int status = RUN_ALL_TESTS();
    reportCaseResult(fd);
    return status;
}

// Whether this run stays in this process: GoogleTest lists the cases or shows its help, or runs a death test's
// statement. (Help is asked for by an argument GoogleTest leaves in place: --help, or one of its own that it
// does not know.)
bool staysInThisProcess(int argc, char** argv) {
    if (GTEST_FLAG_GET(list_tests) || !GTEST_FLAG_GET(internal_run_death_test).empty()) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || startsWith(a, "--gtest") || startsWith(a, "-gtest") || startsWith(a, "/gtest"))
            return true;
    }
    return false;
}

double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
    std::string result;  // as reportCaseResult writes it; empty when none came
    int status = 0;      // the wait status
    bool timedOut = false;
    std::vector<std::string> leftRunning;  // what the case left running, named
    double wall = 0;
    double cpu = 0;
};

// In the forked child: runs the one case here, or, when the program had threads running when it forked (a
// fork copies none of them, and whatever they held stays held), in a fresh start of the program, which writes
// its report (when one is asked for) where this program set it up to.
[[noreturn]] void runInChild(const std::string& name, int resultFd, bool fresh, const std::vector<std::string>& given,
                             const std::string& reportPath) {
    // The case ends with the shard: an interrupted run leaves nothing running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The case log is the shard's: a program the case starts (its own, run again) adds no lines of its cases.
    ::unsetenv("ZD_CASE_LOG");
    if (fresh) {
        std::vector<std::string> arguments = given;
        arguments.push_back("--gtest_filter=" + name);
        if (!reportPath.empty()) arguments.push_back("--gtest_output=xml:" + reportPath);
        arguments.push_back(std::string(kResultFlag) + std::to_string(resultFd));
        std::vector<char*> pointers;
        for (auto& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::fcntl(resultFd, F_SETFD, 0);  // kept across the exec
        ::execv("/proc/self/exe", pointers.data());
        std::perror("exec of the test program");
        ::_exit(127);
    }
    GTEST_FLAG_SET(filter, name);
    const int status = runOneCase(resultFd);
    // As a return from main: the static destructors, then the leak check.
    std::exit(status);
}

// Waits for the processes that ended among the shard's children other than the case's own (what a case
// started and left, which ended later), so that none lingers as a zombie while the case runs.
void reapEndedOthers(pid_t caseProcess) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
            info.si_pid == caseProcess)
            return;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

// Ends what a case left behind. The shard is the subreaper of its cases' processes, so whatever a case started
// and did not see end is a child of the shard once the case's process has ended. Those already ending (as one
// started with a parent-death signal is once its parent ended) are waited for; the others have a few seconds
// to end by themselves, then are ended and named.
std::vector<std::string> endLeftovers() {
    std::vector<std::string> named;
    const auto endBy = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLeftoverSeconds);
    for (;;) {
        // Most cases leave nothing: one call tells, without looking through /proc.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return named;
        const auto children = childProcesses(::getpid());
        if (children.empty()) return named;
        std::vector<pollfd> waiting;
        for (pid_t child : children) {
            if (processEnding(child)) {
                while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
            } else if (std::chrono::steady_clock::now() < endBy) {
                const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
                if (fd >= 0) waiting.push_back({fd, POLLIN, 0});
            } else {
                named.push_back(processName(child) + " (pid " + std::to_string(child) + ")");
                ::kill(child, SIGKILL);
                while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }
        if (waiting.empty()) {
            // A child not waited for but gone meanwhile, or none to watch: looked at again after a moment.
            if (std::chrono::steady_clock::now() < endBy) ::usleep(20000);
            continue;
        }
        const auto left = std::chrono::duration<double>(endBy - std::chrono::steady_clock::now()).count();
        ::poll(waiting.data(), waiting.size(), std::max(0, static_cast<int>(left * 1000)) + 1);
        for (const auto& w : waiting) ::close(w.fd);
    }
}

// The leak check at each case's end reads every writable segment of the program and its libraries, most of
// it never touched (the sanitizers' own tables, some ten megabytes): each page a fault in every case's process,
// unless the shard's process has it in its page tables when it forks. Read in here once (the system's zero
// page, no memory), it is copied with the page tables at each fork. A system without MADV_POPULATE_READ
// (before Linux 5.14) refuses it, and the cases fault as before.
int populateWritableSegments(dl_phdr_info* info, std::size_t, void*) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
        const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const std::uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
    }
    return 0;
}

Outcome runCase(const std::string& name, double timeoutSeconds, bool fresh, const std::vector<std::string>& given,
                const std::string& reportPath) {
    Outcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return outcome;
    }
    std::fflush(nullptr);  // nothing buffered here is written twice
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        runInChild(name, fds[1], fresh, given, reportPath);
    }
    ::close(fds[1]);

    // The child's end, or its time-out: its process descriptor turns readable when it ends (on a system without
    // them, its state is looked at every 20 ms). Meanwhile what it left and ended is waited for now and then.
    const auto left = [&] {
        return timeoutSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    while (!ended && left() > 0) {
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min(left(), 0.2) * 1000) + 1);
            ended = ready > 0;
        } else {
            siginfo_t info{};
            ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid;
            if (!ended) ::usleep(20000);
        }
        reapEndedOthers(pid);
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) {
        outcome.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    rusage usage{};
    while (::wait4(pid, &outcome.status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.leftRunning = endLeftovers();
    outcome.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpu = cpuSeconds(usage);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) outcome.result.assign(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return outcome;
}

bool passed(const Outcome& o) {
    return !o.timedOut && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0 && o.leftRunning.empty() &&
           (o.result == "P" || o.result == "S");
}

std::string describeFailure(const Outcome& o, double timeoutSeconds) {
    std::string why;
    const char letter = o.result.empty() ? 0 : o.result[0];
    if (o.timedOut)
        why = "did not end within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
    else if (WIFSIGNALED(o.status))
        why = std::string("ended by signal ") + ::strsignal(WTERMSIG(o.status));
    else if (letter == 'N')
        why = "no case of that name ran";
    else if (letter == 0)
        why = "ended (exit status " + std::to_string(WEXITSTATUS(o.status)) + ") before its result";
    else if (letter == 'F')
        why = "failed";
    else if (letter == 'X')
        why = "failed in " + o.result.substr(1);
    else if (WEXITSTATUS(o.status) != 0)
        why = "passed, then the process ended with exit status " + std::to_string(WEXITSTATUS(o.status)) +
              " (a leak or an error at exit)";
    if (o.leftRunning.empty()) return why;
    std::string left = "left running, and ended: ";
    for (std::size_t i = 0; i < o.leftRunning.size(); ++i) left += (i ? ", " : "") + o.leftRunning[i];
    return why.empty() ? left : why + "; " + left;
}

}  // namespace

CaseArguments takeCaseArguments(int& argc, char** argv) {
    CaseArguments result;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (startsWith(a, kShardFlag)) {
            CaseShard shard;
            char tail = 0;
            if (std::sscanf(argv[i] + kShardFlag.size(), "%d/%d%c", &shard.index, &shard.count, &tail) != 2 ||
                shard.count < 1 || shard.index < 0 || shard.index >= shard.count)
                result.error = "expected --zd_cases=I/N with 0 <= I < N, not " + std::string(a);
            else
                result.shard = shard;
        } else if (a == kOneProcessFlag) {
            result.oneProcess = true;
        } else if (startsWith(a, kResultFlag)) {
            result.resultFd = std::atoi(argv[i] + kResultFlag.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (result.shard && result.oneProcess)
        result.error = "--zd_cases runs each case in its own process: give no --zd_one_process with it";
    argc = kept;
    argv[argc] = nullptr;
    return result;
}

std::vector<std::string> caseNames(const std::string& filter) {
    std::vector<std::string> cases;
    const auto& unit = *::testing::UnitTest::GetInstance();
    const bool disabledToo = GTEST_FLAG_GET(also_run_disabled_tests);
    // GoogleTest's rule for both names: a case instantiated or generated as DISABLED_... does not run either.
    constexpr std::string_view kDisabled = "DISABLED_*:*/DISABLED_*";
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto* suite = unit.GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* info = suite->GetTestInfo(t);
            const std::string suiteName = info->test_suite_name();
            const std::string name = info->name();
            if (!disabledToo && (matchesAny(suiteName, kDisabled) || matchesAny(name, kDisabled))) continue;
            std::string full = suiteName + "." + name;
            if (filterSelects(filter, full)) cases.push_back(std::move(full));
        }
    }
    return cases;
}

namespace {

// Why a shard refuses to run, or empty. A shard takes its share of all the program's cases, once, and CTest runs
// the program's shards side by side: a filter, given or exported (GoogleTest reads GTEST_FILTER as its flag),
// would leave cases out unseen; an exported GTEST_REPEAT would run them another number of times (none at all
// with 0, and the shard would pass); an exported GTEST_OUTPUT would have every shard of the program write the one
// report, each over the others'.
std::string refusedByAShard() {
    const char* exportedFilter = std::getenv("GTEST_FILTER");
    if (GTEST_FLAG_GET(filter) != "*") {
        if (exportedFilter && GTEST_FLAG_GET(filter) == exportedFilter)
            return "--zd_cases runs a shard of all cases, but GTEST_FILTER=" + std::string(exportedFilter) +
                   " is set in the environment: unset it, or run the program without --zd_cases to run the cases "
                   "it selects";
        return "--zd_cases runs a shard of all cases: give no --gtest_filter with it";
    }
    if (const char* repeat = std::getenv("GTEST_REPEAT"); repeat && *repeat)
        return "--zd_cases runs each case of its shard once, but GTEST_REPEAT=" + std::string(repeat) +
               " is set in the environment: unset it, or run the program without --zd_cases and with "
               "--gtest_repeat=N";
    if (const char* output = std::getenv("GTEST_OUTPUT"); output && *output)
        return "--zd_cases runs one of the program's shards, but GTEST_OUTPUT=" + std::string(output) +
               " is set in the environment, and every shard would write that one report over the others': unset "
               "it, or run the program without --zd_cases and with --gtest_output=xml:FILE";
    return "";
}

// Runs the shard's cases one after another (all of them `repeat` times, for ever when negative), each in its
// own child process; prints a line for each case (its result, wall and processor time) and a summary, and
// appends the lines to the file ZD_CASE_LOG names, if any, after a line for the shard's start and one for each
// case the shard is to run; gathers the cases' XML reports when one is asked for. Answers the program's exit
// status: 0 when every case passed or was skipped.
int runCasesInOwnProcesses(const CaseShard& shard, const std::vector<std::string>& given, int repeat) {
    const std::string program = std::filesystem::path(given.empty() ? "" : given.front()).filename().string();
    std::string refused;
    const std::string reportPath = CaseReport::pathFor(GTEST_FLAG_GET(output), program, refused);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return 2;
    }
    std::optional<CaseReport> report;
    if (!reportPath.empty()) report.emplace(reportPath);

    double timeoutSeconds = 300;
    if (const char* t = std::getenv("ZD_CASE_TIMEOUT"); t && std::atof(t) > 0) timeoutSeconds = std::atof(t);
    FILE* log = nullptr;
    if (const char* path = std::getenv("ZD_CASE_LOG"); path && *path) log = std::fopen(path, "ae");
    // What a case leaves running becomes the shard's, however it was started, to be ended and named.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // The shard has started, so that a summary of the log can tell a shard that ended before its first case
    // (as its name stands in CTest's list: the program, its place and count).
    if (log) {
        std::fprintf(log, "%s [ shard    ] %s.%dof%d\n", program.c_str(), program.c_str(), shard.index + 1, shard.count);
        std::fflush(log);
    }
    std::vector<std::string> cases;
    const auto all = caseNames(GTEST_FLAG_GET(filter));
    for (std::size_t k = static_cast<std::size_t>(shard.index); k < all.size(); k += static_cast<std::size_t>(shard.count))
        cases.push_back(all[k]);
    // Checked once: the program starts no thread before its first case, so a fork copies all there is.
    const bool fresh = threadNames(::getpid()).size() != 1;
    if (fresh)
        std::printf("[ cases    ] threads run before the first case: each case starts the program afresh\n");
    else
        ::dl_iterate_phdr(populateWritableSegments, nullptr);
    int passedCount = 0, skipped = 0;
    std::vector<std::string> failures;
    for (int round = 1; repeat < 0 || round <= repeat; ++round) {
        if (report) report->startRound();
        if (repeat != 1)
            std::printf("[ cases    ] repetition %d%s\n", round,
                        repeat > 0 ? (" of " + std::to_string(repeat)).c_str() : "");
        // The cases the shard is to run, so that a summary of the log can tell those that never did (the
        // shard having ended before them).
        if (log) {
            for (const auto& name : cases) std::fprintf(log, "%s [ listed   ] %s\n", program.c_str(), name.c_str());
            std::fflush(log);
        }
        for (const auto& name : cases) {
            if (report) report->clear();
            const auto started = std::chrono::system_clock::now();
            const Outcome o = runCase(name, timeoutSeconds, fresh, given, reportPath);
            const bool ok = passed(o);
            const char* word = !ok ? "FAILED" : o.result == "S" ? "SKIPPED" : "PASSED";
            const std::string reason = ok ? std::string() : describeFailure(o, timeoutSeconds);
            const std::string why = ok ? std::string() : ": " + reason;
            if (report) report->add(name, word[0], reason, started, o.wall);
            char line[2048];
            std::snprintf(line, sizeof line, "[ case     ] %-7s %s (%.2f s, processor %.2f s)%s\n", word, name.c_str(),
                          o.wall, o.cpu, why.c_str());
            std::fputs(line, stdout);
            std::fflush(stdout);
            if (log) {
                std::fprintf(log, "%s %s", program.c_str(), line);
                std::fflush(log);
            }
            if (!ok)
                failures.push_back(name + why);
            else if (o.result == "S")
                ++skipped;
            else
                ++passedCount;
        }
    }
    if (log) std::fclose(log);
    std::printf("[ cases    ] shard %d of %d: %d passed, %zu failed, %d skipped\n", shard.index + 1, shard.count,
                passedCount, failures.size(), skipped);
    for (const auto& f : failures) std::printf("[  FAILED  ] %s\n", f.c_str());
    const bool reported = !report || report->write();
    return failures.empty() && reported ? 0 : 1;
}

}  // namespace

int runTests(const CaseArguments& own, const std::vector<std::string>& given, int argc, char** argv) {
    if (own.resultFd >= 0) return runOneCase(own.resultFd);
    if (own.shard) {
        if (const std::string refused = refusedByAShard(); !refused.empty()) {
            std::fprintf(stderr, "%s\n", refused.c_str());
            return 2;
        }
    }
    if (own.oneProcess || staysInThisProcess(argc, argv)) return RUN_ALL_TESTS();
    return runCasesInOwnProcesses(own.shard.value_or(CaseShard{}), given, GTEST_FLAG_GET(repeat));
}

}  // namespace zdtest
