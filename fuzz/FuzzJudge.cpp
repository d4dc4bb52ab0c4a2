// The entry point of a libFuzzer program (make fuzz): each input goes through the target's own entry (its
// LLVMFuzzerTestOneInput, compiled as zdFuzzEntry_<target>) and is judged by the processor time it takes against
// what fuzz/limits.txt gives an input of its length, as the replay of the kept corpus judges it. libFuzzer's own
// -timeout is one wall-clock figure for every length, which lets a short input take what only the longest may;
// here an input past its own time is stopped there, or failed when it ends, as a crash: libFuzzer keeps it as a
// finding (crash-*), with the line that says why.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzLimits.h"

#if !defined(ZD_FUZZ_TARGET) || !defined(ZD_FUZZ_ENTRY) || !defined(ZD_FUZZ_LIMITS_FILE)
#error "ZD_FUZZ_TARGET, ZD_FUZZ_ENTRY and ZD_FUZZ_LIMITS_FILE name the target, its entry and fuzz/limits.txt"
#endif

extern "C" int ZD_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size);

namespace {

fuzz::FuzzLimits limits;
// What the alarm writes: made before the input runs, since the handler may only write and end.
char alarmText[512];
std::size_t alarmLength = 0;

void onProcessorTimeUp(int) {
    ssize_t written = write(STDERR_FILENO, alarmText, alarmLength);
    (void)written;
    std::abort();
}

bool prepare() {
    std::string why;
    const auto row = fuzz::FuzzLimits::read(ZD_FUZZ_LIMITS_FILE, ZD_FUZZ_TARGET, &why);
    if (!row) {
        std::fprintf(stderr, "fuzz: %s\n", why.c_str());
        std::exit(2);
    }
    limits = *row;
    // What a target prepares once (a sandbox, fonts, a server) is in place before any input is judged.
    static const std::uint8_t kNothing = 0;
    ZD_FUZZ_ENTRY(&kNothing, 0);
    struct sigaction action {};
    action.sa_handler = onProcessorTimeUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = prepare();
    (void)prepared;
    const double allowed = limits.secondsFor(size);
    const int length = std::snprintf(alarmText, sizeof alarmText,
                                     "fuzz: an input of %zu bytes was stopped at %.3f s of processor time, what %s "
                                     "gives one of its length\n",
                                     size, allowed, ZD_FUZZ_LIMITS_FILE);
    alarmLength = length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), sizeof alarmText - 1) : 0;
    const double start = fuzz::processorSeconds();
    fuzz::setProcessorAlarm(allowed);
    ZD_FUZZ_ENTRY(data, size);
    fuzz::setProcessorAlarm(0);
    const double took = fuzz::processorSeconds() - start;
    if (took > allowed) {
        std::fprintf(stderr, "fuzz: an input of %zu bytes took %.3f s of processor time; %s gives one of its length %.3f s\n",
                     size, took, ZD_FUZZ_LIMITS_FILE, allowed);
        std::abort();
    }
    return 0;
}
