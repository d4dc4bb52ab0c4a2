/*
 * Makes and parses 16-byte identifiers: the constructor fills the bytes from the kernel, or from
 * std::random_device when that fails, then stamps the version and variant bits. Text goes out in
 * upper case and comes back in either case.
 */
#include "foundation/NSUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace {
// The kernel's random bytes; false when it gives none.
bool randomBytes(std::uint8_t* out, std::size_t size) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

NSUUID::NSUUID() {
    if (!randomBytes(bytes_.data(), bytes_.size())) {
        std::random_device rd;
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(rd());
    }
    // The high four bits become 4 (0xAB turns into 0x4B); in byte 8 the top two bits become 10
    // (0xFF turns into 0xBF).
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::string NSUUID::UUIDString() const {
    // 32 digits, 4 hyphens and the closing null.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes_[0],
                  bytes_[1], bytes_[2], bytes_[3], bytes_[4], bytes_[5], bytes_[6], bytes_[7], bytes_[8], bytes_[9],
                  bytes_[10], bytes_[11], bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
    return buf;
}

std::optional<NSUUID> NSUUID::fromString(std::string_view t) {
    if (t.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t bi = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < t.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group between hyphens has an even number of digits, so i + 1 stays within the 36
        // characters.
        int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0 || bi >= 16) return std::nullopt;
        b[bi++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (bi != 16) return std::nullopt;
    return NSUUID(b);
}
