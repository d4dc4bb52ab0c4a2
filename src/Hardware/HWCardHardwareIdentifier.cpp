/*
 * Turns the text of a card's name into its partner, bunch and card numbers, or into nothing when
 * the check digits disagree. The text is decoded to code points first, so that lengths, positions
 * and reversal count characters and not UTF-8 bytes, and the resulting fields are encoded back.
 * cardHardwareIdentifierWithString cleans and splits the text and has checksumOfNumber confirm
 * both the length and the digits before the fixed positions are read.
 */
#include "Hardware/HWCardHardwareIdentifier.h"

#include <fmt/core.h>

#include <algorithm>

#include "foundation/Log.h"

namespace {

// Characters are Unicode code points: the identifier comes from a device name, which may hold any text.
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xD0 is 110 10000 in binary, so one follows.
        // A stray continuation byte gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // Malformed input advances by one byte and leaves a replacement character, so decoding
        // picks up again at the next valid lead byte.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // Shifting the mask drops the length bits of the lead byte. For D0 90 it keeps 0x10, and
        // the loop makes (0x10 << 6) | 0x10 = 0x410.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool isWhiteSpaceOrNewline(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

int digitValue(char32_t c) { return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : 0; }

}  // namespace

// The first sum covers ten digits, the second eleven, including the first check digit as read. For
// "123456789047" the sums are 257 and 282, the remainders modulo 11 are 4 and 7, and the result is
// "47". A remainder of 10 becomes 0 so that each check digit stays one character.
std::optional<std::string> HWCardHardwareIdentifier::checksumOfNumber(std::string_view number) {
    auto n = decode(number);
    if (n.size() != 12) return std::nullopt;
    static constexpr int w1[10] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int w2[11] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    int c1 = 0, c2 = 0;
    for (int i = 0; i < 10; ++i) c1 += w1[i] * digitValue(n[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 11; ++i) c2 += w2[i] * digitValue(n[static_cast<std::size_t>(i)]);
    c1 %= 11;
    c2 %= 11;
    if (c1 == 10) c1 = 0;
    if (c2 == 10) c2 = 0;
    return fmt::format("{}{}", c1, c2);
}

std::string HWCardHardwareIdentifier::reverseString(std::string_view text) {
    auto t = decode(text);
    std::reverse(t.begin(), t.end());
    return encode(t);
}

std::optional<HWCardHardwareIdentifier> HWCardHardwareIdentifier::cardHardwareIdentifierWithString(
    std::string_view text) {
    auto t = decode(text);
    std::size_t b = 0, e = t.size();
    while (b < e && isWhiteSpaceOrNewline(t[b])) ++b;
    while (e > b && isWhiteSpaceOrNewline(t[e - 1])) --e;
    std::u32string cleaned;
    for (std::size_t i = b; i < e; ++i)
        if (t[i] != U'-') cleaned += t[i];
    // Guarantees that number has at least the two characters taken as check digits below;
    // otherwise size() - 2 would wrap around. The full length is enforced by checksumOfNumber,
    // which accepts 12 characters.
    if (cleaned.size() < 4) return std::nullopt;

    std::u32string partner = cleaned.substr(0, 2);
    std::u32string number = cleaned.substr(2);
    std::string read = encode(number.substr(number.size() - 2));
    auto expected = checksumOfNumber(encode(number));
    if (!expected || *expected != read) {
        NSLog("checksum failed for number '{}', read {}, expected {}", text, read, expected.value_or("(null)"));
        return std::nullopt;
    }
    // The number is known to have 12 characters from here on, so these positions exist.
    // "AB-1234-567890-47" gives partner "AB", bunch "123" stored as "321", and a count of 4 that
    // cuts "567890" down to card number "90".
    std::u32string bunch = number.substr(0, 3);
    int count = digitValue(number[3]);
    std::u32string digits = number.substr(4, 6);
    // A count above six names more characters than the card digits hold: no card digits are left, and the
    // identifier (with its partner code) still stands.
    digits.erase(0, std::min<std::size_t>(static_cast<std::size_t>(count), digits.size()));

    HWCardHardwareIdentifier identifier;
    identifier.setCardNumber(encode(digits));
    identifier.setPartner(encode(partner));
    identifier.setBunchNumber(reverseString(encode(bunch)));
    return identifier;
}

std::string HWCardHardwareIdentifier::description() const {
    return fmt::format("<partner: {}, bunch: {}, card: {}>", partner_, bunchNumber_, cardNumber_);
}
