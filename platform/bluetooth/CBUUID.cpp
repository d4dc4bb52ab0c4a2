/*
 * Converts UUID text to 16 bytes, most significant first, and back. A short form is laid over the
 * first four bytes of the base value, so the array holds the full 128-bit value in every form, and
 * length_ decides only how UUIDString prints it.
 */
#include "bluetooth/CBUUID.h"

#include <cstdio>

namespace {

constexpr std::array<std::uint8_t, 16> kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an even number of hexadecimal digits into out; false when any is not one.
bool readHex(std::string_view digits, std::uint8_t* out) {
    // Refusing odd lengths keeps digits[i + 1] in range. The caller provides size / 2 bytes, which
    // may be partly written when false is returned.
    if (digits.size() % 2) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

std::optional<CBUUID> CBUUID::fromString(std::string_view text) {
    CBUUID u;
    // Short forms may carry a hexadecimal prefix ("0xFF01").
    if ((text.size() == 6 || text.size() == 10) && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() == 4 || text.size() == 8) {
        u.bytes_ = kBase;
        std::uint8_t shortBytes[4] = {0, 0, 0, 0};
        // Four digits fill the last two of the four bytes: "180F" gives 00 00 18 0F, the same
        // bytes as "0000180F".
        if (!readHex(text, shortBytes + (text.size() == 4 ? 2 : 0))) return std::nullopt;
        for (int i = 0; i < 4; ++i) u.bytes_[i] = shortBytes[i];
        u.length_ = text.size() == 4 ? 2 : 4;
        return u;
    }
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        // Rejects both a missing hyphen and a misplaced one, so exactly 32 characters reach
        // readHex and fill the 16 bytes.
        if (hyphenSlot != (text[i] == '-')) return std::nullopt;
        if (!hyphenSlot) digits += text[i];
    }
    if (!readHex(digits, u.bytes_.data())) return std::nullopt;
    u.length_ = 16;
    return u;
}

CBUUID CBUUID::UUIDWithString(std::string_view text) { return fromString(text).value_or(CBUUID()); }

CBUUID CBUUID::UUIDWith16Bit(std::uint16_t value) {
    CBUUID u;
    u.bytes_ = kBase;
    // High byte first: 0x180F stores 0x18 here and 0x0F in the next byte.
    u.bytes_[2] = static_cast<std::uint8_t>(value >> 8);
    u.bytes_[3] = static_cast<std::uint8_t>(value & 0xFF);
    u.length_ = 2;
    return u;
}

std::string CBUUID::UUIDString() const {
    std::string out;
    char buf[3];
    auto put = [&](std::size_t i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes_[i]);
        out += buf;
    };
    if (length_ == 2) {
        put(2);
        put(3);
        return out;
    }
    if (length_ == 4) {
        for (std::size_t i = 0; i < 4; ++i) put(i);
        return out;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        put(i);
    }
    return out;
}
