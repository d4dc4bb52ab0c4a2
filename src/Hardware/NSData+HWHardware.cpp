#include "Hardware/NSData+HWHardware.h"

#include <algorithm>
#include <cstring>

#include "util/String+Extensions.h"

namespace HWHardware {

namespace {
std::uint32_t littleEndian(const NSData& data, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return v;
}
}  // namespace

std::string hexString(const NSData& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 3);
    for (auto b : data) {
        out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

NSData dataWithHexString(std::string_view text) {
    NSData out;
    out.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (std::size_t j = i; j < i + 2 && j < text.size(); ++j) {
            int d = hexDigit(text[j]);
            if (d < 0) break;
            value = value * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

NSData trimmedData(const NSData& data) {
    std::size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) --end;
    return NSData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end));
}

std::int8_t int8Value(const NSData& data) { return data.empty() ? 0 : static_cast<std::int8_t>(data[0]); }

std::int16_t int16Value(const NSData& data) {
    return data.size() < 2 ? 0 : static_cast<std::int16_t>(littleEndian(data, 2));
}

std::int32_t integerValue(const NSData& data) {
    if (data.size() >= 4) return static_cast<std::int32_t>(littleEndian(data, 4));
    if (data.size() >= 2) return int16Value(data);
    if (data.size() == 1) return int8Value(data);
    return 0;
}

float floatValue(const NSData& data) {
    if (data.size() < 4) return 0.0f;
    std::uint32_t bits = littleEndian(data, 4);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

NSData dataWithUInt32(std::uint32_t value) {
    return NSData{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

NSData dataWithUInt16(std::uint16_t value) {
    return NSData{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

void nulifyBytesInRange(NSData& data, std::size_t location, std::size_t length) {
    if (location >= data.size()) return;
    std::size_t end = length > data.size() - location ? data.size() : location + length;
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(location), data.begin() + static_cast<std::ptrdiff_t>(end),
              std::uint8_t{0});
}

}  // namespace HWHardware
