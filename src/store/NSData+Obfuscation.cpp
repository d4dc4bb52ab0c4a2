/*
 * Both overloads share one template that XORs a copy of the data, leaving the caller's buffer
 * unchanged.
 */
#include "store/NSData+Obfuscation.h"

namespace {

template <class Key>
NSData scramble(const NSData& data, const Key& key) {
    NSData out(data);
    // key[0] in the loop would read past an empty key.
    if (key.empty()) return out;
    std::size_t j = 0;
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(byte ^ static_cast<std::uint8_t>(key[j]));
        if (++j == key.size()) j = 0;
    }
    return out;
}

}  // namespace

NSData obfuscate(const NSData& data, const NSData& key) { return scramble(data, key); }

NSData obfuscate(const NSData& data, std::string_view key) { return scramble(data, key); }
