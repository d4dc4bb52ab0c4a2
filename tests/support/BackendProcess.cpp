/*
 * Runs the back end as a child process and finds its ports by reading its standard output.
 * Starting forks, executes the binary and blocks until the API port is announced; stopping asks
 * the child to end, collects it and resets the process id and both ports together, so that it can
 * be started again. How long stopping may take is judged by the processor time the child uses,
 * read from Linux's /proc. ScratchBackend ties such a process to a temporary data folder that
 * exists before the start and is removed after the stop.
 */
#include "support/BackendProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zdtest {

namespace {

double elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int portAfter(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) return 0;
    try {
        return std::stoi(line.substr(prefix.size()));
    } catch (...) {
        return 0;
    }
}

// The processor time, in seconds, that a process has used, with the processes it started: those that ended
// and were collected, and those that run (a sanitizer's leak check runs in one).
double processorSecondsOf(pid_t pid) {
    // Fields after the name: state, parent, ..., user and system time (12th and 13th), then those of the
    // collected children.
    auto fieldsOf = [](const std::string& path) {
        std::ifstream in(path);
        std::string stat;
        std::getline(in, stat);
        std::vector<std::string> fields;
        // The name stands in parentheses and may itself contain spaces or a closing parenthesis,
        // so the fields are counted from the last one.
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) return fields;
        std::istringstream rest(stat.substr(nameEnd + 1));
        // Index 0 is the state, 1 the parent, 11 and 12 the process's own times, 13 and 14 those
        // of its collected children. Nothing beyond 14 is needed.
        for (std::string field; fields.size() < 15 && rest >> field;) fields.push_back(field);
        return fields;
    };
    auto ticks = [](const std::vector<std::string>& fields, std::size_t from, std::size_t count) {
        double sum = 0;
        for (std::size_t i = from; i < from + count && i < fields.size(); ++i) sum += std::atof(fields[i].c_str());
        return sum;
    };
    // A process that has gone yields no fields and so adds 0.
    double total = ticks(fieldsOf("/proc/" + std::to_string(pid) + "/stat"), 11, 4);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = fieldsOf(it->path().string() + "/stat");
        // Takes in direct children not yet collected, with their own two times only. Once
        // collected, a child's time is part of the parent's fields instead.
        if (fields.size() > 1 && fields[1] == std::to_string(pid)) total += ticks(fields, 11, 2);
    }
    // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
    return total / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

BackendProcess::BackendProcess(BackendOptions options) : options_(std::move(options)) {}

BackendProcess::~BackendProcess() {
    if (running()) stop();
}

void BackendProcess::start() {
    if (running()) throw std::runtime_error("the back end is running already");
    // Port 0 leaves the choice of a free port open; the one in use is read from the output below.
    std::vector<std::string> arguments{options_.binary, "--port", "0", "--data", options_.dataDir, "--certs",
                                       options_.certsDir};
    if (options_.testMode) arguments.push_back("--test-mode");
    if (options_.quiet) arguments.push_back("--quiet");
    arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    // Holds pointers into the strings of arguments, which must not change from here on. It is
    // built before the fork because the child of a program with several threads should not
    // allocate memory before it calls exec.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both ends out of the executed program. The copy that dup2 makes on
    // standard output does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The server ends with the test process, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test process died before prctl took effect, no signal would ever come. A changed
        // parent reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Set before the reading starts, so that stop() can collect a child that fails to start. The
    // parent's write end is closed by now, or the read would never see the end of the pipe.
    pid_ = pid;

    // Its lines, or the end of the pipe when it ends without them.
    std::string pending;
    // Ends with the API line, so the media line has to come before it or arrive in the same read.
    while (port_ == 0) {
        char buffer[256];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fds[0]);
            int status = stop();
            throw std::runtime_error("zendarox-backend did not start (exit status " + std::to_string(status) +
                                     "); see its log above");
        }
        // A read may end in the middle of a line. The rest waits in pending, so a port cut off
        // after "40" is not taken for the whole number.
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (int media = portAfter(line, "media on 127.0.0.1:")) mediaPort_ = media;
            if (int api = portAfter(line, "listening on 127.0.0.1:")) port_ = api;
        }
    }
    // The server writes nothing more to standard output.
    ::close(fds[0]);
}

// Returns -1 when nothing runs, otherwise the raw wait status: an exit with code 127 reads as
// 32512, which is 127 times 256.
int BackendProcess::stop(double timeoutSeconds) {
    if (!running()) return -1;
    ::kill(pid_, SIGTERM);
    int status = -1;
    const double usedBefore = processorSecondsOf(pid_);
    double used = usedBefore;
    auto progressed = std::chrono::steady_clock::now();
    auto looked = progressed;
    while (true) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // There is no such child left to collect, so its status is unknown.
        if (done < 0) {
            status = -1;
            break;
        }
        // Each look goes through all of /proc, so it happens at most every 0.1 seconds, while the
        // child's end is polled every 5 milliseconds.
        if (elapsedSince(looked) >= 0.1) {
            looked = std::chrono::steady_clock::now();
            const double now = processorSecondsOf(pid_);
            if (now > used) progressed = looked;
            used = now;
        }
        // Elapsed time alone does not count against a working child. With a limit of 10, one that
        // uses 8 processor seconds spread over 30 seconds may finish, but one that stands still
        // for more than 10 seconds, or uses more than 10 processor seconds, is killed.
        if (elapsedSince(progressed) > timeoutSeconds || used - usedBefore > timeoutSeconds) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // start() reads the output only while this is 0; an old port left here would end its loop at
    // once.
    port_ = 0;
    mediaPort_ = 0;
    return status;
}

double BackendProcess::processorSeconds() const { return running() ? processorSecondsOf(pid_) : 0; }

// The field must include its colon: "VmRSS:" on the line "VmRSS:  5120 kB" gives 5120, as stol
// skips the blanks and stops at the unit. A field that is not found gives 0.
long BackendProcess::statusKiB(const std::string& field) const {
    if (!running()) return 0;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return 0;
}

std::string makeTemporaryFolder(const std::string& base, const std::string& prefix) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the unique name over the six X characters in place, so pattern then holds the
    // path of the new folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + base);
    return pattern;
}

ScratchBackend::ScratchBackend(const std::string& binary, const std::string& certsDir, const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset, and /tmp is used.
    dataDir_ = makeTemporaryFolder(tmp && *tmp ? tmp : "/tmp", prefix);
    BackendOptions options;
    options.binary = binary;
    options.certsDir = certsDir;
    options.dataDir = dataDir_;
    options.quiet = true;
    process_ = std::make_unique<BackendProcess>(options);
    process_->start();
}

ScratchBackend::~ScratchBackend() {
    // The server has to end first, or it could still write into the folder being removed. The
    // error code overload keeps a failed removal from throwing out of the destructor.
    process_->stop();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
}

}  // namespace zdtest
