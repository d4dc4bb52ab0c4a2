#include "Hardware/NSString+HWHardware.h"

#include <fmt/core.h>

#include "util/String+Extensions.h"

namespace HWHardware {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::uint32_t hexValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays saturated for the rest of the digits
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

std::string stringWithHexValue(std::uint32_t value) { return fmt::format("0x{:02X}", value); }

std::string stringWithHardwareData(const NSData& data) {
    std::string out;
    out.reserve(data.size());
    for (auto b : data) {
        if (b > 0x7F) return {};
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace HWHardware
