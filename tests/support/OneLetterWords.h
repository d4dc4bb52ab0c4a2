#pragma once
// Russian and Ukrainian typography keeps a one-letter word (в, с, и, у, я, ...) with the word after it, so that
// no line ends with one: the texts put a no-break space after it. These find where a text, or a line as it is
// shown, breaks that rule. Cyrillic letters only (U+0400 to U+04FF, all in one UTF-16 unit).
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UTF16.h"

namespace zdtest {

namespace oneletter {

inline bool isCyrillic(char16_t c) { return c >= 0x0400 && c <= 0x04FF; }
// A character that belongs to a word: a letter, a digit or an apostrophe.
inline bool inWord(char16_t c) {
    return isCyrillic(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'\'' || c == u'\u2019';
}

}  // namespace oneletter

// Whether the line's last word, past the blanks at its end, is one Cyrillic letter.
inline bool endsWithOneLetterWord(std::string_view line) {
    std::u16string text = UTF16::fromUTF8(line);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\u00A0' || text.back() == u'\n')) text.pop_back();
    if (text.empty() || !oneletter::isCyrillic(text.back())) return false;
    return text.size() == 1 || !oneletter::inWord(text[text.size() - 2]);
}

// The one-letter Cyrillic words followed by an ordinary space in the text, where a line may break after them:
// each with the few characters around it.
inline std::vector<std::string> oneLetterWordsBeforeASpace(std::string_view utf8) {
    std::vector<std::string> found;
    const std::u16string text = UTF16::fromUTF8(utf8);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!oneletter::isCyrillic(text[i]) || text[i + 1] != u' ') continue;
        if (i > 0 && oneletter::inWord(text[i - 1])) continue;
        const std::size_t from = i >= 8 ? i - 8 : 0;
        found.push_back(UTF16::toUTF8(std::u16string_view(text).substr(from, i + 10 - from)));
    }
    return found;
}

}  // namespace zdtest
