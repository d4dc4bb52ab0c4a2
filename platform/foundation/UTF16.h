#pragma once
// Conversions between UTF-8 (the project's string form) and UTF-16 (the unit in which attributed strings
// and text ranges count). Invalid input never throws: bad UTF-8 sequences and lone surrogates become U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace UTF16 {

std::u16string fromUTF8(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);
// The number of UTF-16 code units of a UTF-8 text.
std::size_t length(std::string_view utf8);

// The code point starting at index (a surrogate pair counts as one); *units receives 1 or 2. A lone
// surrogate is answered as itself.
char32_t codePointAt(std::u16string_view text, std::size_t index, std::size_t* units = nullptr);
// The code point ending just before index; *units receives 1 or 2.
char32_t codePointBefore(std::u16string_view text, std::size_t index, std::size_t* units = nullptr);

// Appends one code point to a UTF-8 string.
void appendUTF8(std::string& out, char32_t c);

}  // namespace UTF16
