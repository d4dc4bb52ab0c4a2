#pragma once
// CBUUID: a Bluetooth UUID in its 16-bit, 32-bit or 128-bit form. Short forms stand for the Bluetooth base
// UUID 0000XXXX-0000-1000-8000-00805F9B34FB; equality compares the full 128-bit values, so a short form
// equals its full form. The text form keeps the form the UUID was made with.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CBUUID {
public:
    // "180F", "0x180F", "0000180F", "0000180F-0000-1000-8000-00805F9B34FB" (any case); nullopt for anything else.
    static std::optional<CBUUID> fromString(std::string_view text);
    // Like fromString, for texts known to be valid; an invalid text gives the all-zero 128-bit UUID.
    static CBUUID UUIDWithString(std::string_view text);
    static CBUUID UUIDWith16Bit(std::uint16_t value);

    CBUUID() = default;
    // Upper-case: four digits for a 16-bit UUID, eight for a 32-bit one, the hyphenated 36 characters otherwise.
    std::string UUIDString() const;
    // The full 128-bit value.
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    // 2, 4 or 16: the form it was made with.
    int length() const { return length_; }

    bool operator==(const CBUUID& o) const { return bytes_ == o.bytes_; }
    bool operator!=(const CBUUID& o) const { return !(*this == o); }
    bool operator<(const CBUUID& o) const { return bytes_ < o.bytes_; }

private:
    std::array<std::uint8_t, 16> bytes_{};
    int length_ = 16;
};
