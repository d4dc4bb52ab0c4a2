#include "testing/ProcessProbe.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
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

}  // namespace

std::vector<std::string> threadNames(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        names.push_back(firstLine(task.path().string() + "/comm"));
    return names;
}

std::vector<pid_t> childProcesses(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const std::string stat = firstLine(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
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
