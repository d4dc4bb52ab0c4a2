#pragma once
// Search forms of names and queries, so that a query finds a name whichever script (Latin or Cyrillic) each
// is written in, and only where the query stands at the start of a word.
//   origin form: the text without every character that is neither a letter, mark or number of any script nor
//                one of space, "&", ",", "." and "-";
//   Latin form:  the origin form transliterated to Latin letters (ICU Any-Latin) without combining marks;
//   patterns:    the word-start group "(^|\s|\&|\,|\.|\-)" followed by a query's origin or Latin form
//                (".*" for the empty query); the form is not escaped, so a "." matches any one character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSCharacterSet.h"

std::string originString(const std::string& text);
std::string latinString(const std::string& text);
std::string originRegex(const std::string& query);
std::string latinRegex(const std::string& query);

// Where a pattern first matches, in UTF-16 units of the subject's origin form (not of the subject itself).
struct SearchMatchRange {
    std::size_t location = 0;
    std::size_t length = 0;
};
// Searches the subject's origin form for the pattern (ICU syntax), ignoring case. A pattern that does not
// compile matches nothing.
std::optional<SearchMatchRange> rangeOfRegex(const std::string& subject, const std::string& pattern);

// True when the character (a UTF-8 text of one user-perceived character) holds a code point of the set.
bool containsCharacter(const NSCharacterSet& set, std::string_view character);

// The word-start group followed by the text.
std::string multilanguageRegexPattern(const std::string& text);
// Everything but letters, marks, numbers and the five kept characters.
NSCharacterSet multilanguageRemoveableCharacterSet();
