#pragma once
// NSUUID: a random (version 4) identifier; UUIDString is upper-case with hyphens.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NSUUID {
public:
    NSUUID();  // a new random identifier
    static std::optional<NSUUID> fromString(std::string_view text);
    std::string UUIDString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const NSUUID&) const = default;

private:
    explicit NSUUID(std::array<std::uint8_t, 16> b) : bytes_(b) {}
    std::array<std::uint8_t, 16> bytes_{};
};
