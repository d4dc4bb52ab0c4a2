#pragma once
// A call of the in-process server that holds its data while the test looks at another call: the test holds the
// data store (DataStoreLock), and the call, which writes, takes the data and waits for the store, sleeping
// between its tries, for up to the store's busy time-out (5 s). Threads of this process are looked at through
// /proc: their state and CPU time.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "DataStoreLock.h"
#include "InProcessBackend.h"
#include "support/BackendClient.h"

namespace zdtest {

// The state of a thread of this process ('R' running or ready to, 'S' waiting, ...), '?' when unknown.
inline char threadState(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

inline double cpuSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits until the thread has been seen waiting five looks in a row (2 ms apart), or `done` says it ended.
inline void awaitSleeping(const std::atomic<pid_t>& thread, const std::function<bool()>& done) {
    for (int sleeping = 0; sleeping < 5 && !done();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sleeping = thread != 0 && threadState(thread) == 'S' ? sleeping + 1 : 0;
    }
}

class CallHoldingTheData {
public:
    // Returns once the call holds the data (or has given up on the store already).
    CallHoldingTheData(InProcessBackend& server, const std::string& dataDir) : store_(dataDir) {
        if (!store_.locked()) return;
        thread_ = std::thread([this, &server] {
            thread_id_ = ::gettid();
            reply_ = server.serve(server.request("POST", "/apiZendarox/users/anonymousAuthentication",
                                                 "application/x-www-form-urlencoded",
                                                 BackendClient::formEncode(anonymousDeviceForm()), false));
            done_ = true;
        });
        awaitSleeping(thread_id_, [this] { return done_.load(); });
    }
    CallHoldingTheData(const CallHoldingTheData&) = delete;
    CallHoldingTheData& operator=(const CallHoldingTheData&) = delete;
    ~CallHoldingTheData() { release(); }

    // Whether the store was held by the test, so that the call could hold the data.
    bool started() const { return store_.locked() || thread_.joinable(); }
    // Whether it still holds the data (it has not ended).
    bool holding() const { return thread_.joinable() && !done_; }
    // Lets the store go; the call ends.
    void release() {
        store_.release();
        if (thread_.joinable()) thread_.join();
    }
    // Its reply, once released.
    const std::string& reply() const { return reply_; }

private:
    DataStoreLock store_;
    std::thread thread_;
    std::atomic<pid_t> thread_id_{0};
    std::atomic<bool> done_{false};
    std::string reply_;
};

}  // namespace zdtest
