#pragma once
// The threads of a server process as the system sees them, for a test to wait until the server has done all
// it can with what it was sent: every thread asleep, waiting for something from outside (a client, the data
// store, a timer), and none of them ready to run. An event rather than a time, however slow the machine is.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zdtest {

// Whether every thread of the process sleeps ('S'); false for a process that is gone.
inline bool everyThreadAsleep(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    int threads = 0;
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream in(it->path() / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto name = stat.rfind(')');
        // A thread that ended meanwhile has no state to read.
        if (name == std::string::npos || name + 2 >= stat.size()) continue;
        if (stat[name + 2] != 'S') return false;
        ++threads;
    }
    return !error && threads > 0;
}

// Waits until the server has settled: every thread found asleep on several looks in a row (a thread that
// wakes for a moment on a timer of its own is not taken for a settled server). `hangAfter` only keeps a
// server that never settles from holding the test for ever.
inline ::testing::AssertionResult settles(pid_t pid, double hangAfter = 300) {
    const auto start = std::chrono::steady_clock::now();
    for (int asleep = 0; asleep < 5;) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(hangAfter))
            return ::testing::AssertionFailure() << "the server was still at work after " << hangAfter << " s";
        asleep = everyThreadAsleep(pid) ? asleep + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zdtest
