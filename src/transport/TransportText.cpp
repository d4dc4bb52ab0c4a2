/*
 * Reads Base64 and UTF-8, and masks and shortens what goes to the log. maskedValue() and
 * maskedJSONText() call each other: the first walks dictionaries and lists, the second parses a
 * string that looks like JSON and hands the result back, so a secret inside JSON held as text is
 * found too. maskedParameters() and maskedJSONBody() are the ways in for a parameter map and for
 * raw bytes. Masking must come before logBodyText(), because JSON that has been cut can no longer
 * be parsed.
 */
#include "transport/TransportText.h"

#include <strings.h>

#include <array>

#include "foundation/NSJSONSerialization.h"

namespace transport {

std::optional<NSData> decodeBase64Lenient(std::string_view text) {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
        return t;
    }();
    NSData out;
    unsigned value = 0;
    int bits = 0, symbols = 0;
    // Characters outside the alphabet are skipped and the first "=" ends the input; missing
    // padding is accepted. TWE= gives the symbols 19, 22 and 4, which is 18 bits: the bytes 4D and
    // 61, with the last two bits dropped.
    for (char c : text) {
        if (c == '=') break;
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        // Used bits are left to fall off the top. No more than 12 bits are pending at a time, and
        // unsigned arithmetic makes the overflow well defined.
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
        }
    }
    if (symbols % 4 == 1) return std::nullopt;  // one symbol cannot end a group
    return out;
}

namespace {

// Decodes one code point; 0 when the bytes at i are not valid UTF-8.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t* cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t n;
    char32_t v;
    if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the view.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. It refuses
    // overlong forms, such as C0 80 for zero, whose value 0 is below 0x80.
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < minimum[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        auto n = utf8Length(bytes, i, &cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string prefixUTF16Units(std::string_view text, std::size_t units) {
    std::size_t used = 0, i = 0;
    char32_t cp;
    while (i < text.size()) {
        auto n = utf8Length(text, i, &cp);
        if (!n) break;
        // Code points above 0xFFFF take a surrogate pair in UTF-16 and are never halved: the
        // letter a followed by an emoji, with room for 2 units, gives only the a.
        std::size_t w = cp > 0xFFFF ? 2 : 1;
        if (used + w > units) break;
        used += w;
        i += n;
    }
    return std::string(text.substr(0, i));
}

std::string logBodyText(const std::optional<NSData>& body) {
    if (!body) return "none";
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!isValidUTF8(text)) return "none";
    return prefixUTF16Units(text, 256);
}

bool isSecretField(std::string_view name) {
    // "uuid" carries the push token of the push registration.
    static const char* const kFields[] = {"Authorization", "smsCode",      "fbSsoToken",    "token",        "uuid",
                                          "phoneNumber",   "stripeNumber", "barcodeNumber", "printedNumber"};
    // Lengths are compared first, so "tokens" does not match "token", and the comparison stays
    // within a name that has no terminator. Case is ignored.
    for (auto f : kFields)
        if (name.size() == std::char_traits<char>::length(f) && strncasecmp(name.data(), f, name.size()) == 0) return true;
    return false;
}

namespace {

// Text that starts as a JSON object or list does.
bool looksLikeJSON(std::string_view text) {
    // Only the first character after white space counts, so plain texts such as 12 or true are not
    // parsed and stay as they are.
    auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

std::optional<std::string> maskedJSONText(std::string_view text) {
    if (!looksLikeJSON(text)) return std::nullopt;
    auto parsed = NSJSONSerialization::JSONObjectWithData(text);
    // Text that starts as JSON but cannot be read (cut short, say) may hold a secret field that cannot be found
    // to mask: it is told by its length.
    if (!parsed) return "<" + std::to_string(text.size()) + " bytes of unreadable JSON>";
    return NSJSONSerialization::dataWithJSONObject(maskedValue(*parsed));
}

}  // namespace

Value maskedValue(const Value& value) {
    if (auto* dict = value.dictionaryPtr()) {
        ValueDictionary out;
        // A secret key masks its whole value, be it a text, a list or an object; other values are
        // searched further down.
        for (auto& [k, v] : *dict) out[k] = isSecretField(k) ? Value(std::string(kMasked)) : maskedValue(v);
        return Value(std::move(out));
    }
    if (auto* array = value.arrayPtr()) {
        ValueArray out;
        for (auto& v : *array) out.push_back(maskedValue(v));
        return Value(std::move(out));
    }
    if (auto* s = value.stringPtr()) {
        // A text parameter holding {"token":"x"} comes back as JSON text with the token masked.
        if (auto masked = maskedJSONText(*s)) return Value(std::move(*masked));
    }
    return value;
}

ValueDictionary maskedParameters(const ValueDictionary& parameters) {
    // maskedValue() returns a dictionary for a dictionary, so the pointer is not null here.
    return *maskedValue(Value(parameters)).dictionaryPtr();
}

std::optional<NSData> maskedJSONBody(const std::optional<NSData>& body) {
    if (!body) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    std::optional<std::string> masked;
    // Larger bodies are not parsed just for a log line; those that start as JSON are told by their
    // size.
    if (text.size() <= kMostMaskedBytes) {
        masked = maskedJSONText(text);
    } else if (looksLikeJSON(text)) {
        masked = "<" + std::to_string(text.size()) + " bytes of JSON>";
    }
    if (!masked) return std::nullopt;
    return NSData(masked->begin(), masked->end());
}

}  // namespace transport
