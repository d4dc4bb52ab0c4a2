#pragma once
// Text comparisons the platform makes in the device's locale (NSLocale::currentLocale): ordering that ignores
// case as people expect it in that language, searching that ignores case, and the capitalised form (each
// word's first letter in capitals, the rest in lower case).
#include <string>
#include <string_view>

// < 0, 0 or > 0 as a orders before, with or after b.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// True when the text holds the part, letter case aside (an empty part is held by no text).
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);
std::string capitalizedString(std::string_view text);
