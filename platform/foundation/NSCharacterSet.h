#pragma once
// NSCharacterSet: an immutable set of Unicode code points (ICU underneath). Membership is asked per UTF-16
// code unit (a surrogate is tested as the surrogate code point itself) or per code point.
#include <memory>
#include <string_view>

class NSCharacterSet {
public:
    // Letters, marks and numbers (general categories L, M, N).
    static NSCharacterSet alphanumericCharacterSet();
    // Letters and marks (L, M).
    static NSCharacterSet letterCharacterSet();
    // Decimal digits of every script (Nd).
    static NSCharacterSet decimalDigitCharacterSet();
    // Separators (Z), the controls U+0009 to U+000D and U+0085.
    static NSCharacterSet whitespaceAndNewlineCharacterSet();
    // The code points of a UTF-8 text.
    static NSCharacterSet characterSetWithCharactersInString(std::string_view utf8);

    // Every code point (surrogates included) that is not in this set.
    NSCharacterSet invertedSet() const;
    NSCharacterSet unionWith(const NSCharacterSet& other) const;

    bool characterIsMember(char16_t unit) const;
    bool longCharacterIsMember(char32_t codePoint) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit NSCharacterSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};
