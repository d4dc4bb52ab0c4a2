#pragma once
// A call of the in-process server (or of a server process) that holds its data for as long as the test wants,
// while the test looks at another call: the admin path's clearing, which reads the catalogue's seed files again
// with the data locked, while one of them is a pipe that the test writes only when it lets go. The server reads
// its seed from a copy the test may change (seedCopy()). Clearing forgets the devices: a call with the device's token that
// takes the data after it is refused. The server counts the calls that wait for the data; the threads' CPU
// time is read from their clocks, the process's allocations from the allocator.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "AllocationProbe.h"
#include "InProcessBackend.h"
#include "testing/TestSupport.h"

namespace zdtest {

inline double cpuSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A copy of the back end's seed folder in the test's sandbox.
inline std::string seedCopy() {
    const std::string folder = makeTempFolder("seed");
    std::filesystem::copy(ZD_BACKEND_SEED_DIR, folder, std::filesystem::copy_options::recursive);
    return folder;
}

class CallHoldingTheData {
public:
    // server: reading its seed from seedDir. Returns once the call holds the data (or has ended).
    CallHoldingTheData(InProcessBackend& server, const std::string& seedDir)
        : CallHoldingTheData(
              [&server] {
                  return server.serve("POST /admin/clear HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
              },
              seedDir) {
        server_ = &server;
    }
    // clear: makes the clearing call to a server that reads its seed from seedDir, and answers its reply.
    CallHoldingTheData(std::function<std::string()> clear, const std::string& seedDir)
        : clear_(std::move(clear)), pipe_(seedDir + "/cities.json") {
        std::ifstream in(pipe_, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        seed_ = bytes.str();
        if (seed_.empty() || ::unlink(pipe_.c_str()) != 0 || ::mkfifo(pipe_.c_str(), 0600) != 0) return;
        thread_ = std::thread([this] {
            reply_ = clear_();
            done_ = true;
        });
        // The call holds the data once it opens the pipe to read the seed: the pipe then has a reader, and a
        // writer may open it. The test keeps it open, so that the call waits in its read until released.
        while (!done_) {
            writer_ = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer_ >= 0 || errno != ENXIO) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    CallHoldingTheData(const CallHoldingTheData&) = delete;
    CallHoldingTheData& operator=(const CallHoldingTheData&) = delete;
    ~CallHoldingTheData() { release(); }

    // Whether it was set up, so that it could hold the data.
    bool started() const { return thread_.joinable(); }
    // Whether it still holds the data (it has not ended).
    bool holding() const { return thread_.joinable() && !done_; }
    // Lets it go: the seed file is written through the pipe, the call ends, and the file is put back.
    void release() {
        if (!thread_.joinable()) return;
        if (writer_ >= 0) {
            ::fcntl(writer_, F_SETFL, 0);
            for (std::size_t written = 0; written < seed_.size();) {
                const ssize_t n = ::write(writer_, seed_.data() + written, seed_.size() - written);
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            ::close(writer_);
            writer_ = -1;
        }
        thread_.join();
        ::unlink(pipe_.c_str());
        std::ofstream(pipe_, std::ios::binary) << seed_;
    }
    // Its reply, once released.
    const std::string& reply() const { return reply_; }

    // Of the in-process server: runs `call` on a thread of its own while the data is held, until it waits for the
    // data, ends, or has spent `enough` CPU seconds; then runs `atWait` if it waits, lets the data go and waits
    // for the call. Answers the CPU time the call spent by then.
    double cpuBefore(const std::function<void()>& call, double enough, const std::function<void()>& atWait = {}) {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            call();
            done = true;
        });
        clockid_t clock{};
        double spent = 0;
        if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0) {
            while (!done && spent < enough && server_ && server_->callsWaitingForData() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                spent = cpuSeconds(clock);
            }
            // What it spent up to its wait: nothing more runs while it waits.
            if (!done) spent = std::max(spent, cpuSeconds(clock));
            if (atWait && !done) atWait();
        }
        release();
        thread.join();
        return spent;
    }

    // Runs `call` as cpuBefore does, counting the process's allocations: those made until the call waits for
    // the data, none if it never waits. What a call has done by then, counted rather than timed, does not
    // change with the machine's load.
    std::optional<std::size_t> allocationsBefore(AllocationCounter& allocations, const std::function<void()>& call) {
        std::optional<std::size_t> counted;
        allocations.during([&] { cpuBefore(call, 1e9, [&] { counted = allocations.counted(); }); });
        return counted;
    }

private:
    std::function<std::string()> clear_;
    InProcessBackend* server_ = nullptr;
    std::string pipe_;
    std::string seed_;
    std::thread thread_;
    int writer_ = -1;  // the pipe, once the call reads it
    std::atomic<bool> done_{false};
    std::string reply_;
};

}  // namespace zdtest
