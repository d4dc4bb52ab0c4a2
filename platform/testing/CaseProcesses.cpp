#include "testing/CaseProcesses.h"

#include "testing/ProcessProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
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
constexpr std::string_view kResultFlag = "--zd_case_result_fd=";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }


double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
    char letter = 0;  // as reportCaseResult writes it; 0 when none came
    int status = 0;   // the wait status
    bool timedOut = false;
    double wall = 0;
    double cpu = 0;
};

// In the forked child: runs the one case here, or, when the program had threads running when it forked (a
// fork copies none of them, and whatever they held stays held), in a fresh start of the program.
[[noreturn]] void runInChild(const std::string& name, int resultFd, bool fresh, char** argv) {
    // The case ends with the shard: an interrupted run leaves nothing running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (fresh) {
        std::vector<std::string> arguments;
        for (char** a = argv; *a; ++a) arguments.emplace_back(*a);
        arguments.push_back("--gtest_filter=" + name);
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
    const int status = RUN_ALL_TESTS();
    reportCaseResult(resultFd);
    // As a return from main: the static destructors, then the leak check.
    std::exit(status);
}

Outcome runCase(const std::string& name, double timeoutSeconds, bool fresh, char** argv) {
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
        runInChild(name, fds[1], fresh, argv);
    }
    ::close(fds[1]);

    // The child's end, or its time-out: its process descriptor turns readable when it ends (on a system without
    // them, its state is looked at every 20 ms).
    const auto left = [&] {
        return timeoutSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do ready = left() > 0 ? ::poll(&p, 1, static_cast<int>(left() * 1000) + 1) : 0;
        while (ready < 0 && errno == EINTR);
        ended = ready > 0;
        ::close(pidfd);
    } else {
        siginfo_t info{};
        while (left() > 0 && !ended) {
            info.si_pid = 0;
            ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid;
            if (!ended) ::usleep(20000);
        }
    }
    if (!ended) {
        outcome.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    rusage usage{};
    while (::wait4(pid, &outcome.status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpu = cpuSeconds(usage);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char letter = 0;
    if (::read(fds[0], &letter, 1) == 1) outcome.letter = letter;
    ::close(fds[0]);
    return outcome;
}

std::string describeFailure(const Outcome& o, double timeoutSeconds) {
    if (o.timedOut) return "did not end within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
    if (WIFSIGNALED(o.status)) return std::string("ended by signal ") + ::strsignal(WTERMSIG(o.status));
    if (o.letter == 'N') return "no case of that name ran";
    if (o.letter == 0) return "ended (exit status " + std::to_string(WEXITSTATUS(o.status)) + ") before its result";
    if (o.letter == 'F') return "failed";
    return "passed, then the process ended with exit status " + std::to_string(WEXITSTATUS(o.status)) +
           " (a leak or an error at exit)";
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
        } else if (startsWith(a, kResultFlag)) {
            result.resultFd = std::atoi(argv[i] + kResultFlag.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return result;
}

std::vector<std::string> caseNames() {
    std::vector<std::string> cases;
    const auto& unit = *::testing::UnitTest::GetInstance();
    const bool disabledToo = GTEST_FLAG_GET(also_run_disabled_tests);
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto* suite = unit.GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* info = suite->GetTestInfo(t);
            const std::string suiteName = info->test_suite_name();
            const std::string name = info->name();
            const bool disabled = startsWith(suiteName, "DISABLED_") || startsWith(name, "DISABLED_") ||
                                  suiteName.find("/DISABLED_") != std::string::npos;
            if (disabled && !disabledToo) continue;
            cases.push_back(suiteName + "." + name);
        }
    }
    return cases;
}

void reportCaseResult(int fd) {
    if (fd < 0) return;
    const auto& unit = *::testing::UnitTest::GetInstance();
    const char letter = unit.test_to_run_count() != 1 ? 'N'
                        : unit.failed_test_count()   ? 'F'
                        : unit.skipped_test_count()  ? 'S'
                                                     : 'P';
    while (::write(fd, &letter, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

int runCasesInOwnProcesses(const CaseShard& shard, char** argv) {
    if (GTEST_FLAG_GET(filter) != "*") {
        std::fprintf(stderr, "--zd_cases runs a shard of all cases: give no --gtest_filter with it\n");
        return 2;
    }
    double timeoutSeconds = 300;
    if (const char* t = std::getenv("ZD_CASE_TIMEOUT"); t && std::atof(t) > 0) timeoutSeconds = std::atof(t);
    FILE* log = nullptr;
    if (const char* path = std::getenv("ZD_CASE_LOG"); path && *path) log = std::fopen(path, "ae");

    const std::string program = std::filesystem::path(argv[0]).filename().string();
    const auto cases = caseNames();
    // Checked once: the program starts no thread before its first case, so a fork copies all there is.
    const bool fresh = threadNames(::getpid()).size() != 1;
    if (fresh)
        std::printf("[ cases    ] threads run before the first case: each case starts the program afresh\n");
    int passed = 0, skipped = 0;
    std::vector<std::string> failures;
    for (std::size_t k = static_cast<std::size_t>(shard.index); k < cases.size();
         k += static_cast<std::size_t>(shard.count)) {
        const std::string& name = cases[k];
        const Outcome o = runCase(name, timeoutSeconds, fresh, argv);
        const bool ok = !o.timedOut && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0 &&
                        (o.letter == 'P' || o.letter == 'S');
        const char* word = !ok ? "FAILED" : o.letter == 'S' ? "SKIPPED" : "PASSED";
        char line[1024];
        std::snprintf(line, sizeof line, "[ case     ] %-7s %s (%.2f s, processor %.2f s)%s%s\n", word, name.c_str(),
                      o.wall, o.cpu, ok ? "" : ": ", ok ? "" : describeFailure(o, timeoutSeconds).c_str());
        std::fputs(line, stdout);
        std::fflush(stdout);
        if (log) {
            std::fprintf(log, "%s %s", program.c_str(), line);
            std::fflush(log);
        }
        if (!ok)
            failures.push_back(name + ": " + describeFailure(o, timeoutSeconds));
        else if (o.letter == 'S')
            ++skipped;
        else
            ++passed;
    }
    if (log) std::fclose(log);
    std::printf("[ cases    ] shard %d of %d: %d passed, %zu failed, %d skipped\n", shard.index + 1, shard.count,
                passed, failures.size(), skipped);
    for (const auto& f : failures) std::printf("[  FAILED  ] %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}

}  // namespace zdtest
