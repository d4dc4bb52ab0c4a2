#pragma once
// Operations on UTF-8 strings used across the application: character subscripts, digests, copying edits,
// trimming, number and digit extraction, query strings, transliteration, character-set filters, markup
// stripping, splitting and path joins. None keeps state between calls; any thread may call them.
//
// "Character" means a user-perceived character (an extended grapheme cluster). The character-set filters
// walk such characters but test membership per UTF-16 code unit.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/NSCharacterSet.h"
#include "foundation/Value.h"

// Transform identifiers for transformed(): ICU's CLDR transliteration to Latin letters, and the removal of
// nonspacing marks (decompose, remove, recompose).
inline constexpr std::string_view kCFStringTransformToLatin = "Any-Latin";
inline constexpr std::string_view kCFStringTransformStripCombiningMarks = "NFD; [:Nonspacing Mark:] Remove; NFC";

// The number of characters.
std::size_t characterCount(const std::string& text);
// The character at a position counted from 0, as a string; nothing when the position is past the end.
std::optional<std::string> subscript(const std::string& text, std::size_t index);
// The characters from start up to, not including, end; nothing when start > end or end is past the end.
std::optional<std::string> subscript(const std::string& text, std::size_t start, std::size_t end);

// Lower-case hexadecimal digests of the UTF-8 bytes: 40 digits for SHA-1, 32 for MD5.
std::string sha1(const std::string& text);
std::string md5(const std::string& text);

// A copy with `inserted` placed before the character at atIndex (atIndex == the character count appends);
// nothing when atIndex is past the end.
std::optional<std::string> insert(const std::string& text, const std::string& inserted, std::size_t atIndex);

// Replaces every occurrence of target, searching again after each replacement until none is left. When the
// replacement itself holds the target that would never end, so then it is one left-to-right pass. An empty
// target changes nothing. At most the square of the text's length (in bytes, at least 1024) replacements
// are made; reaching that bound is logged and leaves the text as it then is.
void replace(std::string& text, const std::string& target, const std::string& replacement);
std::string replaced(const std::string& text, const std::string& target, const std::string& replacement);
// The text with each placeholder ("[phone]") replaced by its value in one left-to-right pass: an inserted value
// is never searched again, so a value that holds a placeholder stays as it is. Where placeholders start at
// the same spot the first listed wins; empty placeholders are skipped.
std::string replacedPlaceholders(const std::string& text,
                                 const std::vector<std::pair<std::string, std::string>>& placeholders);

// Without leading and trailing whitespace and newlines (Z, U+0009 to U+000D, U+0085).
std::string trimmed(const std::string& text);
// The number the whole text denotes in the current locale (ICU's default locale), else 0.
double doubleValue(const std::string& text);
// The decimal digits (Nd) of the text in order, those of other scripts ("٣", "३") read by their value:
// ASCII digits only, one per digit.
std::string digitsString(const std::string& text);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigit(char c);

// "key=value" pairs joined by "&", in the dictionary's order. Keys and values are percent-encoded (only the
// RFC 3986 unreserved characters stay as they are), since they may come from outside. A value's text form:
// a string as it is, a number in its shortest decimal form, a Boolean as 1 or 0.
std::string stringWithQueryParameters(const ValueDictionary& queryParameters);

// The text after each transform in order; a transform ICU refuses leaves that step out.
std::string transformed(const std::string& text, const std::vector<std::string_view>& transforms);

// Drops every character all of whose UTF-16 units are in the set.
std::string stringByDeletingCharactersInSet(const std::string& text, const NSCharacterSet& set);
// Keeps only the characters with at least one UTF-16 unit in the set.
std::string stringByLeavingCharactersInSet(const std::string& text, const NSCharacterSet& set);

// The character data of the text read as XML inside a root element, after references of three to five
// letters or digits ("&amp;", "&nbsp;") are removed. Parsing stops at the first error (malformed markup,
// an undefined entity) and keeps what came before. Entities, DTDs and the network are off.
std::string stringByRemovingHTMLTags(const std::string& text);
// For tests: the names the markup library's next open tries (the usual one when empty).
void reopenMarkupLibraryForTesting(std::initializer_list<const char*> names = {});

// The non-empty pieces between the separator characters.
std::vector<std::string> split(const std::string& text, std::string_view separator);

// The path joined with one slash between.
std::string stringByAppendingPathComponent(const std::string& path, const std::string& component);
