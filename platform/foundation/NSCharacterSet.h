#pragma once
// NSCharacterSet: an immutable set of Unicode code points (ICU underneath). Membership is asked per UTF-16
// code unit (a surrogate is tested as the surrogate code point itself) or per code point.
#include <memory>
#include <string_view>

#include "foundation/NSRange.h"

class NSCharacterSet {
public:
    // Letters, marks and numbers (general categories L, M, N).
    static NSCharacterSet alphanumericCharacterSet();
    // Letters and marks (L, M).
    static NSCharacterSet letterCharacterSet();
    // Decimal digits of every script (Nd).
    static NSCharacterSet decimalDigitCharacterSet();
    // Space separators (Zs) and the tab.
    static NSCharacterSet whitespaceCharacterSet();
    // U+000A to U+000D, U+0085, U+2028 and U+2029.
    static NSCharacterSet newlineCharacterSet();
    // Separators (Z), the controls U+0009 to U+000D and U+0085: the two sets above together.
    static NSCharacterSet whitespaceAndNewlineCharacterSet();
    // The code points of a UTF-8 text.
    static NSCharacterSet characterSetWithCharactersInString(std::string_view utf8);

    // Every code point (surrogates included) that is not in this set.
    NSCharacterSet invertedSet() const;
    NSCharacterSet unionWith(const NSCharacterSet& other) const;

    bool characterIsMember(char16_t unit) const;
    bool longCharacterIsMember(char32_t codePoint) const;

    // The range of the first member in UTF-16 text (the last with backwards), a surrogate pair being one
    // character of length 2; {NSNotFound, 0} when there is none.
    NSRange rangeOfCharacterInString(std::u16string_view text, bool backwards = false) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit NSCharacterSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};
