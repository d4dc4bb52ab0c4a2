#include "foundation/NSCharacterSet.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "foundation/UTF16.h"

struct NSCharacterSet::Impl {
    icu::UnicodeSet set;  // frozen: safe to read from any thread
};

namespace {

std::shared_ptr<const NSCharacterSet::Impl> frozen(icu::UnicodeSet set) {
    auto impl = std::make_shared<NSCharacterSet::Impl>();
    impl->set = std::move(set);
    impl->set.freeze();
    return impl;
}

std::shared_ptr<const NSCharacterSet::Impl> fromPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern, -1, US_INV), status);
    if (U_FAILURE(status)) set.clear();
    return frozen(std::move(set));
}

}  // namespace

NSCharacterSet NSCharacterSet::alphanumericCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[[:L:][:M:][:N:]]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::letterCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[[:L:][:M:]]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::decimalDigitCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[:Nd:]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::whitespaceCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[[:Zs:][\\u0009]]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::newlineCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[[\\u000A-\\u000D][\\u0085][\\u2028][\\u2029]]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    static const auto& impl = *new auto(fromPattern("[[:Z:][\\u0009-\\u000D][\\u0085]]"));  // never freed: other threads may use it during exit
    return NSCharacterSet(impl);
}

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::string_view utf8) {
    icu::UnicodeSet set;
    set.addAll(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
    return NSCharacterSet(frozen(std::move(set)));
}

// Copies of a frozen set are frozen too, and a frozen set ignores changes: build on a thawed copy.
NSCharacterSet NSCharacterSet::invertedSet() const {
    icu::UnicodeSet set;
    set.addAll(impl_->set);
    set.complement();
    return NSCharacterSet(frozen(std::move(set)));
}

NSCharacterSet NSCharacterSet::unionWith(const NSCharacterSet& other) const {
    icu::UnicodeSet set;
    set.addAll(impl_->set);
    set.addAll(other.impl_->set);
    return NSCharacterSet(frozen(std::move(set)));
}

bool NSCharacterSet::characterIsMember(char16_t unit) const { return impl_->set.contains(static_cast<UChar32>(unit)); }

bool NSCharacterSet::longCharacterIsMember(char32_t codePoint) const {
    return impl_->set.contains(static_cast<UChar32>(codePoint));
}

NSRange NSCharacterSet::rangeOfCharacterInString(std::u16string_view text, bool backwards) const {
    if (!backwards) {
        for (std::size_t i = 0; i < text.size();) {
            std::size_t n = 1;
            char32_t c = UTF16::codePointAt(text, i, &n);
            if (longCharacterIsMember(c)) return {i, n};
            i += n;
        }
    } else {
        for (std::size_t i = text.size(); i > 0;) {
            std::size_t n = 1;
            char32_t c = UTF16::codePointBefore(text, i, &n);
            if (longCharacterIsMember(c)) return {i - n, n};
            i -= n;
        }
    }
    return {NSNotFound, 0};
}
