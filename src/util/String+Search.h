#pragma once
// Search forms of names and queries, so that a query finds a name whichever script (Latin or Cyrillic) each
// is written in, and only where the query stands at the start of a word.
//   origin form: the text without every character that is neither a letter, mark or number of any script nor
//                one of space, "&", ",", "." and "-", and without the apostrophe in any of its look-alikes
//                (', ’, ʼ and the others keyboards type), so that each meets the others;
//   Latin form:  the origin form transliterated to Latin letters (ICU Any-Latin) without combining marks;
//   folded form: the origin form without combining marks, each letter left in its own script (see
//                foldedString);
//   patterns:    the word-start group "(^|\s|\&|\,|\.|\-)" followed by a query's origin or Latin form
//                (".*" for the empty query); the form is not escaped, so a "." matches any one character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSCharacterSet.h"

std::string originString(const std::string& text);
std::string latinString(const std::string& text);
// The origin form with its marks removed, so that "Café" meets "cafe" and "Ёлка" meets "Елка" (Russian text
// often writes е for ё). The letters й, ї and ў are kept whole: in the alphabets that have them they are
// letters of their own, not и, і and у with a mark, and a word with one is never spelt with the other.
std::string foldedString(const std::string& text);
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

// A typed query, prepared once for a filter run, and the tests of names and search words against it, all at
// word starts and ignoring case. A name is matched as written, marks ignored (folded forms on both sides);
// Latin forms bridge two scripts only:
//   - a query in Latin letters also meets the name's Latin form ("magnit" finds "Магнит");
//   - a query in another script meets, through a Latin spelling of it, a name that has no letter of that
//     script ("зара" finds "Zara Home"). In that spelling a Cyrillic letter that stands for two Latin letters
//     keeps both ("ш" is "sh": it finds "Shell", not "Sephora"; "я" is "ya", "ж" is "zh", "й" is "y"), where
//     the Latin form would merge it with another letter. A name written in the query's script, in any of its
//     languages, is met as written only: the Latin forms of names merge letters too ("ш", "щ" and "с" are all
//     "s"), so the bridge would find names the query does not spell ("ш" finding "Спортмастер" or its
//     English name).
class SearchQuery {
public:
    explicit SearchQuery(const std::string& query);

    // names: the name or names as written (several joined by ", "); latinForm: their Latin form, as stored
    // with them (latinString of each name).
    bool matchesName(const std::string& names, const std::string& latinForm) const;
    // Words given by hand in any script (a brand's keywords): the query as typed.
    bool matchesWords(const std::string& words) const;

private:
    std::string folded_;        // the query's folded form behind the word-start group
    std::string bridge_;        // the query's Latin spelling behind the word-start group
    std::string origin_;        // originRegex of the query
    std::vector<int> scripts_;  // the scripts of the query's letters other than Latin (ICU script codes)
};

// The word-start group followed by the text.
std::string multilanguageRegexPattern(const std::string& text);
// Everything but letters, marks, numbers and the five kept characters; every apostrophe look-alike.
NSCharacterSet multilanguageRemoveableCharacterSet();
