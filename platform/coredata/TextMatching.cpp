/*
 * Folds text and matches regular expressions over UTF-8 strings, using ICU for what a byte loop
 * cannot do. fold() handles ASCII text itself and sends the rest through UTF-16 and ICU
 * normalization. matchesWhole() uses the same folding for diacritics, then takes a compiled
 * pattern from a cache shared by the whole process and runs it with a matcher of its own. A
 * pattern or text that cannot be handled gives false, with at most a log line to tell why.
 */
#include "coredata/TextMatching.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

#include "foundation/Log.h"

namespace textmatching {

namespace {

// With both options É is split into E and U+0301, the mark is dropped, and E folds to e. If a
// normalization step fails, the text keeps its marks and only the case option applies.
icu::UnicodeString foldUnicode(std::string_view text, unsigned options) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (options & DiacriticInsensitive) {
        UErrorCode status = U_ZERO_ERROR;
        auto* nfd = icu::Normalizer2::getNFDInstance(status);
        auto* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(u, status);
            icu::UnicodeString stripped;
            for (int32_t i = 0; i < decomposed.length();) {
                UChar32 c = decomposed.char32At(i);
                if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
                // Steps by whole code points, since one outside the BMP takes two UTF-16 units.
                i += U16_LENGTH(c);
            }
            // NFD also splits characters that hold no such mark, like Hangul syllables; composing
            // puts them back together.
            icu::UnicodeString composed = nfc->normalize(stripped, status);
            if (U_SUCCESS(status)) u = composed;
        }
    }
    if (options & CaseInsensitive) u.foldCase(U_FOLD_CASE_DEFAULT);
    return u;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Compiled patterns, shared by all threads (a compiled pattern is immutable; each match makes its own
// matcher). A pattern that does not compile is remembered as null.
class PatternCache {
public:
    std::shared_ptr<icu::RegexPattern> get(const std::string& pattern, uint32_t flags) {
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(pattern, flags);
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        // Emptying the cache takes no pattern from a running match, as each caller holds its own
        // shared pointer.
        if (cache_.size() >= 256) cache_.clear();
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        auto u = icu::UnicodeString::fromUTF8(pattern);
        std::shared_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(u, flags, parseError, status));
        if (U_FAILURE(status)) {
            ZDLogError("Regular expression does not compile ({}): {}", u_errorName(status), pattern);
            compiled.reset();
        }
        cache_.emplace(key, compiled);
        return compiled;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<icu::RegexPattern>> cache_;
};

PatternCache& patterns() {
    static auto* cache = new PatternCache;
    return *cache;
}

}  // namespace

std::string fold(std::string_view text, unsigned options) {
    if (options == 0) return std::string(text);
    // ASCII holds no combining marks, so only letter case can change here.
    if (isAscii(text)) {
        std::string out(text);
        if (options & CaseInsensitive)
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    foldUnicode(text, options).toUTF8String(out);
    return out;
}

bool matchesWhole(std::string_view pattern, std::string_view text, unsigned options) {
    if (pattern.size() > kMaxRegexPattern) {
        ZDLogError("Regular expression of {} bytes matches nothing: a pattern takes at most {}", pattern.size(),
                   kMaxRegexPattern);
        return false;
    }
    std::string p(pattern);
    std::string t(text);
    if (options & DiacriticInsensitive) {
        p = fold(p, DiacriticInsensitive);
        t = fold(t, DiacriticInsensitive);
    }
    // Case goes to the engine as a flag, because lowercasing the pattern would turn \D into \d.
    // The flag is part of the cache key, so one pattern can be cached in both forms.
    uint32_t flags = (options & CaseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
    auto compiled = patterns().get(p, flags);
    if (!compiled) return false;
    // The matcher refers to this string without copying it, so the string must outlive the
    // matcher.
    auto input = icu::UnicodeString::fromUTF8(t);
    if (input.length() > kMaxRegexInput) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // A pattern from outside must not hang the caller: the engine gives up after a bounded amount of work.
    matcher->setTimeLimit(1000, status);
    bool matched = matcher->matches(status);
    if (U_FAILURE(status)) {
        if (status == U_REGEX_TIME_OUT) ZDLogError("Regular expression gave up (too much work): {}", p);
        return false;
    }
    return matched;
}

}  // namespace textmatching
