#include "util/String+Search.h"

#include <unicode/regex.h>
#include <unicode/utf8.h>

#include <deque>
#include <memory>

#include "util/String+Extensions.h"
#include "util/UnicodeSupport.h"

namespace {

constexpr std::string_view kWordStart = "(^|\\s|\\&|\\,|\\.|\\-)";

// The patterns compiled last on this thread: a filter run asks with the same two patterns (Latin and
// origin) for every entry.
struct CompiledPattern {
    std::string source;
    std::unique_ptr<icu::RegexMatcher> matcher;  // null when the pattern does not compile
};

icu::RegexMatcher* matcherFor(const std::string& pattern) {
    constexpr std::size_t kKept = 4;
    thread_local std::deque<CompiledPattern> cache;
    for (auto& c : cache) {
        if (c.source == pattern) return c.matcher.get();
    }
    CompiledPattern compiled{pattern, nullptr};
    UErrorCode status = U_ZERO_ERROR;
    auto matcher =
        std::make_unique<icu::RegexMatcher>(util_unicode::toUnicode(pattern), UREGEX_CASE_INSENSITIVE, status);
    if (U_SUCCESS(status)) compiled.matcher = std::move(matcher);
    if (cache.size() == kKept) cache.pop_back();
    cache.push_front(std::move(compiled));
    return cache.front().matcher.get();
}

}  // namespace

NSCharacterSet multilanguageRemoveableCharacterSet() {
    // The set never changes, so it is built once rather than on every comparison.
    static const NSCharacterSet set = NSCharacterSet::alphanumericCharacterSet()
                                          .unionWith(NSCharacterSet::characterSetWithCharactersInString(" &,.-"))
                                          .invertedSet();
    return set;
}

std::string multilanguageRegexPattern(const std::string& text) { return std::string(kWordStart) + text; }

std::string originString(const std::string& text) {
    return stringByDeletingCharactersInSet(text, multilanguageRemoveableCharacterSet());
}

std::string latinString(const std::string& text) {
    return transformed(originString(text), {kCFStringTransformToLatin, kCFStringTransformStripCombiningMarks});
}

std::string originRegex(const std::string& query) {
    if (query.empty()) return ".*";
    return multilanguageRegexPattern(originString(query));
}

std::string latinRegex(const std::string& query) {
    if (query.empty()) return ".*";
    return multilanguageRegexPattern(latinString(query));
}

std::optional<SearchMatchRange> rangeOfRegex(const std::string& subject, const std::string& pattern) {
    icu::RegexMatcher* matcher = matcherFor(pattern);
    if (!matcher) return std::nullopt;
    icu::UnicodeString cleaned = util_unicode::toUnicode(originString(subject));
    matcher->reset(cleaned);
    UErrorCode status = U_ZERO_ERROR;
    std::optional<SearchMatchRange> result;
    if (matcher->find(0, status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        if (U_SUCCESS(status))
            result = SearchMatchRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
    }
    // The matcher must not keep pointing at the local text.
    static const icu::UnicodeString empty;
    matcher->reset(empty);
    return result;
}

bool containsCharacter(const NSCharacterSet& set, std::string_view character) {
    int32_t i = 0;
    int32_t n = static_cast<int32_t>(character.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(character.data(), i, n, c);
        if (c >= 0 && set.longCharacterIsMember(static_cast<char32_t>(c))) return true;
    }
    return false;
}
