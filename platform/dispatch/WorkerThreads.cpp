#include "dispatch/WorkerThreads.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/NSThread.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"

namespace {

// The workers left are taken for waiting on something that no longer comes (a block for the main thread, which
// is ending, or a reply that was never sent) once they use less than kBusy of processor time in kStill: a thread
// at work, however slow the machine, uses far more; one that waits on a socket or a lock, next to none.
constexpr auto kStill = std::chrono::seconds(3);
constexpr std::chrono::nanoseconds kBusy = std::chrono::milliseconds(20);

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::thread> running;     // whose body has not returned
    std::vector<std::thread> finished;  // whose body returned: joined at the next start or at the end
    std::vector<std::function<void()>> wakers;
    bool ended = false;
};

Registry& registry() {
    static auto* r = new Registry;  // never freed: a worker left waiting may come back to it during exit
    return *r;
}

std::atomic<bool> gEnding{false};

// The processor time the threads have used, in nanoseconds; one that has ended counts nothing.
long long processorNanoseconds(std::list<std::thread>& threads) {
    long long sum = 0;
    for (auto& t : threads) {
        clockid_t clock;
        timespec used{};
        if (::pthread_getcpuclockid(t.native_handle(), &clock) == 0 &&
            ::clock_gettime(clock, &used) == 0)
            sum += static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec;
    }
    return sum;
}

// Joins the threads, all but the calling one (a thread-local object's destructor may queue work): that one is
// put back, to be joined later.
void join(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(registry().mutex);
            registry().finished.push_back(std::move(t));
        } else if (t.joinable()) {
            t.join();
        }
    }
    threads.clear();
}

}  // namespace

bool WorkerThreads::start(std::function<void()> body) {
    auto& r = registry();
    std::vector<std::thread> done;
    {
        std::lock_guard lock(r.mutex);
        if (r.ended) return false;
        done.swap(r.finished);
        const auto at = r.running.emplace(r.running.end());
        try {
            // The thread's last step waits for this lock, so that it finds itself in the list.
            *at = std::thread([&r, at, body = std::move(body)]() mutable {
                body();
                body = nullptr;  // what the work held goes before the thread counts as done with it
                std::lock_guard lock(r.mutex);
                r.finished.push_back(std::move(*at));
                r.running.erase(at);
                r.changed.notify_all();
            });
        } catch (...) {
            r.running.erase(at);
            throw;
        }
    }
    join(done);
    return true;
}

bool WorkerThreads::ending() { return gEnding.load(std::memory_order_acquire); }

void WorkerThreads::whenEnding(std::function<void()> wake) {
    {
        std::lock_guard lock(registry().mutex);
        if (!ending()) {
            registry().wakers.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

int WorkerThreads::endWork() {
    auto& r = registry();
    std::vector<std::function<void()>> wakers;
    {
        std::lock_guard lock(r.mutex);
        if (r.ended) return 0;
        gEnding.store(true, std::memory_order_release);
        wakers = r.wakers;
    }
    for (auto& wake : wakers) wake();

    // Waited for in windows of kStill: a window in which one ended, or they used kBusy of processor time, shows
    // them at work.
    std::unique_lock lock(r.mutex);
    auto windowStart = std::chrono::steady_clock::now();
    long long usedAtStart = processorNanoseconds(r.running);
    std::size_t left = r.running.size();
    const bool onMainThread = NSThread::isMainThread();
    while (!r.running.empty()) {
        r.changed.wait_for(lock, std::chrono::milliseconds(10));
        // A worker may wait for a block of its own on the main thread (a store's fetch): run, as the main
        // thread would, while the rest of the main queue waits.
        if (onMainThread) {
            lock.unlock();
            RunLoop::main().runAwaited();
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (r.running.size() != left) {
            left = r.running.size();
            windowStart = now;
            usedAtStart = processorNanoseconds(r.running);
            continue;
        }
        if (now - windowStart < kStill) continue;
        const long long used = processorNanoseconds(r.running);
        if (used - usedAtStart < kBusy.count()) break;
        windowStart = now;
        usedAtStart = used;
    }
    r.ended = true;
    const int stillRunning = static_cast<int>(r.running.size());
    // Those left wait on: they end with the process. Each still takes itself off the list if it comes back.
    for (auto& t : r.running) t.detach();
    std::vector<std::thread> done;
    done.swap(r.finished);
    lock.unlock();
    join(done);
    if (stillRunning > 0)
        ZDLogInfo("{} worker thread(s) still wait at the process's end, on something that no longer comes",
                  stillRunning);
    return stillRunning;
}

int WorkerThreads::running() {
    std::lock_guard lock(registry().mutex);
    return static_cast<int>(registry().running.size());
}
