#pragma once
// Large pixel buffers kept for reuse (not for application code). Memory the process has not used yet costs
// a page fault per 4 KiB on first touch, and the allocator gives buffers this large back to the system when
// they are freed: a fresh screen-sized bitmap cost many times the drawing in it. Bitmaps of contexts and
// images therefore come from here, and a few of those freed last are kept (within a bounded total).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixelbuffers {

// A buffer of `count` pixels, zero-filled when `zeroed` (otherwise its contents are unspecified).
std::vector<std::uint32_t> take(std::size_t count, bool zeroed);
// Keeps a large buffer for a later take, else frees it.
void give(std::vector<std::uint32_t>&& buffer);
// Makes a zero-filled buffer of `count` pixels on a thread of its own and keeps it, so that the memory is
// touched there rather than by the first picture that needs it (the first screen's bitmap). A take that
// finds no kept buffer waits for one being made that fits.
void prepare(std::size_t count);
// Frees every kept buffer (the system is short of memory).
void releaseAll();

// How much is kept at most.
inline constexpr std::size_t kMinKeptBytes = 256 * 1024;
inline constexpr std::size_t kMaxKeptBuffers = 6;
inline constexpr std::size_t kMaxKeptBytes = 48 * 1024 * 1024;
// Buffers kept now, and their total size in bytes (for tests).
std::size_t keptBuffers();
std::size_t keptBytes();

}  // namespace pixelbuffers
