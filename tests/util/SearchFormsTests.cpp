#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "testing/CostGrowth.h"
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

TEST(SearchForms, FoldedFormDropsMarksButKeepsLettersOfTheirOwn) {
    const FormCase cases[] = {
        {"Ёлка", "Елка"},
        {"Café «Élan»", "Cafe Elan"},
        {"e\u0301clair", "eclair"},
        {"Йогурт и\u0306 й", "Йогурт й й"},  // й, written whole or as и with a breve, stays й
        {"Їжак, Ірис", "Їжак, Ірис"},
        {"Ўзбекистон", "Ўзбекистон"},
        {"Магнит", "Магнит"},  // no transliteration
        {"Zara №1!", "Zara 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(foldedString(c.text), c.origin) << c.text;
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

// The names of the catalogue that the typed query finds, in catalogue order; each name goes with its Latin
// form, as names are stored.
std::vector<std::string> namesFound(const std::vector<std::string>& catalogue, const std::string& typed) {
    const SearchQuery query(typed);
    std::vector<std::string> found;
    for (const auto& name : catalogue)
        if (query.matchesName(name, latinString(name))) found.push_back(name);
    return found;
}

// One catalogue, names in both scripts (one name in three languages, as a brand has them), and the names each
// query finds. Cyrillic letters that share a Latin letter (ш, щ and с are all "s"; я/а, ж/з, ч/ц, ю/у, э/е
// likewise) stay apart in Cyrillic names; a Latin spelling of the query still bridges to names that have no
// Cyrillic letter.
TEST(SearchQuery, FindsNamesAsWrittenAndAcrossScriptsOnly) {
    const std::vector<std::string> catalogue = {
        "Спортмастер", "Шоколадница", "Щука", "Магнит", "Мясная лавка", "Жасмин", "Золотое яблоко", "Чайхона",
        "Цветы", "Юлмарт", "Улыбка", "Эльдорадо", "Евроопт", "Ёлка", "Иволга", "Йога-центр", "Їжак", "Ірис",
        "Zara Home", "Café Pushkin", "ZooWorld, ЗооМир, ЗооСвіт", "SportLine, СпортЛиния, СпортЛінія", "Кофе & Co.",
        "Аптека 24", "Магазин №1",
    };
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"с", {"Спортмастер", "SportLine, СпортЛиния, СпортЛінія"}},
        {"ш", {"Шоколадница"}},  // neither Спортмастер nor SportLine
        {"щ", {"Щука"}},
        {"ма", {"Магнит", "Магазин №1"}},
        {"мя", {"Мясная лавка"}},
        {"а", {"Аптека 24"}},
        {"я", {"Золотое яблоко"}},
        {"з", {"Золотое яблоко", "Zara Home", "ZooWorld, ЗооМир, ЗооСвіт"}},
        // A name with no Cyrillic letter is met through the query's Latin spelling, where ж is zh and ч is ch.
        {"ж", {"Жасмин"}},
        {"ч", {"Чайхона"}},
        {"ц", {"Цветы", "Йога-центр", "Café Pushkin"}},
        {"ю", {"Юлмарт"}},
        {"у", {"Улыбка"}},
        {"э", {"Эльдорадо"}},
        {"е", {"Евроопт", "Ёлка"}},
        {"ё", {"Евроопт", "Ёлка"}},  // ё is е with a mark
        {"ЁЛ", {"Ёлка"}},
        {"и", {"Иволга"}},           // й is a letter of its own
        {"й", {"Йога-центр"}},
        {"ї", {"Їжак"}},
        {"і", {"Ірис"}},
        {"пуш", {"Café Pushkin"}},   // a Cyrillic query, a Latin name
        {"зара", {"Zara Home"}},
        {"хом", {"Zara Home"}},
        {"зоо", {"ZooWorld, ЗооМир, ЗооСвіт"}},
        {"ко", {"Кофе & Co."}},      // the Cyrillic word of a mixed name, not its Latin one
        {"зоов", {}},                // nor the Latin name of a name that has Cyrillic ones
        // Latin queries: as written, and against the Latin form of Cyrillic names.
        {"s", {"Спортмастер", "Шоколадница", "Щука", "SportLine, СпортЛиния, СпортЛінія"}},
        {"magnit", {"Магнит"}},
        {"zoom", {"ZooWorld, ЗооМир, ЗооСвіт"}},
        {"co", {"Кофе & Co."}},
        {"kof", {"Кофе & Co."}},
        {"cafe", {"Café Pushkin"}},
        {"CAFÉ", {"Café Pushkin"}},
        {"home", {"Zara Home"}},
        {"ome", {}},                 // inside a word
        // Digits belong to no script.
        {"24", {"Аптека 24"}},
        {"№1", {"Магазин №1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(namesFound(catalogue, c.query), c.found) << "query '" << c.query << "'";
    // The empty query finds every name; search words are matched as typed.
    for (const auto& name : catalogue) EXPECT_TRUE(SearchQuery("").matchesName(name, latinString(name))) << name;
    EXPECT_TRUE(SearchQuery("лент").matchesWords("лента, lenta"));
    EXPECT_TRUE(SearchQuery("lent").matchesWords("лента, lenta"));
    EXPECT_FALSE(SearchQuery("ленто").matchesWords("лента, lenta"));
}

// Names in Latin letters only, met by Cyrillic queries through their Latin spelling: a letter that stands for
// two Latin letters keeps both, so it finds the names that start with the pair and not those that start with
// one letter of it. A query letter that is the first of a pair ("с" of "sh") is a start like any other.
TEST(SearchQuery, ACyrillicLetterForTwoLatinLettersKeepsBothAcrossScripts) {
    const std::vector<std::string> catalogue = {
        "Sephora", "Shell", "Shchuka Fish", "Mango", "Zara Home", "Zhivago", "Chanel", "Cirque", "Arena",
        "Yandex", "Yugo", "York", "Jysk", "Yerevan Grill", "Yi Fang", "Udacha", "Шоколадница", "Ёлка",
    };
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"ш", {"Shell", "Shchuka Fish", "Шоколадница"}},  // not Sephora
        {"ШЕЛ", {"Shell"}},
        {"щ", {"Shchuka Fish"}},
        {"с", {"Sephora", "Shell", "Shchuka Fish"}},
        {"сеф", {}},  // ph is not ф
        {"мя", {}},   // not Mango
        {"ма", {"Mango"}},
        {"манго", {"Mango"}},
        {"ж", {"Zhivago"}},  // not Zara Home
        {"з", {"Zara Home", "Zhivago"}},
        {"зара х", {"Zara Home"}},
        {"ч", {"Chanel"}},  // not Cirque
        {"ц", {"Chanel", "Cirque"}},
        {"я", {"Yandex"}},  // not Arena
        {"а", {"Arena"}},
        {"ю", {"Yugo"}},  // not Udacha
        {"у", {"Udacha"}},
        {"удач", {"Udacha"}},  // ч at the end of the query
        {"ё", {"York", "Ёлка"}},
        {"й", {"Yandex", "Yugo", "York", "Yerevan Grill", "Yi Fang"}},  // not Jysk
        {"є", {"Yerevan Grill"}},
        {"ї", {"Yi Fang"}},
        {"шок", {"Шоколадница"}},  // a Cyrillic name as written
        // Latin queries against Cyrillic names: the names' Latin forms, as stored.
        {"s", {"Sephora", "Shell", "Shchuka Fish", "Шоколадница"}},
        {"sokolad", {"Шоколадница"}},
        {"elk", {"Ёлка"}},
        {"j", {"Jysk"}},
    };
    for (const auto& c : cases) EXPECT_EQ(namesFound(catalogue, c.query), c.found) << "query '" << c.query << "'";
}

// Keyboards type the apostrophe as different characters (the Ukrainian layout's is U+02BC, a letter to
// Unicode): a query and a name meet whichever look-alike each was written with.
TEST(SearchQuery, EveryApostropheLookAlikeIsOneAndTheSame) {
    const char* const apostrophes[] = {
        "'",       // U+0027, the typewriter one
        "’",       // U+2019, the typographic one the catalogue uses
        "ʼ",       // U+02BC, the Ukrainian and Belarusian layouts'
        "‘",       // U+2018
        "‛",       // U+201B
        "ʹ",       // U+02B9
        "ʻ",       // U+02BB
        "ʽ",       // U+02BD
        "`",       // U+0060
        "´",       // U+00B4
        "′",       // U+2032
        "＇",      // U+FF07
    };
    for (const std::string a : apostrophes) {
        SCOPED_TRACE("apostrophe '" + a + "'");
        const std::vector<std::string> catalogue = {"Кав’ярня Світ", "Сімʼя", "O'Neill", "Кава", "Сім морів",
                                                    "Пекарня Кав" + a + "ярчик"};
        EXPECT_EQ(namesFound(catalogue, "кав" + a + "ярн"), std::vector<std::string>{"Кав’ярня Світ"});
        EXPECT_EQ(namesFound(catalogue, "Сім" + a + "я"), std::vector<std::string>{"Сімʼя"});
        EXPECT_EQ(namesFound(catalogue, "o" + a + "neil"), std::vector<std::string>{"O'Neill"});
        // A name written with the look-alike, found by the typewriter and the Ukrainian keyboard's apostrophe.
        EXPECT_EQ(namesFound(catalogue, "кав'ярч"), std::vector<std::string>{"Пекарня Кав" + a + "ярчик"});
        EXPECT_EQ(namesFound(catalogue, "кавʼярч"), std::vector<std::string>{"Пекарня Кав" + a + "ярчик"});
        // Search words given by hand likewise.
        EXPECT_TRUE(SearchQuery("кав" + a + "ярн").matchesWords("кав’ярня, kavyarnya"));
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

// A typed or pasted query of any length is prepared and matched against names in time to its length.
TEST(SearchQuery, ALongQueryCostsAboutItsLength) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Магнит", latinString("Магнит")}, {"Zara Home", latinString("Zara Home")},
        {"Спортмастер", latinString("Спортмастер")}, {"Café Pushkin", latinString("Café Pushkin")}};
    auto searching = [&](std::string piece) {
        return [&names, piece](std::size_t n) -> std::function<void()> {
            std::string query;
            for (std::size_t i = 0; i < n; ++i) query += piece;
            return [&names, query] {
                const SearchQuery prepared(query);
                for (const auto& [name, latin] : names) EXPECT_FALSE(prepared.matchesName(name, latin));
            };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("a Latin query", searching("magnit "), 400));
    EXPECT_TRUE(zdtest::costGrowsLinearly("a Cyrillic query", searching("щука "), 400));
    EXPECT_TRUE(zdtest::costGrowsLinearly("a query of wildcards", searching(".-"), 800));
}

}  // namespace
