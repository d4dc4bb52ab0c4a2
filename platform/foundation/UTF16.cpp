/*
 * Converts between UTF-8 bytes and UTF-16 units and reads single code points from UTF-16 text in
 * either direction. Both conversions go one code point at a time and never fail: malformed bytes
 * and unpaired surrogates become U+FFFD.
 */
#include "foundation/UTF16.h"

namespace UTF16 {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point from UTF-8 at i, advancing i; malformed sequences give U+FFFD and advance by one.
char32_t decodeUTF8(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this many bytes; a smaller result is an overlong form and
    // is refused. C0 80 decodes to 0, below 0x80, so each of its two bytes ends up as its own
    // U+FFFD.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The last continuation byte would sit at i + extra, so a sequence cut off by the end of the
    // text stops here before any read past it.
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return c;
}
}  // namespace

void appendUTF8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC takes this branch and gives E2 82 AC: the top 4 bits, then two groups of 6.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string fromUTF8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since no byte yields more than one unit: four bytes make two units and
    // a malformed byte makes one.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = decodeUTF8(utf8, i);
        if (c >= 0x10000) {
            // For U+1F600 the remainder is 0xF600; its upper bits, 0x3D, give D83D and its low
            // ten, 0x200, give DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string toUTF8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        std::size_t n = 1;
        char32_t c = codePointAt(utf16, i, &n);
        // codePointAt hands back an unpaired surrogate as it stands, and UTF-8 has no form for
        // one.
        if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
        appendUTF8(out, c);
        i += n;
    }
    return out;
}

// Counts the units fromUTF8 would produce, malformed bytes included, without building the string.
std::size_t length(std::string_view utf8) {
    std::size_t n = 0, i = 0;
    while (i < utf8.size()) n += decodeUTF8(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

// Past the end the answer is 0 with *units still 1, so a caller must check the index to tell this
// from a real null character. An index on the second half of a pair gives that lone surrogate.
char32_t codePointAt(std::u16string_view text, std::size_t index, std::size_t* units) {
    if (units) *units = 1;
    if (index >= text.size()) return 0;
    char16_t u = text[index];
    if (isHigh(u) && index + 1 < text.size() && isLow(text[index + 1])) {
        if (units) *units = 2;
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[index + 1] - 0xDC00);
    }
    return u;
}

// Reads the code point that ends just before index, so stepping back by *units lands on its start.
// At index 0 or beyond the text it answers 0.
char32_t codePointBefore(std::u16string_view text, std::size_t index, std::size_t* units) {
    if (units) *units = 1;
    if (index == 0 || index > text.size()) return 0;
    char16_t u = text[index - 1];
    if (isLow(u) && index >= 2 && isHigh(text[index - 2])) {
        if (units) *units = 2;
        return 0x10000 + ((static_cast<char32_t>(text[index - 2]) - 0xD800) << 10) + (u - 0xDC00);
    }
    return u;
}

}  // namespace UTF16
