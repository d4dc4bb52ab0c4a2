#pragma once
// What this process's allocator holds, and the large allocations it is asked for: from the address sanitizer's
// allocator (its figures and its hooks) in the sanitized build, from glibc's figures otherwise (without the
// hooks: counting allocations is there only under the sanitizer).
#include <malloc.h>

#include <atomic>
#include <cstddef>

#if defined(ZD_ADDRESS_SANITIZER)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace zdtest {

// The bytes allocated and not yet freed, in the whole process.
inline std::size_t allocatedBytes() {
#if defined(ZD_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Counts the allocations of at least `least` bytes the process makes while it counts: a count of the values a
// reader builds, or of the mappings a growing buffer takes.
class AllocationCounter {
public:
    explicit AllocationCounter(std::size_t least = 0) {
        least_ = least;
#if defined(ZD_ADDRESS_SANITIZER)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&allocated, &freed) != 0;
        available_ = installed;
#endif
    }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    ~AllocationCounter() { counting_ = false; }

    // Whether this build can count them.
    bool available() const { return available_; }
    // The allocations `work` makes.
    template <class Work>
    std::size_t during(Work&& work) {
        count_ = 0;
        counting_ = true;
        work();
        counting_ = false;
        return count_;
    }
    // The allocations counted so far by the `during` that runs: where a call has got to when it waits.
    std::size_t counted() const { return count_; }

private:
    static void allocated(const volatile void*, std::size_t size) {
        if (counting_ && size >= least_) ++count_;
    }
    static void freed(const volatile void*) {}

    bool available_ = false;
    static inline std::atomic<bool> counting_{false};
    static inline std::atomic<std::size_t> least_{0};
    static inline std::atomic<std::size_t> count_{0};
};

}  // namespace zdtest
