/*
 * Keeps ICU's costly objects per thread and uses them to transform text and to find character
 * boundaries in UTF-8. Both caches fill on first use and are never shared, so no locking is
 * needed. Boundaries are byte offsets, which lets callers slice the original text without
 * converting it.
 */
#include "util/UnicodeSupport.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <map>
#include <memory>

namespace util_unicode {

icu::Transliterator* transliterator(std::string_view identifier) {
    // The map owns the objects and nothing is erased, so a returned pointer stays good until its
    // thread ends; callers must not delete it. std::less<> allows a lookup by view without
    // building a string.
    thread_local std::map<std::string, std::unique_ptr<icu::Transliterator>, std::less<>> cache;
    auto it = cache.find(identifier);
    if (it != cache.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(toUnicode(identifier), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) t.reset();
    // A refused identifier is remembered too, so it is not asked for again.
    return cache.emplace(std::string(identifier), std::move(t)).first->second.get();
}

bool isASCII(std::string_view utf8) {
    for (unsigned char c : utf8) {
        if (c >= 0x80) return false;
    }
    return true;
}

void characterBoundaries(std::string_view utf8, std::basic_string<int32_t>& out) {
    out.clear();
    out.push_back(0);
    if (utf8.empty()) return;
    thread_local std::unique_ptr<icu::BreakIterator> breaker;
    UErrorCode status = U_ZERO_ERROR;
    if (!breaker) {
        breaker.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) breaker.reset();
    }
    UText text = UTEXT_INITIALIZER;
    status = U_ZERO_ERROR;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (!breaker || U_FAILURE(status)) {
        // Without ICU's break rules each code point stands alone.
        for (std::size_t i = 1; i < utf8.size(); ++i) {
            // Skips continuation bytes (10xxxxxx): for 61 C3 A9 the offsets come out as 0, 1, 3.
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) out.push_back(static_cast<int32_t>(i));
        }
        out.push_back(static_cast<int32_t>(utf8.size()));
        utext_close(&text);
        return;
    }
    breaker->setText(&text, status);
    for (int32_t p = breaker->next(); p != icu::BreakIterator::DONE; p = breaker->next()) out.push_back(p);
    // Detach the iterator from the text before the text goes away.
    UText empty = UTEXT_INITIALIZER;
    utext_openUTF8(&empty, "", 0, &status);
    breaker->setText(&empty, status);
    utext_close(&empty);
    utext_close(&text);
    // Callers rely on the last offset being the text's size, even if the iterator stops early.
    if (out.back() != static_cast<int32_t>(utf8.size())) out.push_back(static_cast<int32_t>(utf8.size()));
}

}  // namespace util_unicode
