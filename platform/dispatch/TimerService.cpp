/*
 * Keeps work sorted by deadline and hands out what is due through process(). On a real clock a
 * detached thread, started by the first schedule(), drives it; on a manual clock the advance
 * listener does, or schedule() itself when the deadline has already come. Work runs without the
 * data mutex, so it can schedule and cancel, but under the firing mutex, so hand-outs from
 * different threads do not overlap.
 */
#include "dispatch/TimerService.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/ThreadLocale.h"

namespace {
constexpr double kEpsilon = 1e-9;  // deadlines computed by repeated addition land a hair late
}

struct TimerService::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    // Recursive because work may call schedule() with a deadline already due on a manual clock,
    // which enters process() again on the same thread.
    std::recursive_mutex firing;  // keeps hand-outs in order across threads
    // The id in the key keeps equal deadlines apart and hands them out in the order they were
    // scheduled.
    std::map<std::pair<double, std::uint64_t>, std::function<void()>> pending;
    // Lets cancel() rebuild the key in pending from an id alone; both maps change together under
    // mutex.
    std::unordered_map<std::uint64_t, double> deadlines;
    std::uint64_t nextId = 1;
    bool workerStarted = false;

    void worker() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.empty() || Clock::current().isManual()) {
                cv.wait_for(lock, std::chrono::milliseconds(250));
            } else {
                double wait = pending.begin()->first.first - Clock::current().monotonicNow();
                // A deadline 2 s away is waited for in slices of at most 0.25 s, so a change of
                // clock is noticed without a notification.
                if (wait > 0) cv.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.25)));
            }
            if (Clock::current().isManual()) continue;
            lock.unlock();
            process();
            lock.lock();
        }
    }

    void process() {
        std::lock_guard order(firing);
        for (;;) {
            std::function<void()> fire;
            {
                std::lock_guard lock(mutex);
                if (pending.empty()) return;
                auto it = pending.begin();
                if (it->first.first > Clock::current().monotonicNow() + kEpsilon) return;
                // The entry leaves both maps before its work runs, so a cancel() from here on
                // finds nothing and does not stop it.
                fire = std::move(it->second);
                deadlines.erase(it->first.second);
                pending.erase(it);
            }
            fire();
        }
    }
};

TimerService& TimerService::shared() {
    static TimerService* s = [] {
        auto* svc = new TimerService;
        Clock::addAdvanceListener([svc] { svc->processDue(); });
        return svc;
    }();
    return *s;
}

TimerService::TimerService() : impl_(new Impl) {}

std::uint64_t TimerService::schedule(double deadline, std::function<void()> fire) {
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextId++;
        impl_->pending.emplace(std::make_pair(deadline, id), std::move(fire));
        impl_->deadlines[id] = deadline;
        if (!impl_->workerStarted) {
            impl_->workerStarted = true;
            // The detached thread keeps a plain pointer to the Impl and never returns, so the Impl
            // must not be freed while the process runs.
            std::thread([impl = impl_] {
                keepCLocaleOnThisThread();
                impl->worker();
            }).detach();
        }
    }
    impl_->cv.notify_all();
    // A manual clock does not move by itself: what is already due is handed out now.
    if (Clock::current().isManual() && deadline <= Clock::current().monotonicNow() + kEpsilon) processDue();
    // On a manual clock the work may have run before the caller gets this id.
    return id;
}

void TimerService::cancel(std::uint64_t id) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->deadlines.find(id);
    if (it == impl_->deadlines.end()) return;
    impl_->pending.erase(std::make_pair(it->second, id));
    impl_->deadlines.erase(it);
}

void TimerService::processDue() { impl_->process(); }
