/*
 * Gives a test its own dbus-daemon: the constructor writes a configuration, forks, executes the
 * daemon in the child and reads the printed address back through a pipe. The object owns that
 * child through pid_, which is positive from the fork until stop() has reaped it. The destructor
 * calls stop(), so an earlier explicit call leaves it nothing to do.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zdtest {

namespace {

void writeConfiguration(const std::string& path, const std::string& socket, bool refuseBlueZ) {
    std::ofstream out(path, std::ios::trunc);
    out << "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" << socket << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n";
    // In a bus policy the last matching rule wins, so this deny must come after the general allow.
    if (refuseBlueZ) out << "    <deny send_destination=\"org.bluez\"/>\n";
    out << "  </policy>\n"
           "</busconfig>\n";
    if (!out) throw std::runtime_error("the bus configuration could not be written to " + path);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PrivateBus::PrivateBus(const std::string& folder, Options options) {
    std::string configuration = folder + "/bus.conf";
    writeConfiguration(configuration, folder + "/bus", options.refuseBlueZ);
    std::string log = folder + "/daemon.log";
    std::string configArgument = "--config-file=" + configuration;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The daemon ends with the test process, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl; if it died before, the
        // child already has another parent and must leave by itself.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], 3);
        int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (logFd >= 0) ::dup2(logFd, STDERR_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3", configArgument.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;

    // The address, or the end of the pipe when the daemon ends without one.
    std::string text;
    // The parent's write end is closed by now; were it open, read would never report the end of
    // the pipe after the daemon's death, and this would hang.
    while (text.find('\n') == std::string::npos) {
        char buffer[256];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fds[0]);
            // A constructor that throws gets no destructor call, so the child is reaped here.
            stop();
            throw std::runtime_error("dbus-daemon did not start; see " + log);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    address_ = text.substr(0, text.find('\n'));
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop(double timeoutSeconds) {
    // Besides making a second call do nothing, this keeps kill from getting -1, which signals
    // every process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto started = std::chrono::steady_clock::now();
    int status;
    // Zero means the child still runs; its pid or an error ends the wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (secondsSince(started) > timeoutSeconds) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

}  // namespace zdtest
