#include "testing/MemoryPeak.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(ZD_ADDRESS_SANITIZER)
// The sanitizer runtime's own interface (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace zdtest {

namespace {

#if defined(ZD_ADDRESS_SANITIZER)
std::atomic<bool> counting{false};
std::atomic<std::size_t> highest{0};

void afterAllocation(const volatile void*, std::size_t) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const std::size_t now = __sanitizer_get_current_allocated_bytes();
    std::size_t seen = highest.load(std::memory_order_relaxed);
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void beforeFree(const volatile void*) {}

// The hooks cannot be taken out again: they are put in once and count only while a probe runs. Without them
// every growth would read as none, so a probe that cannot have them stops the program.
void installHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(afterAllocation, beforeFree) != 0;
    if (!installed) {
        std::fprintf(stderr, "MemoryPeak: the sanitizer has no room for the allocation hooks\n");
        std::abort();
    }
}
#else
// A value in KiB of /proc/self/status ("VmHWM:"), in bytes; 0 when unknown.
std::size_t statusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size())) * 1024;
    return 0;
}
#endif

}  // namespace

MemoryPeak::MemoryPeak() {
#if defined(ZD_ADDRESS_SANITIZER)
    installHooks();
    start_ = __sanitizer_get_current_allocated_bytes();
    highest = start_;
    counting = true;
#else
    // "5" sets the peak back to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = statusBytes("VmRSS:");
#endif
}

MemoryPeak::~MemoryPeak() {
#if defined(ZD_ADDRESS_SANITIZER)
    counting = false;
#endif
}

std::size_t MemoryPeak::growth() const {
#if defined(ZD_ADDRESS_SANITIZER)
    const std::size_t peak = highest.load();
#else
    const std::size_t peak = statusBytes("VmHWM:");
#endif
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace zdtest
