#pragma once
// Bytes held for one connection while no worker has it: what has come of its request, or what is left of a
// reply its client takes slowly. They stay in memory while the budget that every connection draws on
// allows, and past it go to an unnamed temporary file, within a disk budget of their own, so that many slow
// clients cost disk rather than memory and never the room the data store needs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

namespace backend {

class Spool {
public:
    // What all spools may hold at once in memory and in their temporary files, and the folder of those files.
    // The request bodies workers are working on have as much memory again, counted apart (reserve), so that
    // bytes still on their way never keep a whole body from being worked on.
    class Budget {
    public:
        static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

        Budget(std::size_t memory, std::string folder, std::uint64_t disk = kNoLimit)
            : limit_(memory), folder_(std::move(folder)), diskLimit_(disk) {}
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;

        void limitDisk(std::uint64_t bytes) { diskLimit_.store(bytes, std::memory_order_relaxed); }
        // The free space of the folder's disk that the spool leaves to others (the data store), whatever its
        // budget: the disk may fill up after the budget was set. Taking disk fails when the free space, as
        // last seen (at most a second ago) less what the spool took since, would fall below it.
        void keepFree(std::uint64_t bytes) { keepFree_.store(bytes, std::memory_order_relaxed); }
        // The budget of bodies at work.
        std::size_t workLimit() const { return limit_; }
        std::size_t used() const { return used_.load(std::memory_order_relaxed); }

        // Memory for a request body a worker takes up, from the budget of bodies at work: granted when it fits
        // in what is left of that, or `anyway`.
        bool reserve(std::size_t bytes, bool anyway);
        void unreserve(std::size_t bytes) { working_.fetch_sub(bytes, std::memory_order_relaxed); }

    private:
        friend class Spool;
        // Takes up to `wanted` bytes of what is left; answers how many it took.
        std::size_t take(std::size_t wanted);
        // Counts bytes that must be in memory whatever is left (request heads).
        void force(std::size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
        void give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
        // Disk: all of `bytes` or nothing.
        bool takeDisk(std::uint64_t bytes);
        // Whether the disk's free space stays above keepFree_ once `bytes` more (taken already) are written.
        bool leavesFree(std::uint64_t bytes);
        // All of `bytes` within `limit`, or nothing.
        template <typename Count>
        static bool takeAll(std::atomic<Count>& used, Count limit, Count bytes);
        void giveDisk(std::uint64_t bytes) { diskUsed_.fetch_sub(bytes, std::memory_order_relaxed); }

        const std::size_t limit_;
        const std::string folder_;
        std::atomic<std::uint64_t> diskLimit_;
        std::atomic<std::size_t> used_{0};
        std::atomic<std::size_t> working_{0};
        std::atomic<std::uint64_t> diskUsed_{0};
        std::atomic<std::uint64_t> keepFree_{0};
        std::mutex diskSeen_;  // guards what follows
        std::chrono::steady_clock::time_point seenAt_;
        std::uint64_t seenFree_ = 0;    // the free space then ...
        std::uint64_t seenUsed_ = 0;    // ... and what the spool had taken then
        bool seen_ = false;
    };

    // alwaysInMemory: what it holds in memory whatever is left of the budget, as long as it holds no more
    // there (a small request, held as its head is).
    explicit Spool(Budget& budget, std::size_t alwaysInMemory = 0) : budget_(budget), alwaysInMemory_(alwaysInMemory) {}
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // The offset after the last byte: bytes released (release) keep their offsets.
    std::uint64_t size() const { return released_ + inMemory_ + (fileEnd_ - fileStart_); }
    bool empty() const { return size() == 0; }
    // Adds bytes at the end; false when they could not be kept (memory and disk budgets spent, and more than
    // it holds in memory whatever the budget; or the temporary file failed).
    bool append(std::string_view bytes);
    // Adds bytes that must not wait on the disk (a request head): kept in memory past the budget. False only
    // when bytes already on disk could not be read back.
    bool appendInMemory(std::string_view bytes);
    // Copies up to `length` bytes from `offset` on; answers how many it copied (none of released bytes).
    std::size_t copy(std::uint64_t offset, char* out, std::size_t length) const;
    // Forgets the first `length` bytes: the next byte's offset becomes 0.
    void drop(std::uint64_t length);
    // The bytes before `offset` will not be read again: their room goes back to the budgets as they are
    // released, and their offsets stay.
    void release(std::uint64_t offset);

private:
    void appendToMemory(std::string_view bytes);
    bool appendToFile(std::string_view bytes);
    bool fileHeld() const { return fileEnd_ > fileStart_; }
    // Forgets the first `length` bytes held.
    void dropHeld(std::uint64_t length);
    void closeFile();

    Budget& budget_;
    const std::size_t alwaysInMemory_;
    std::uint64_t released_ = 0;      // bytes before the first one held
    std::deque<std::string> blocks_;  // then the bytes held in memory, counted in the budget block by block
    std::size_t frontDropped_ = 0;    // of the first block, bytes forgotten already
    std::size_t inMemory_ = 0;        // bytes of the blocks not forgotten
    int file_ = -1;                   // then the bytes from fileStart_ to fileEnd_ of the file
    std::uint64_t fileStart_ = 0;
    std::uint64_t fileEnd_ = 0;
    std::uint64_t fileFreed_ = 0;  // the file's room up to here is given back (a hole)
};

}  // namespace backend
