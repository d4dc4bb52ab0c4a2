#include "testing/ProcessProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace zdtest {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A small file of /proc, whole (empty when it cannot be read): read without a stream, whose buffer would be
// most of what the shard's runner allocates after each case.
std::string procFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The process's children as its threads list them (/proc/PID/task/TID/children); nullopt when the system
// keeps no such lists.
std::optional<std::vector<pid_t>> listedChildren(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) return std::vector<pid_t>{};  // gone
    std::optional<std::vector<pid_t>> children;
    while (const dirent* task = ::readdir(folder)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        const std::string path = tasks + "/" + task->d_name + "/children";
        if (::access(path.c_str(), R_OK) != 0) continue;
        if (!children) children.emplace();
        const std::string list = procFile(path);
        for (const char* at = list.c_str(); *at;) {
            char* end = nullptr;
            const long child = std::strtol(at, &end, 10);
            if (end == at) break;
            children->push_back(static_cast<pid_t>(child));
            at = end;
        }
    }
    ::closedir(folder);
    return children;
}

}  // namespace

std::vector<std::string> threadNames(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        names.push_back(firstLine(task.path().string() + "/comm"));
    return names;
}

std::vector<pid_t> childProcesses(pid_t pid) {
    if (auto listed = listedChildren(pid)) return *listed;
    // Without the lists: every process's parent, read from its stat.
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const std::string stat = procFile("/proc/" + std::string(name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    ::closedir(proc);
    return children;
}

std::string processName(pid_t pid) { return firstLine("/proc/" + std::to_string(pid) + "/comm"); }

bool processEnding(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    // "pid (name) state ppid pgrp session tty tpgid flags ...".
    const std::string stat = firstLine(folder + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return true;  // gone
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long skipped = 0;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    std::ifstream status(folder + "/status");
    int threads = 1;
    bool killPending = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
        // Pending signals, as a hexadecimal mask: SIGKILL is bit 9.
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            killPending = killPending || (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1)));
    }
    // A main thread that ended while others run shows as a zombie too: the process runs on.
    if (state == "Z" || state == "X") return threads <= 1;
    return (flags & kExiting) || killPending;
}

std::vector<std::string> mappedFiles(pid_t pid, std::string_view containing) {
    std::set<std::string> files;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        if (path.find(containing) != std::string::npos) files.insert(std::move(path));
    }
    return {files.begin(), files.end()};
}

}  // namespace zdtest
