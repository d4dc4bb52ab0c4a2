#pragma once
// Bytes held for one connection while no worker has it: what has come of its request, or what is left of a
// reply its client takes slowly. They stay in memory while the budget that every connection draws on
// allows, and past it go to an unnamed temporary file, so that many slow clients cost disk rather than
// memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace backend {

class Spool {
public:
    // The memory that all spools may hold at once, and the folder of their temporary files.
    class Budget {
    public:
        Budget(std::size_t bytes, std::string folder) : limit_(bytes), folder_(std::move(folder)) {}
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;
        std::size_t used() const { return used_.load(std::memory_order_relaxed); }

    private:
        friend class Spool;
        // Takes up to `wanted` bytes of what is left; answers how many it took.
        std::size_t take(std::size_t wanted);
        void give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

        const std::size_t limit_;
        const std::string folder_;
        std::atomic<std::size_t> used_{0};
    };

    explicit Spool(Budget& budget) : budget_(budget) {}
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    std::uint64_t size() const { return (memory_.size() - memoryStart_) + (fileEnd_ - fileStart_); }
    bool empty() const { return size() == 0; }
    // Adds bytes at the end; false when they could not be kept (no temporary file could take them).
    bool append(std::string_view bytes);
    // Copies up to `length` bytes from `offset` on; answers how many it copied.
    std::size_t copy(std::uint64_t offset, char* out, std::size_t length) const;
    // Forgets the first `length` bytes.
    void drop(std::uint64_t length);

private:
    bool appendToFile(std::string_view bytes);
    void releaseMemory();

    Budget& budget_;
    std::string memory_;           // the first bytes held, from memoryStart_ on
    std::size_t memoryStart_ = 0;  // what memory_ holds is counted in the budget, dropped bytes included
    int file_ = -1;                // then the bytes from fileStart_ to fileEnd_ of the file
    std::uint64_t fileStart_ = 0;
    std::uint64_t fileEnd_ = 0;
};

}  // namespace backend
