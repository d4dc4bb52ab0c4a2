#pragma once
// How far the process's memory rose while a step ran: for tests that what comes from outside expands into no
// more memory than its limit. In the sanitized build the heap's live allocations are counted at every allocation
// (what the address sanitizer keeps of freed blocks is not: it would count the pieces a transfer has already
// handed on); otherwise the process's peak resident memory is read from the system. One probe at a time.
#include <cstddef>

namespace zdtest {

class MemoryPeak {
public:
    // Starts counting from what the process holds now.
    MemoryPeak();
    ~MemoryPeak();
    MemoryPeak(const MemoryPeak&) = delete;
    MemoryPeak& operator=(const MemoryPeak&) = delete;

    // The most bytes held at once since the start, above what was held at the start.
    std::size_t growth() const;

private:
    std::size_t start_ = 0;
};

}  // namespace zdtest
