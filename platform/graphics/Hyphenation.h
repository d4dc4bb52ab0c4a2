#pragma once
// Hyphenation points of single words (libhyphen with the English and Russian dictionaries). Private to the
// graphics layer.
#include <cstddef>
#include <string_view>
#include <vector>

// UTF-16 positions inside word before which the word may be broken with a hyphen; empty for words of
// other scripts, short words and when no dictionary is installed.
std::vector<std::size_t> zdHyphenationPoints(std::u16string_view word);
