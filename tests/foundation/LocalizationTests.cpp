// String tables (the strict reader and the bundle's look-up) and locales (components, the device's locale,
// country names from ICU's data).
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <fstream>
#include <functional>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLocale.h"
#include "foundation/NSStringsTable.h"
#include "testing/CostGrowth.h"
#include "testing/TestSupport.h"

namespace {

// Binary mode writes the bytes as given, and truncation drops what the file held, so a test can
// rewrite a table. The stream closes when the function returns, so the content is in the file
// before the bundle looks.
void writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(StringsTableTest, ReadsEntriesWithCommentsEscapesAndUTF8) {
    const std::string text =
        "\xEF\xBB\xBF/* A header\n   over two lines */\n"
        "\"Done\" = \"Готово\";  // trailing comment\n"
        "\"quote \\\"x\\\"\"=\"back\\\\slash\\ttab\\nline\";\n"
        "\"unicode\" = \"\\u0411\\U0456\\ud83d\\ude00\";\n"
        "\"empty\" = \"\";\n"
        "\"Сдача\" = \"Решта ₴\";\n";
    NSError error;
    auto table = NSStringsTableParse(text, &error);
    ASSERT_TRUE(table) << error.description();
    EXPECT_EQ(table->size(), 5u);
    EXPECT_EQ(table->at("Done"), "Готово");
    EXPECT_EQ(table->at("quote \"x\""), "back\\slash\ttab\nline");
    EXPECT_EQ(table->at("unicode"), "Бі\xF0\x9F\x98\x80");
    EXPECT_EQ(table->at("empty"), "");
    EXPECT_EQ(table->at("Сдача"), "Решта ₴");
    // Text without entries is a valid, empty table and not an error.
    EXPECT_TRUE(NSStringsTableParse("", &error)->empty());
    EXPECT_TRUE(NSStringsTableParse("  // only a comment", &error)->empty());
}

TEST(StringsTableTest, RefusesMalformedTextNamingTheLine) {
    struct Case {
        std::string text;
        // The position the message must name, searched for as text in the error's description.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"\"a\" = \"b\"", "line 1"},                       // no ";"
        {"\"a\" = \"b\";\n\"c\" \"d\";", "line 2"},        // no "="
        {"\"a\" = b;", "line 1"},                          // value not quoted
        {"a = \"b\";", "line 1"},                          // key not quoted
        {"\"a\" = \"b;\n", "line 2"},                      // quote not closed
        {"\"a\" = \"\\q\";", "line 1"},                    // unknown escape
        {"\"a\" = \"\\u12\";", "line 1"},                  // short \u
        {"\"a\" = \"\\ud83d\";", "line 1"},                // lone high surrogate
        {"\"a\" = \"b\";\n/* open", "line 2"},             // comment not closed
        {"\"a\" = \"b\";\n\n\"a\" = \"c\";", "line 3"},    // key twice
        {"\"a\" = \"\xC3\";", "line 1"},                   // cut UTF-8
        {"\"a\" = \"\xED\xA0\x80\";", "line 1"},           // encoded surrogate
        {"\xFF\xFE\"\0a\0\"\0", "line 1"},                 // UTF-16
    };
    for (auto& c : cases) {
        // A new error for each case, so a domain or code left by the previous one cannot satisfy
        // the checks.
        NSError error;
        EXPECT_FALSE(NSStringsTableParse(c.text, &error)) << c.text;
        EXPECT_EQ(error.domain, NSStringsTableErrorDomain) << c.text;
        EXPECT_EQ(error.code, NSStringsTableFormatError) << c.text;
        EXPECT_NE(error.localizedDescription().find(c.line), std::string::npos) << c.text << ": " << error.description();
    }
}

TEST(StringsTableTest, BundleLooksUpItsOwnTablesAndAnswersTheKeyWhenMissing) {
    auto folder = zdtest::makeTempFolder("bundle");
    writeFile(folder + "/Localizable.strings", "\"Done\" = \"Готово\";");
    writeFile(folder + "/Offers.strings", "\"Like\" = \"Нравится\";");
    // The closing ";" is missing, which makes the whole table malformed.
    writeFile(folder + "/Broken.strings", "\"Like\" = \"Нравится\"");
    auto bundle = NSBundle::bundleWithPath(folder);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizedStringForKey("Done"), "Готово");
    EXPECT_EQ(bundle->localizedStringForKey("Done", "", "Localizable"), "Готово");
    EXPECT_EQ(bundle->localizedStringForKey("Like", "", "Offers"), "Нравится");
    EXPECT_EQ(bundle->localizedStringForKey("Missing"), "Missing");
    // The second argument replaces the key as the answer for a missing entry; when it is empty,
    // the key itself comes back.
    EXPECT_EQ(bundle->localizedStringForKey("Missing", "Fallback"), "Fallback");
    EXPECT_EQ(bundle->localizedStringForKey("Done", "", "NoSuchTable"), "Done");
    // A table name that climbs out of the bundle is answered like a table that does not exist.
    EXPECT_EQ(bundle->localizedStringForKey("Done", "", "../Localizable"), "Done");

    // Cleared so that the count below covers only the two look-ups that follow.
    Log::clearCaptured();
    EXPECT_EQ(bundle->localizedStringForKey("Like", "", "Broken"), "Like");
    EXPECT_EQ(bundle->localizedStringForKey("Like", "", "Broken"), "Like");
    std::size_t reports = 0;
    for (auto& e : Log::captured())
        if (e.message.find("Broken.strings is malformed") != std::string::npos) ++reports;
    // Two look-ups but one report: the failure is remembered for as long as the file stays the
    // same.
    EXPECT_EQ(reports, 1u);

    // A changed file is read again.
    writeFile(folder + "/Broken.strings", "\"Like\" = \"Подобається\";  ");
    // The new text is also longer than the old one, so the file differs in size even if both
    // writes carry the same timestamp.
    EXPECT_EQ(bundle->localizedStringForKey("Like", "", "Broken"), "Подобається");
}

TEST(LocaleTest, ComponentsOfIdentifiers) {
    struct Case {
        const char* identifier;
        const char* language;
        const char* country;
    };
    // Both "_" and "-" separate language from country, and either part may be absent: "_RU" has an
    // empty language and the country RU.
    const std::vector<Case> cases = {
        {"ru", "ru", ""}, {"uk_UA", "uk", "UA"}, {"en-US", "en", "US"}, {"", "", ""}, {"_RU", "", "RU"},
    };
    for (auto& c : cases) {
        NSLocale locale(c.identifier);
        EXPECT_EQ(locale.languageCode(), c.language) << c.identifier;
        EXPECT_EQ(locale.countryCode(), c.country) << c.identifier;
        // The identifier is kept as written, so "en-US" is not turned into "en_US".
        EXPECT_EQ(locale.localeIdentifier(), c.identifier);
    }
    EXPECT_TRUE(NSLocale("ru").isEqual(NSLocale("ru")));
    EXPECT_FALSE(NSLocale("ru").isEqual(NSLocale("ru_RU")));
}

TEST(LocaleTest, CurrentLocaleIsASettingOverTheEnvironment) {
    setenv("ZENDAROX_LOCALE", "uk_UA", 1);
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "uk_UA");
    // Removed before LC_ALL is set, so the next answers can come only from LC_ALL. Each call must
    // look at the environment again, since the test changes it between calls.
    unsetenv("ZENDAROX_LOCALE");
    setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
    // The encoding and the modifier are cut off: "de_DE.UTF-8@euro" leaves "de_DE".
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "de_DE");
    setenv("LC_ALL", "C.UTF-8", 1);
    // The C locale names no language or country, so en_US stands in for it.
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "en_US");
    // LC_ALL still says C.UTF-8, so the answer "ru" shows that an identifier set in code wins over
    // the environment.
    NSLocale::setCurrentLocaleIdentifier("ru_RU");
    EXPECT_EQ(NSLocale::currentLocale()->languageCode(), "ru");
    // Clearing the setting returns to the environment, which still gives en_US.
    NSLocale::setCurrentLocaleIdentifier(std::nullopt);
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "en_US");
}

TEST(LocaleTest, CountryNamesInTheLocalesLanguage) {
    // Expected names are asked of ICU directly, so the test holds whichever wording its data uses.
    auto icuName = [](const char* country, const char* locale) {
        icu::UnicodeString name;
        icu::Locale("", country).getDisplayCountry(icu::Locale(locale), name);
        std::string out;
        name.toUTF8String(out);
        return out;
    };
    EXPECT_EQ(NSLocale("ru").displayNameForCountryCode("UA"), icuName("UA", "ru"));
    EXPECT_EQ(NSLocale("uk").displayNameForCountryCode("RU"), icuName("RU", "uk"));
    EXPECT_EQ(NSLocale("en").displayNameForCountryCode("ua"), icuName("UA", "en"));
    // A fixed answer beside the computed ones: when ICU lacks the data it returns the code itself,
    // and both sides of the comparisons above could then agree on "UA".
    EXPECT_EQ(NSLocale("en").displayNameForCountryCode("UA"), "Ukraine");
    // "QQ" has the right form but names no country; the others have a wrong length or characters
    // that are not letters. The answer is empty and does not echo the code.
    for (const char* code : {"QQ", "", "U", "UKRA", "U-", "../"})
        EXPECT_FALSE(NSLocale("ru").displayNameForCountryCode(code)) << code;
}

// Reading a table costs about its size: many entries, many comments, one value of many escapes.
TEST(StringsTableTest, ReadingCostsAboutTheTablesSize) {
    // Turns a text shape into a task for the cost check. The text is built once, when the size is
    // given, and the inner function only parses it, so building it is not part of the work
    // measured.
    auto reading = [](std::function<std::string(std::size_t)> shape) {
        return [shape](std::size_t n) -> std::function<void()> {
            const std::string text = shape(n);
            return [text] { EXPECT_TRUE(NSStringsTableParse(text)); };
        };
    };
    auto repeated = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // Numbered keys keep the entries distinct; a repeated key would be refused and parsing would
    // stop early.
    EXPECT_TRUE(zdtest::costGrowsLinearly("entries", reading([](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\" = \"value\";\n";
        return text;
    }), 1000));
    // One real entry follows the comments, so the reader has to get through all of them to reach
    // it.
    EXPECT_TRUE(zdtest::costGrowsLinearly("comments", reading([&](std::size_t n) {
        return repeated("/* c */ // line\n", n) + "\"k\" = \"v\";";
    }), 16000));
    // Each piece holds three escapes, so size n puts 3n of them into a single value. Copying the
    // value again at each escape would grow with the square of n and show here.
    EXPECT_TRUE(zdtest::costGrowsLinearly("escapes in one value", reading([&](std::size_t n) {
        return "\"k\" = \"" + repeated("\\U00e9\\n\\\"", n) + "\";";
    }), 4000));
}
