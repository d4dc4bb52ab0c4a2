// The kept corpora replayed in the ordinary build, without libFuzzer: `zd_fuzz_replay [--limits TABLE] TARGET
// PATH...` runs every file of the given folders (or the given files) through TARGET's entry point, in name order,
// and checks that none takes more memory or more processor time than fuzz/limits.txt (or TABLE) gives an input of
// its size, the limits at which the fuzz programs stop an input too (FuzzJudge.cpp, scripts/run-fuzzers). Each
// input's peak memory and processor time are printed. An input still running when its time is up is stopped there,
// as a fuzz program stops it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "FuzzLimits.h"
#include "testing/MemoryPeak.h"

#ifndef ZD_FUZZ_LIMITS_FILE
#error "ZD_FUZZ_LIMITS_FILE must name fuzz/limits.txt"
#endif

namespace {

// What the alarm writes when an input's processor time is up: made before the input runs, since the handler may
// only write and end.
char alarmText[1024];
std::size_t alarmLength = 0;

void onProcessorTimeUp(int) {
    ssize_t written = write(STDERR_FILENO, alarmText, alarmLength);
    (void)written;
    _exit(1);
}

int usage() {
    std::fprintf(stderr, "usage: zd_fuzz_replay [--limits TABLE] TARGET FOLDER-OR-FILE...\ntargets:");
    for (const auto& entry : fuzz::fuzzEntries()) std::fprintf(stderr, " %s", entry.target);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    std::string table = ZD_FUZZ_LIMITS_FILE;
    if (argc > 2 && std::strcmp(argv[1], "--limits") == 0) {
        table = argv[2];
        first = 3;
    }
    if (argc < first + 2) return usage();
    const auto entries = fuzz::fuzzEntries();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const fuzz::FuzzEntry& e) { return std::strcmp(e.target, argv[first]) == 0; });
    if (entry == entries.end()) return usage();
    std::string why;
    const auto limits = fuzz::FuzzLimits::read(table, entry->target, &why);
    if (!limits) {
        std::fprintf(stderr, "replay: %s\n", why.c_str());
        return 2;
    }

    std::vector<std::filesystem::path> inputs;
    for (int i = first + 1; i < argc; ++i) {
        std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            for (const auto& file : std::filesystem::directory_iterator(path))
                if (file.is_regular_file()) inputs.push_back(file.path());
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }

    // libFuzzer runs the empty input first: what a target prepares once (a sandbox, a store, a server) is then
    // in place before the inputs are measured.
    static const std::uint8_t kNothing = 0;
    entry->run(&kNothing, 0);

    struct sigaction action {};
    action.sa_handler = onProcessorTimeUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);

    std::size_t tooCostly = 0, tooSlow = 0;
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        // A crash names the input that caused it.
        std::fprintf(stderr, "replay: %s, %zu bytes\n", path.filename().c_str(), bytes.size());
        std::size_t peak = 0;
        const double allowedSeconds = limits->secondsFor(bytes.size());
        const int length = std::snprintf(alarmText, sizeof alarmText,
                                         "replay: %s was stopped past %.3f s of processor time, what an input of %zu "
                                         "bytes may take (%s)\n",
                                         path.filename().c_str(), allowedSeconds, bytes.size(), table.c_str());
        alarmLength = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), sizeof alarmText - 1);
        // The alarm stands a little past the limit: an input that ends in time is judged below, by its own
        // figure.
        const double start = fuzz::processorSeconds();
        fuzz::setProcessorAlarm(1.5 * allowedSeconds + 1);
        {
            zdtest::MemoryPeak probe;
            entry->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            peak = probe.growth();
        }
        const double seconds = fuzz::processorSeconds() - start;
        fuzz::setProcessorAlarm(0);
        const std::size_t allowed = limits->memoryFor(bytes.size());
        std::fprintf(stderr, "  peak %zu KiB, %.3f s of processor time\n", peak >> 10, seconds);
        if (peak > allowed) {
            ++tooCostly;
            std::fprintf(stderr, "replay: %s took %zu KiB at its peak; an input of %zu bytes may take %zu KiB (%s)\n",
                         path.filename().c_str(), peak >> 10, bytes.size(), allowed >> 10, table.c_str());
        }
        if (seconds > allowedSeconds) {
            ++tooSlow;
            std::fprintf(stderr, "replay: %s took %.3f s of processor time; an input of %zu bytes may take %.3f s (%s)\n",
                         path.filename().c_str(), seconds, bytes.size(), allowedSeconds, table.c_str());
        }
    }
    std::printf("replayed %zu inputs of %s, %zu past their memory limit, %zu past their time limit\n", inputs.size(),
                entry->target, tooCostly, tooSlow);
    return tooCostly || tooSlow ? 1 : 0;
}
