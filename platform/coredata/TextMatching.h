#pragma once
// Text comparison for predicates and sort descriptors, through ICU (not for application code).
#include <cstddef>
#include <string>
#include <string_view>

namespace textmatching {

enum : unsigned { CaseInsensitive = 1, DiacriticInsensitive = 2 };

// The text as compared under the options: case-folded, and with combining marks removed.
std::string fold(std::string_view text, unsigned options);

// Whether the whole text matches the ICU regular expression. A pattern that does not compile or is longer than
// kMaxRegexPattern bytes, an input longer than kMaxRegexInput UTF-16 units, or a match that runs past the
// engine's step limit does not match.
bool matchesWhole(std::string_view pattern, std::string_view text, unsigned options);
inline constexpr int kMaxRegexInput = 65536;
// ICU's step limit leaves the work of each step to the pattern: every place the engine saves to come back to
// holds the places of all of the pattern's groups, so a pattern that repeats a group costs its length squared.
// Card-number rules are tens of characters.
inline constexpr std::size_t kMaxRegexPattern = 4096;

}  // namespace textmatching
