#pragma once
// Hands the memory the server has freed back to the system (malloc_trim) on a thread of its own. A return
// can take a good part of a second when many threads' allocator pools hold freed memory; no thread that
// serves clients waits for it, and asking for one never waits for one under way.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace backend {

class MemoryReturn {
public:
    using Clock = std::chrono::steady_clock;

    // trim: what hands the memory back (malloc_trim by default); after: the bytes freed that call for a
    // return; spacing: the least time from the end of one return to the start of the next.
    explicit MemoryReturn(std::function<void()> trim = {}, std::size_t after = 16 * 1024 * 1024,
                          Clock::duration spacing = std::chrono::seconds(1));
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;
    ~MemoryReturn();

    // Memory freed (a large request body after its work): once `after` bytes have been, it is handed back.
    void freed(std::size_t bytes);
    // Hands memory back whatever was freed (a burst of connections has ended).
    void request();

private:
    void run();

    const std::function<void()> trim_;
    const std::size_t after_;
    const Clock::duration spacing_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::size_t freed_ = 0;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace backend
