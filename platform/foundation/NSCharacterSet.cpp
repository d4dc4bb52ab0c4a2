#include "foundation/NSCharacterSet.h"

#include "foundation/UTF16.h"

namespace {
bool isSpaceSeparatorOrTab(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}
bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
}  // namespace

const NSCharacterSet& NSCharacterSet::whitespaceCharacterSet() {
    static const NSCharacterSet set = [] {
        NSCharacterSet s;
        s.builtin_ = Whitespace;
        return s;
    }();
    return set;
}

const NSCharacterSet& NSCharacterSet::newlineCharacterSet() {
    static const NSCharacterSet set = [] {
        NSCharacterSet s;
        s.builtin_ = Newline;
        return s;
    }();
    return set;
}

const NSCharacterSet& NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    static const NSCharacterSet set = [] {
        NSCharacterSet s;
        s.builtin_ = Whitespace | Newline;
        return s;
    }();
    return set;
}

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::string_view utf8) {
    NSCharacterSet s;
    std::u16string text = UTF16::fromUTF8(utf8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        s.members_.insert(UTF16::codePointAt(text, i, &n));
        i += n;
    }
    return s;
}

NSCharacterSet NSCharacterSet::invertedSet() const {
    NSCharacterSet s = *this;
    s.inverted_ = !inverted_;
    return s;
}

bool NSCharacterSet::characterIsMember(char32_t c) const {
    bool member = ((builtin_ & Whitespace) && isSpaceSeparatorOrTab(c)) || ((builtin_ & Newline) && isNewline(c)) ||
                  members_.count(c) > 0;
    return member != inverted_;
}

NSRange NSCharacterSet::rangeOfCharacterInString(std::u16string_view text, bool backwards) const {
    if (!backwards) {
        for (std::size_t i = 0; i < text.size();) {
            std::size_t n = 1;
            char32_t c = UTF16::codePointAt(text, i, &n);
            if (characterIsMember(c)) return {i, n};
            i += n;
        }
    } else {
        for (std::size_t i = text.size(); i > 0;) {
            std::size_t n = 1;
            char32_t c = UTF16::codePointBefore(text, i, &n);
            if (characterIsMember(c)) return {i - n, n};
            i -= n;
        }
    }
    return {NSNotFound, 0};
}
