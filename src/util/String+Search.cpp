#include "util/String+Search.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

#include "util/String+Extensions.h"
#include "util/UnicodeSupport.h"

namespace {

constexpr std::string_view kWordStart = "(^|\\s|\\&|\\,|\\.|\\-)";

// The characters keyboards and texts use for the apostrophe, all left out of the search forms so that any of
// them meets any other: the typewriter ', the typographic ’ and ‘, the Ukrainian layout's ʼ (U+02BC) and its
// other modifier-letter twins, which Unicode counts as letters, the grave and acute accents, the prime and
// the full-width '.
constexpr std::string_view kApostrophes = "'’‘‛ʼʹʻʽ`´′＇";

// Decompose, drop the nonspacing marks, recompose; the letters that are not a base letter with a mark in their
// own alphabets are left out of the decomposition.
constexpr std::string_view kStripMarksKeepingLetters = "NFC; [^йЙїЇўЎ] NFD; [:Nonspacing Mark:] Remove; NFC";

// The patterns compiled last on this thread: a filter run asks with the same few patterns (a query's forms)
// for every entry.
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

// The scripts of the text's letters, other than Latin, each once.
std::vector<int> nonLatinScripts(const std::string& text) {
    std::vector<int> scripts;
    const icu::UnicodeString u = util_unicode::toUnicode(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (!u_isalpha(c)) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (U_FAILURE(status) || script == USCRIPT_LATIN || script == USCRIPT_COMMON || script == USCRIPT_INHERITED)
            continue;
        if (std::find(scripts.begin(), scripts.end(), script) == scripts.end()) scripts.push_back(script);
    }
    return scripts;
}

// Whether the text has a character of one of the scripts.
bool hasLetterOfScripts(const icu::UnicodeString& u, const std::vector<int>& scripts) {
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(u.char32At(i), &status);
        if (U_SUCCESS(status) && std::find(scripts.begin(), scripts.end(), script) != scripts.end()) return true;
    }
    return false;
}

// The first match of the pattern in a text already in its origin form.
std::optional<SearchMatchRange> rangeInCleaned(const icu::UnicodeString& cleaned, const std::string& pattern) {
    icu::RegexMatcher* matcher = matcherFor(pattern);
    if (!matcher) return std::nullopt;
    matcher->reset(cleaned);
    UErrorCode status = U_ZERO_ERROR;
    std::optional<SearchMatchRange> result;
    if (matcher->find(0, status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        if (U_SUCCESS(status))
            result = SearchMatchRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
    }
    // The matcher must not keep pointing at the caller's text.
    static const icu::UnicodeString empty;
    matcher->reset(empty);
    return result;
}

// Cyrillic letters that stand for two or more Latin letters (or, for й, for y rather than the j of the
// transliteration tables). Any-Latin gives each of them one Latin letter with a mark, and without the mark
// that letter is the one of another Cyrillic letter: ш and с both become "s". х and ц keep their one letter:
// Latin names with h and c are written with them (Honda is Хонда).
constexpr std::pair<UChar32, std::string_view> kLatinLetterGroups[] = {
    {u'ж', "zh"}, {u'ч', "ch"}, {u'ш', "sh"}, {u'щ', "shch"}, {u'я', "ya"}, {u'ю', "yu"},
    {u'ё', "yo"}, {u'й', "y"},  {u'є', "ye"}, {u'ї', "yi"},
};

// The query's Latin form for names written in Latin letters only: the letters above become their groups,
// the others are transliterated as in latinString.
std::string bridgeString(const std::string& query) {
    const icu::UnicodeString u = util_unicode::toUnicode(transformed(originString(query), {"NFC"}));
    icu::UnicodeString spelt;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        const UChar32 lower = u_tolower(c);
        const auto* group = std::find_if(std::begin(kLatinLetterGroups), std::end(kLatinLetterGroups),
                                         [&](const auto& g) { return g.first == lower; });
        if (group != std::end(kLatinLetterGroups))
            spelt.append(util_unicode::toUnicode(group->second));
        else
            spelt.append(c);
    }
    return latinString(util_unicode::toUTF8(spelt));
}

// Whether the text has a nonspacing mark or a letter that decomposes into one with marks.
bool hasMarksOrComposedLetters(const std::string& text) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0x80) continue;
        if (c < 0 || u_charType(c) == U_NON_SPACING_MARK ||
            u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL)
            return true;
    }
    return false;
}

}  // namespace

NSCharacterSet multilanguageRemoveableCharacterSet() {
    // The set never changes, so it is built once rather than on every comparison.
    static const NSCharacterSet set = NSCharacterSet::alphanumericCharacterSet()
                                          .unionWith(NSCharacterSet::characterSetWithCharactersInString(" &,.-"))
                                          .invertedSet()
                                          .unionWith(NSCharacterSet::characterSetWithCharactersInString(kApostrophes));
    return set;
}

std::string multilanguageRegexPattern(const std::string& text) { return std::string(kWordStart) + text; }

std::string originString(const std::string& text) {
    return stringByDeletingCharactersInSet(text, multilanguageRemoveableCharacterSet());
}

std::string latinString(const std::string& text) {
    return transformed(originString(text), {kCFStringTransformToLatin, kCFStringTransformStripCombiningMarks});
}

std::string foldedString(const std::string& text) {
    std::string origin = originString(text);
    // Most names have nothing to fold; the transform is what a filter run spends its time on.
    if (!hasMarksOrComposedLetters(origin)) return origin;
    return transformed(origin, {kStripMarksKeepingLetters});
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
    return rangeInCleaned(util_unicode::toUnicode(originString(subject)), pattern);
}

SearchQuery::SearchQuery(const std::string& query) : origin_(originRegex(query)) {
    const std::string folded = foldedString(query);
    folded_ = query.empty() ? ".*" : multilanguageRegexPattern(folded);
    bridge_ = query.empty() ? ".*" : multilanguageRegexPattern(bridgeString(query));
    scripts_ = nonLatinScripts(folded);
}

bool SearchQuery::matchesName(const std::string& names, const std::string& latinForm) const {
    // The folded form is clean already: it is searched as it is.
    const icu::UnicodeString folded = util_unicode::toUnicode(foldedString(names));
    if (rangeInCleaned(folded, folded_)) return true;
    // The name transliterated: only a query in Latin letters (or digits) can meet it, since the folded form
    // of any other script keeps letters that no Latin form has.
    if (rangeOfRegex(latinForm, folded_)) return true;
    // The query transliterated, against a name that is not written in its script: only the name's Latin
    // letters can meet it.
    return !scripts_.empty() && !hasLetterOfScripts(folded, scripts_) && rangeInCleaned(folded, bridge_);
}

bool SearchQuery::matchesWords(const std::string& words) const { return rangeOfRegex(words, origin_).has_value(); }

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
