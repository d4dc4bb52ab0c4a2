#pragma once
// Text rules of the device layer: hexadecimal numbers and the ASCII texts that the hardware card sends.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace HWHardware {

// The text read as a hexadecimal number: leading white space skipped, an optional 0x or 0X, then digits up
// to the first other character; 0 when no digit is read, 0xFFFFFFFF when the digits overflow.
std::uint32_t hexValue(std::string_view text);
// "0x" and the value in upper-case hexadecimal, at least two digits: 0xFF01, 0x05.
std::string stringWithHexValue(std::uint32_t value);
// The bytes as 7-bit ASCII; the empty text when any byte is not ASCII.
std::string stringWithHardwareData(const NSData& data);

}  // namespace HWHardware
