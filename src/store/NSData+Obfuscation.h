#pragma once
// The settings rows' scrambler: each byte XOR the key byte at the same position modulo the key's length,
// the key aligned with the first byte. It keeps the length and is its own inverse. It hides values from a
// casual look at the file; it is not encryption.
#include <string_view>

#include "foundation/Value.h"

// An empty key leaves the bytes as they are.
NSData obfuscate(const NSData& data, const NSData& key);
// The key's UTF-8 bytes as the key.
NSData obfuscate(const NSData& data, std::string_view key);
