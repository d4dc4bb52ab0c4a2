// The kept corpora replayed in the ordinary build, without libFuzzer: `zd_fuzz_replay TARGET PATH...` runs every
// file of the given folders (or the given files) through TARGET's entry point, in name order, and checks that
// none takes more memory than fuzz/limits.txt gives an input of its size, the limits at which libFuzzer stops
// too (scripts/run-fuzzers). Each input's peak memory and processor time are printed.
#include <time.h>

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

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int usage() {
    std::fprintf(stderr, "usage: zd_fuzz_replay TARGET FOLDER-OR-FILE...\ntargets:");
    for (const auto& entry : fuzz::fuzzEntries()) std::fprintf(stderr, " %s", entry.target);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const auto entries = fuzz::fuzzEntries();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const fuzz::FuzzEntry& e) { return std::strcmp(e.target, argv[1]) == 0; });
    if (entry == entries.end()) return usage();
    std::string why;
    const auto limits = fuzz::FuzzLimits::read(ZD_FUZZ_LIMITS_FILE, entry->target, &why);
    if (!limits) {
        std::fprintf(stderr, "replay: %s\n", why.c_str());
        return 2;
    }

    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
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

    std::size_t tooCostly = 0;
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
        const double start = processorSeconds();
        {
            zdtest::MemoryPeak probe;
            entry->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            peak = probe.growth();
        }
        const double seconds = processorSeconds() - start;
        const std::size_t allowed = limits->memoryFor(bytes.size());
        std::fprintf(stderr, "  peak %zu KiB, %.3f s of processor time\n", peak >> 10, seconds);
        if (peak > allowed) {
            ++tooCostly;
            std::fprintf(stderr, "replay: %s took %zu KiB at its peak; an input of %zu bytes may take %zu KiB (%s)\n",
                         path.filename().c_str(), peak >> 10, bytes.size(), allowed >> 10, ZD_FUZZ_LIMITS_FILE);
        }
    }
    std::printf("replayed %zu inputs of %s, %zu past their memory limit\n", inputs.size(), entry->target, tooCostly);
    return tooCostly ? 1 : 0;
}
