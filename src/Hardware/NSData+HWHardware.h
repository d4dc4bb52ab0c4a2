#pragma once
// Byte rules of the device layer; little-endian means the least significant byte first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace HWHardware {

// For each byte a space and two lower-case digits (" 0a ff"); empty for no bytes.
std::string hexString(const NSData& data);
// One byte per pair of characters, each pair read as base 16 as far as its characters are digits; an odd
// last character is read alone.
NSData dataWithHexString(std::string_view text);
// Without trailing zero bytes.
NSData trimmedData(const NSData& data);
// The first byte, signed; 0 without bytes.
std::int8_t int8Value(const NSData& data);
// The first two bytes, signed; 0 with fewer than two.
std::int16_t int16Value(const NSData& data);
// 4 or more bytes: the first four as a 32-bit integer; 2 or 3: the first two as a signed 16-bit number;
// 1: that byte as a signed 8-bit number; none: 0.
std::int32_t integerValue(const NSData& data);
// The first four bytes as an IEEE-754 single; 0 with fewer than four.
float floatValue(const NSData& data);
NSData dataWithUInt32(std::uint32_t value);
NSData dataWithUInt16(std::uint16_t value);
// Sets the bytes of the range to zero; the part of the range outside the buffer is ignored.
void nulifyBytesInRange(NSData& data, std::size_t location, std::size_t length);

}  // namespace HWHardware
