#pragma once
// What one input of a fuzz target may take in memory and in processor time, as fuzz/limits.txt gives it: the
// table that scripts/run-fuzzers turns into libFuzzer's own limits, and against which the replay of the kept corpus
// checks each input.
#include <cstddef>
#include <optional>
#include <string>

namespace fuzz {

struct FuzzLimits {
    std::size_t maxLength = 0;     // the longest input the fuzzer makes
    std::size_t memoryBytes = 0;   // what any input may take
    std::size_t bytesPerByte = 0;  // and on top of that, for each byte of the input
    double fixedSeconds = 0;       // the processor time any input may take
    double longestSeconds = 0;     // what an input of maxLength may take, the fixed part included

    // The most memory an input of `size` bytes may take.
    std::size_t memoryFor(std::size_t size) const { return memoryBytes + bytesPerByte * size; }
    // The most processor time an input of `size` bytes may take: the fixed part, and a part per byte that brings
    // an input of maxLength to longestSeconds.
    double secondsFor(std::size_t size) const {
        const double share = maxLength ? static_cast<double>(size) / static_cast<double>(maxLength) : 1;
        return fixedSeconds + (longestSeconds - fixedSeconds) * share;
    }

    // The target's row of the table at `path`; nullopt and the reason when the file cannot be read or has
    // no well-formed row for the target.
    static std::optional<FuzzLimits> read(const std::string& path, const std::string& target, std::string* why);
};

// The processor time the process has used (all its threads: a target's server too).
double processorSeconds();
// SIGPROF once the process has used `seconds` more of processor time; 0 takes the alarm back.
void setProcessorAlarm(double seconds);

}  // namespace fuzz
