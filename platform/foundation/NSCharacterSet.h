#pragma once
// NSCharacterSet: a set of Unicode code points, the standard sets and sets made from a text, and the
// search for a member in UTF-16 text (a surrogate pair is one character of length 2).
#include <set>
#include <string_view>

#include "foundation/NSRange.h"

class NSCharacterSet {
public:
    // Unicode space separators (general category Zs) and the tab.
    static const NSCharacterSet& whitespaceCharacterSet();
    // U+000A to U+000D, U+0085, U+2028 and U+2029.
    static const NSCharacterSet& newlineCharacterSet();
    static const NSCharacterSet& whitespaceAndNewlineCharacterSet();
    // The code points of a UTF-8 text.
    static NSCharacterSet characterSetWithCharactersInString(std::string_view utf8);

    NSCharacterSet invertedSet() const;
    bool characterIsMember(char32_t c) const;

    // The range of the first member in text (the last with backwards); {NSNotFound, 0} when there is none.
    NSRange rangeOfCharacterInString(std::u16string_view text, bool backwards = false) const;

private:
    enum Builtin : unsigned { None = 0, Whitespace = 1, Newline = 2 };
    unsigned builtin_ = None;
    std::set<char32_t> members_;
    bool inverted_ = false;
};
