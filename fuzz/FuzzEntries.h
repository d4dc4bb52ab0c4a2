#pragma once
// The entry points of every fuzz target in the one replay program of the ordinary build: each target's file is
// compiled with its LLVMFuzzerTestOneInput renamed zdFuzzEntry_<target>, and the build lists them here.
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

struct FuzzEntry {
    const char* target;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

std::span<const FuzzEntry> fuzzEntries();

}  // namespace fuzz
