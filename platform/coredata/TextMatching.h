#pragma once
// Text comparison for predicates and sort descriptors, through ICU (not for application code).
#include <string>
#include <string_view>

namespace textmatching {

enum : unsigned { CaseInsensitive = 1, DiacriticInsensitive = 2 };

// The text as compared under the options: case-folded, and with combining marks removed.
std::string fold(std::string_view text, unsigned options);

// Whether the whole text matches the ICU regular expression. A pattern that does not compile, an input
// longer than kMaxRegexInput UTF-16 units, or a match that runs past the engine's step limit does not match.
bool matchesWhole(std::string_view pattern, std::string_view text, unsigned options);
inline constexpr int kMaxRegexInput = 65536;

}  // namespace textmatching
