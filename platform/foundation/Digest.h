/*
 * Declares one-shot digests of a byte view, returned as a new byte vector or as hex text with two
 * characters per byte.
 */
#pragma once
// Message digests: raw bytes and lower-case hex.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Digest {
std::vector<std::uint8_t> sha1(std::string_view bytes);
std::vector<std::uint8_t> md5(std::string_view bytes);
std::vector<std::uint8_t> sha256(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);
std::string md5Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
// An empty vector gives an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes);
}  // namespace Digest
