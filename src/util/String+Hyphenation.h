#pragma once
// Soft hyphens at the hyphenation points of a text, from libhyphen's dictionaries (Russian and English).
#include <string>
#include <string_view>

#include "foundation/NSError.h"

inline constexpr std::string_view NSStringHyphenationErrorDomain = "NSStringHyphenationErrorDomain";

// Whether there is hyphenation data for the locale's language ("ru", "en_US", "ru-RU" ...).
bool isHyphenationAvailableForLocale(std::string_view localeIdentifier);

// A copy of the text with U+00AD SOFT HYPHEN at every hyphenation point (never before the first character).
// For a locale without hyphenation data: an unchanged copy, and *error (when given) is set to the
// hyphenation error; otherwise *error is cleared.
std::string hyphenatedStringWithLocale(const std::string& text, std::string_view localeIdentifier,
                                       NSError* error = nullptr);

// The hyphenation error: domain NSStringHyphenationErrorDomain, code 0.
NSError hyphen_createOnlyError();
