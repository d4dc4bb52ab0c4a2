#include "xserver/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace xserver {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last lines the server wrote, for the reason of a failure.
std::string tailOf(const std::string& path, std::size_t maxChars = 600) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (s.size() > maxChars) s = "..." + s.substr(s.size() - maxChars);
    return s;
}

// Waits for the child, killing it when it does not end within the time; answers its wait status.
int reap(pid_t pid, double timeoutSeconds) {
    int status = -1;
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return status;
        if (secondsSince(started) > timeoutSeconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::fail(std::string reason) {
    error_ = std::move(reason);
    return false;
}

bool XvfbServer::start(double timeoutSeconds) {
    if (running()) return true;
    error_.clear();
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    std::string logTemplate = base + "/zd-xvfb-XXXXXX";
    int logFd = ::mkostemp(logTemplate.data(), O_CLOEXEC);
    if (logFd < 0) return fail("cannot create the server's log file in " + base);
    logPath_ = logTemplate;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(logFd);
        return fail("pipe failed");
    }
    // Everything the child needs is made before the fork: a process with other threads running may only
    // call async-signal-safe functions in the child (no allocation) until it executes the server.
    const std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x" +
                               std::to_string(options_.depth);
    const std::string fdText = std::to_string(fds[1]);
    std::vector<const char*> argv{"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
                                  "-nolisten", "tcp", "-noreset", nullptr};
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(logFd);
        return fail("fork failed");
    }
    if (pid == 0) {
        // The server ends with the thread that started it, even when its program crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        // The pipe's end stays open across exec, for the server to write its display number into.
        if (::fcntl(fds[1], F_SETFD, 0) != 0) ::_exit(127);
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(logFd);
    pid_ = pid;

    // The server writes its display number once it takes connections.
    std::string answer;
    auto started = std::chrono::steady_clock::now();
    bool ended = false;
    while (answer.find('\n') == std::string::npos) {
        double left = timeoutSeconds - secondsSince(started);
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[32];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (answer.find('\n') == std::string::npos) {
        pid_t child = pid_;
        pid_ = -1;
        if (!ended) ::kill(child, SIGTERM);
        int status = reap(child, 5);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return fail("Xvfb is not installed (scripts/install-deps installs the xvfb package)");
        return fail(std::string(ended ? "Xvfb ended before it took connections" : "Xvfb did not answer in time") +
                    "; its log: " + tailOf(logPath_));
    }
    display_ = ":" + answer.substr(0, answer.find('\n'));
    // The log is read only when the server does not start; the server keeps writing to the unlinked file, and
    // a server left to end with its process leaves nothing behind.
    ::unlink(logPath_.c_str());
    logPath_.clear();
    return true;
}

void XvfbServer::stop() {
    restoreEnvironment();
    if (running()) {
        ::kill(pid_, SIGTERM);
        reap(pid_, 10);
        pid_ = -1;
    }
    display_.clear();
    if (!logPath_.empty()) {
        ::unlink(logPath_.c_str());
        logPath_.clear();
    }
}

void XvfbServer::exportDisplay() {
    if (!running()) return;
    if (!exported_) {
        const char* d = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        hadDisplay_ = d != nullptr;
        hadWayland_ = w != nullptr;
        savedDisplay_ = d ? d : "";
        savedWayland_ = w ? w : "";
        exported_ = true;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

void XvfbServer::restoreEnvironment() {
    if (!exported_) return;
    exported_ = false;
    if (hadDisplay_) ::setenv("DISPLAY", savedDisplay_.c_str(), 1);
    else ::unsetenv("DISPLAY");
    if (hadWayland_) ::setenv("WAYLAND_DISPLAY", savedWayland_.c_str(), 1);
}

}  // namespace xserver
