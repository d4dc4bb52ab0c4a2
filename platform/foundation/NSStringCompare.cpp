/*
 * Converts UTF-8 to ICU strings to compare, search and capitalise text. Ordering and
 * capitalisation read the current locale on each call; searching uses ICU's default case folding,
 * whatever the locale.
 */
#include "foundation/NSStringCompare.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "foundation/NSLocale.h"

namespace {
icu::UnicodeString fromUTF8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(NSLocale::currentLocale()->localeIdentifier().c_str());
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a collator the order falls back to comparing case-folded code units, which still
    // ignores case but knows no language rules.
    if (U_FAILURE(status) || !collator) {
        auto x = fromUTF8(a).foldCase(), y = fromUTF8(b).foldCase();
        return x.compare(y);
    }
    // Secondary strength: accents count, letter case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    return static_cast<int>(collator->compare(fromUTF8(a), fromUTF8(b), status));
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
    if (part.empty()) return false;
    // Folding can lengthen text: "Straße" becomes "strasse", so it holds "SS".
    return fromUTF8(text).foldCase().indexOf(fromUTF8(part).foldCase()) >= 0;
}

std::string capitalizedString(std::string_view text) {
    icu::Locale locale(NSLocale::currentLocale()->localeIdentifier().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
    auto s = fromUTF8(text);
    if (U_SUCCESS(status) && words) {
        s.toTitle(words.get(), locale);
    } else {
        // Given no iterator, ICU opens its own to find the words.
        s.toTitle(nullptr, locale);
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}
