#include "foundation/NSUUID.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <random>

namespace {
// OpenSSL tears itself down in an exit handler by default, while queue threads may still be drawing random
// bytes or finishing a TLS exchange: they then read freed state. Initialising it first without that handler
// leaves it standing until the process is gone. Every program links this file (atomic writes name their
// temporary files with it).
[[maybe_unused]] const bool kOpenSSLKeptForExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace

NSUUID::NSUUID() {
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
        std::random_device rd;
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(rd());
    }
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::string NSUUID::UUIDString() const {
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
        int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0 || bi >= 16) return std::nullopt;
        b[bi++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (bi != 16) return std::nullopt;
    return NSUUID(b);
}
