#include <gtest/gtest.h>

#include "util/String+Search.h"

namespace {

struct FormCase {
    std::string text, origin;
};

TEST(SearchForms, OriginFormKeepsLettersMarksNumbersAndFivePunctuationMarks) {
    const FormCase cases[] = {
        {"A-1, B.2 & C", "A-1, B.2 & C"},
        {"x/y", "xy"},
        {"a\tb", "ab"},
        {"a\u00A0b", "ab"},  // a no-break space is not the plain space
        {"\U0001F600", ""},  // outside the BMP: both surrogates are removable
        {"Кофе & Co. №1!", "Кофе & Co. 1"},
        {"«Пятёрочка»", "Пятёрочка"},
        {"O'Neil  (NY)", "ONeil  NY"},
        {"e\u0301clair", "e\u0301clair"},  // a letter with its combining mark stays whole
        // A heart with a variation selector: the selector is a mark, so the whole character stays.
        {"\u2764\uFE0F", "\u2764\uFE0F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(originString(c.text), c.origin) << c.text;
}

TEST(SearchForms, LatinFormTransliteratesWithoutDiacritics) {
    const FormCase cases[] = {
        {"Магнит", "Magnit"},
        {"Пятёрочка", "Paterocka"},
        {"Ёлка", "Elka"},
        {"Café", "Cafe"},
        {"Кофе & Co. №1!", "Kofe & Co. 1"},
        {"Plain Latin 42", "Plain Latin 42"},
        {"Ελλάδα", "Ellada"},
    };
    for (const auto& c : cases) EXPECT_EQ(latinString(c.text), c.origin) << c.text;
}

TEST(SearchForms, PatternsPutTheWordStartGroupBeforeTheForm) {
    EXPECT_EQ(latinRegex(""), ".*");
    EXPECT_EQ(originRegex(""), ".*");
    EXPECT_EQ(latinRegex("маг"), "(^|\\s|\\&|\\,|\\.|\\-)mag");
    EXPECT_EQ(originRegex("маг"), "(^|\\s|\\&|\\,|\\.|\\-)маг");
    // Only removable characters: not empty, but the form is, so the bare group remains.
    EXPECT_EQ(latinRegex("!!!"), "(^|\\s|\\&|\\,|\\.|\\-)");
    EXPECT_EQ(originRegex("\U0001F600"), "(^|\\s|\\&|\\,|\\.|\\-)");
}

struct MatchCase {
    std::string query, subject;
    bool latin, origin;  // whether the subject matches the query's Latin and origin pattern
};

TEST(SearchForms, QueriesMatchAtWordStartsInEitherScript) {
    const MatchCase cases[] = {
        {"mag", "Magnit", true, true},
        {"mag", "Supermagnit", false, false},
        {"mag", "Super-Magnit", true, true},
        {"mag", "Super Magnit", true, true},
        {"mag", "Super&Magnit", true, true},
        {"mag", "Super,Magnit", true, true},
        {"mag", "Super.Magnit", true, true},
        {"MAG", "magnit", true, true},
        {"a.b", "axb", true, true},  // the dot is any character
        {"oneil", "O'Neil", true, true},
        // A Cyrillic query finds a Latin stored form through its Latin pattern only.
        {"маг", "Magnit", true, false},
        {"маг", "Магнит", false, true},
        {"МАГ", "магнит", false, true},
        {"нит", "Магнит", false, false},
        {"маг", "«Магнит» у дома", false, true},
        {"дом", "«Магнит» у дома", false, true},
        {"coffee", "\U0001F600 Coffee", true, true},
        {"1", "Магазин №1", true, true},
        {"", "Anything", true, true},
        {"!!!", "Anything", true, true},
        {"mag", "", false, false},
        {"mag", "\U0001F600!", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeOfRegex(c.subject, latinRegex(c.query)).has_value(), c.latin)
            << "latin: " << c.query << " in " << c.subject;
        EXPECT_EQ(rangeOfRegex(c.subject, originRegex(c.query)).has_value(), c.origin)
            << "origin: " << c.query << " in " << c.subject;
    }
}

TEST(SearchForms, RangeIsInTheCleanedSubject) {
    auto r = rangeOfRegex("«Super» Magnit", latinRegex("mag"));
    ASSERT_TRUE(r);
    // Cleaned: "Super Magnit"; the match takes the space before the word.
    EXPECT_EQ(r->location, 5u);
    EXPECT_EQ(r->length, 4u);
    // A pattern that does not compile matches nothing.
    EXPECT_FALSE(rangeOfRegex("abc", "(unclosed"));
}

TEST(SearchForms, ContainsCharacterLooksAtEveryCodePoint) {
    auto digits = NSCharacterSet::decimalDigitCharacterSet();
    auto letters = NSCharacterSet::letterCharacterSet();
    EXPECT_TRUE(containsCharacter(digits, "7"));
    EXPECT_FALSE(containsCharacter(digits, "a"));
    EXPECT_TRUE(containsCharacter(letters, "Ж"));
    EXPECT_TRUE(containsCharacter(letters, "\U0001D400"));  // MATHEMATICAL BOLD CAPITAL A, outside the BMP
    EXPECT_TRUE(containsCharacter(digits, "1\uFE0F\u20E3"));  // keycap one
    EXPECT_FALSE(containsCharacter(letters, "\U0001F600"));
}

}  // namespace
