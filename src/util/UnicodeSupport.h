#pragma once
// ICU helpers shared by the util sources (not for other folders: it pulls in ICU headers).
// Objects that are expensive to create (transliterators, break iterators, number formats) are kept per
// thread, since ICU's service objects are not safe to share between threads.
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace util_unicode {

inline icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

inline std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The calling thread's transliterator for a transform identifier (or rule chain), created on first use;
// null when ICU refuses the identifier.
icu::Transliterator* transliterator(std::string_view identifier);

// True when every byte is ASCII.
bool isASCII(std::string_view utf8);

// Calls f(start, end) with the UTF-8 byte range of every user-perceived character (extended grapheme
// cluster), in order.
template <class F>
void forEachCharacter(std::string_view utf8, F&& f);

// Byte offsets of the grapheme cluster boundaries of a UTF-8 text, 0 and size() included.
void characterBoundaries(std::string_view utf8, std::basic_string<int32_t>& out);

template <class F>
void forEachCharacter(std::string_view utf8, F&& f) {
    if (isASCII(utf8)) {
        // Every ASCII character is a cluster of its own, except CR LF.
        std::size_t i = 0;
        while (i < utf8.size()) {
            std::size_t n = (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
            f(i, i + n);
            i += n;
        }
        return;
    }
    std::basic_string<int32_t> bounds;  // not shared: f may walk another text itself
    characterBoundaries(utf8, bounds);
    for (std::size_t k = 1; k < bounds.size(); ++k) f(static_cast<std::size_t>(bounds[k - 1]), static_cast<std::size_t>(bounds[k]));
}

}  // namespace util_unicode
