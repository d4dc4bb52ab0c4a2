/*
 * Recycles large pixel vectors through one process-wide pool behind a single mutex. A request
 * moves a fitting vector out of the pool or allocates a new one; a returned vector is moved in,
 * evicting the oldest ones to stay within the limits. Buffers made ahead of need enter by that
 * same return path, from a detached thread. The pool's byte total counts capacities, not sizes.
 */
#include "graphics/PixelBuffers.h"
#include "foundation/ThreadLocale.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace pixelbuffers {

namespace {

struct Pool {
    std::mutex mutex;
    std::deque<std::vector<std::uint32_t>> kept;  // oldest first
    std::size_t bytes = 0;
    std::vector<std::size_t> preparing;  // pixel counts of buffers being made
    std::condition_variable prepared;
};

// A request for 100,000 pixels accepts capacities from 100,000 to 150,000.
bool fits(std::size_t capacity, std::size_t count) { return capacity >= count && capacity <= count + count / 2; }

Pool& pool() {
    static auto* p = new Pool;  // never freed: images may be released by other threads during exit
    return *p;
}

std::size_t bytesOf(const std::vector<std::uint32_t>& v) { return v.capacity() * sizeof(std::uint32_t); }

}  // namespace

std::vector<std::uint32_t> take(std::size_t count, bool zeroed) {
    if (count * sizeof(std::uint32_t) >= kMinKeptBytes) {
        auto& p = pool();
        std::unique_lock lock(p.mutex);
        // The smallest kept buffer that holds the pixels without wasting more than half of itself.
        auto best = p.kept.end();
        for (;;) {
            best = p.kept.end();
            for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
                if (fits(it->capacity(), count) && (best == p.kept.end() || it->capacity() < best->capacity())) best = it;
            // Each wake searches again, as another take may have got the new buffer first; with
            // none left to wait for, a fresh one is allocated.
            if (best != p.kept.end() || std::none_of(p.preparing.begin(), p.preparing.end(), [count](std::size_t n) { return fits(n, count); }))
                break;
            p.prepared.wait(lock);
        }
        if (best != p.kept.end()) {
            std::vector<std::uint32_t> buffer = std::move(*best);
            p.kept.erase(best);
            p.bytes -= bytesOf(buffer);
            lock.unlock();
            // Only old elements need clearing: with size 80,000, capacity 120,000 and count
            // 100,000, this clears 80,000 and resize adds 20,000 zeros without reallocating.
            if (zeroed) std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(count, buffer.size())), 0u);
            buffer.resize(count);  // new elements are zero
            return buffer;
        }
    }
    return std::vector<std::uint32_t>(count);
}

void give(std::vector<std::uint32_t>&& buffer) {
    std::size_t size = bytesOf(buffer);
    if (size < kMinKeptBytes || size > kMaxKeptBytes) return;
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    // Ends at the latest with an empty pool, since size alone is within kMaxKeptBytes.
    while (!p.kept.empty() && (p.kept.size() >= kMaxKeptBuffers || p.bytes + size > kMaxKeptBytes)) {
        p.bytes -= bytesOf(p.kept.front());
        p.kept.pop_front();
    }
    p.bytes += size;
    p.kept.push_back(std::move(buffer));
}

void prepare(std::size_t count) {
    // The bounds of give: a buffer it would not keep is not worth a take's wait.
    if (count * sizeof(std::uint32_t) < kMinKeptBytes || count * sizeof(std::uint32_t) > kMaxKeptBytes) return;
    {
        std::lock_guard lock(pool().mutex);
        pool().preparing.push_back(count);
    }
    auto made = [count] {
        std::vector<std::uint32_t> buffer(count);
        // Kept before its count leaves preparing, so a take holding the lock finds one or the
        // other. give locks the mutex itself, so it is called unlocked.
        give(std::move(buffer));
        auto& p = pool();
        {
            std::lock_guard lock(p.mutex);
            p.preparing.erase(std::find(p.preparing.begin(), p.preparing.end(), count));
        }
        p.prepared.notify_all();
    };
    // Detached: the pool outlives every thread, and nothing waits for this one at exit. Without a thread,
    // here and now.
    try {
        std::thread([made] {
            keepCLocaleOnThisThread();
            made();
        }).detach();
    } catch (const std::system_error&) {
        made();
    }
}

void releaseAll() {
    std::deque<std::vector<std::uint32_t>> freed;
    {
        std::lock_guard lock(pool().mutex);
        // Swapped out so that the memory is freed after the lock is released.
        freed.swap(pool().kept);
        pool().bytes = 0;
    }
}

std::size_t keptBuffers() {
    std::lock_guard lock(pool().mutex);
    return pool().kept.size();
}

std::size_t keptBytes() {
    std::lock_guard lock(pool().mutex);
    return pool().bytes;
}

}  // namespace pixelbuffers
