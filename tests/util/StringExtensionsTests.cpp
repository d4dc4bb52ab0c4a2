#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <functional>

#include "foundation/Log.h"
#include "testing/CostGrowth.h"
#include "util/String+Extensions.h"

namespace {

struct DigestCase {
    std::string text, sha1, md5;
};

TEST(StringExtensions, DigestsAreLowerCaseHexOfUTF8Bytes) {
    const DigestCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        // Two bytes per Cyrillic letter.
        {"привет", "e24505f94db2b5df4c7c2596b0788e720e073021", "608333adc72f545078ede3aad71bfe74"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha1(c.text), c.sha1) << c.text;
        EXPECT_EQ(md5(c.text), c.md5) << c.text;
    }
}

// "a", a thumbs-up with a skin tone (four UTF-16 units), "e" with a combining acute, "b".
const std::string kMixed = "a\U0001F44D\U0001F3FDe\u0301b";

TEST(StringExtensions, SubscriptsCountUserPerceivedCharacters) {
    EXPECT_EQ(characterCount(kMixed), 4u);
    EXPECT_EQ(subscript(kMixed, 0), "a");
    EXPECT_EQ(subscript(kMixed, 1), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(subscript(kMixed, 2), "e\u0301");
    EXPECT_EQ(subscript(kMixed, 1, 3), "\U0001F44D\U0001F3FDe\u0301");
    EXPECT_EQ(subscript(kMixed, 2, 2), "");
    // Out of bounds gives nothing rather than crashing.
    EXPECT_EQ(subscript(kMixed, 4), std::nullopt);
    EXPECT_EQ(subscript(kMixed, 3, 5), std::nullopt);
    EXPECT_EQ(subscript(kMixed, 3, 2), std::nullopt);
    EXPECT_EQ(subscript(std::string("\r\nx"), 0), "\r\n");
}

TEST(StringExtensions, InsertGoesBeforeTheCharacterAtThePosition) {
    EXPECT_EQ(insert(kMixed, "<", 0), "<" + kMixed);
    EXPECT_EQ(insert(kMixed, ">", 4), kMixed + ">");
    EXPECT_EQ(insert(kMixed, "|", 2), "a\U0001F44D\U0001F3FD|e\u0301b");
    EXPECT_EQ(insert(kMixed, "|", 5), std::nullopt);
    EXPECT_EQ(insert("", "x", 0), "x");
}

struct ReplaceCase {
    std::string text, target, replacement, expected;
};

TEST(StringExtensions, ReplaceSearchesAgainUntilNoneIsLeftAndAlwaysEnds) {
    const ReplaceCase cases[] = {
        {"Code sent to [phone]", "[phone]", "+7 912", "Code sent to +7 912"},
        {"[a] and [a]", "[a]", "x", "x and x"},
        {"no placeholder", "[phone]", "x", "no placeholder"},
        {"unchanged", "", "x", "unchanged"},
        {"", "[a]", "x", ""},
        {"remove--dashes--", "--", "", "removedashes"},
        // A replacement holding the target is inserted once per occurrence and the call ends...
        {"[phone] / [phone]", "[phone]", "<[phone]>", "<[phone]> / <[phone]>"},
        // ...otherwise occurrences that a replacement forms with its neighbours are replaced too.
        {"aaaa", "aa", "a", "a"},
        {"[[x]x]", "[x]", "[", "[["},
        {"aab", "ab", "ba", "baa"},
        {"-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----", "",
         "\nMII\n-----END CERTIFICATE-----"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaced(c.text, c.target, c.replacement), c.expected) << c.text;
        std::string inPlace = c.text;
        replace(inPlace, c.target, c.replacement);
        EXPECT_EQ(inPlace, c.expected) << c.text;
    }
}

TEST(StringExtensions, ReplaceFinishesLongRewritesAndStopsOnlyRunawayOnes) {
    // Moving every "a" behind every "b" takes one replacement per pair: 1,600 for forty of each.
    std::string sorted = replaced(std::string(40, 'a') + std::string(40, 'b'), "ab", "ba");
    EXPECT_EQ(sorted, std::string(40, 'b') + std::string(40, 'a'));
    std::string longer = replaced(std::string(300, 'a') + std::string(300, 'b'), "ab", "ba");
    EXPECT_EQ(longer, std::string(300, 'b') + std::string(300, 'a'));
    EXPECT_FALSE(Log::capturedContains("replace stopped"));

    // Each replacement doubles what follows the "a"s: without a bound this would write 2^30 "b"s.
    std::string runaway = replaced(std::string(30, 'a') + "b", "ab", "bba");
    EXPECT_NE(runaway.find("ab"), std::string::npos);
    EXPECT_LT(runaway.size(), 1'000'000u);
    EXPECT_TRUE(Log::capturedContains("replace stopped after"));
    // The texts themselves may be secrets: only sizes are logged.
    EXPECT_FALSE(Log::capturedContains("bba"));
}

TEST(StringExtensions, PlaceholdersAreFilledInOnePass) {
    using Placeholders = std::vector<std::pair<std::string, std::string>>;
    const Placeholders device = {{"[hardwareCard]", "KX [discountCard]"}, {"[discountCard]", "Zerno"}};
    const struct {
        std::string text;
        Placeholders placeholders;
        std::string expected;
    } cases[] = {
        // A value holding another placeholder is not filled in again, whichever comes first.
        {"[hardwareCard] holds [discountCard].", device, "KX [discountCard] holds Zerno."},
        {"[discountCard] on [hardwareCard]", device, "Zerno on KX [discountCard]"},
        {"[a][a] [b", {{"[a]", "x"}, {"[b]", "y"}}, "xx [b"},
        {"no placeholders", device, "no placeholders"},
        {"", device, ""},
        // The first listed wins where two start at the same spot; an empty placeholder is never matched.
        {"[ab]", {{"[a", "1"}, {"[ab]", "2"}}, "1b]"},
        {"text", {{"", "x"}}, "text"},
        {"Ключ [город]", {{"[город]", "Пермь"}}, "Ключ Пермь"},
    };
    for (const auto& c : cases) EXPECT_EQ(replacedPlaceholders(c.text, c.placeholders), c.expected) << c.text;
}

TEST(StringExtensions, TrimmedRemovesUnicodeWhitespaceAtBothEndsOnly) {
    EXPECT_EQ(trimmed("  \ntext \t"), "text");
    EXPECT_EQ(trimmed("    "), "");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("\u00A0\u2003a b\u0085\u2029"), "a b");
    EXPECT_EQ(trimmed("\u200Bx"), "\u200Bx");  // a zero-width space is a format character, not a separator
}

TEST(StringExtensions, DoubleValueUsesTheCurrentLocale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ru_RU"), status);
    EXPECT_EQ(doubleValue(""), 0.0);
    EXPECT_EQ(doubleValue("abc"), 0.0);
    EXPECT_EQ(doubleValue("12"), 12.0);
    EXPECT_EQ(doubleValue("1,5"), 1.5);
    EXPECT_EQ(doubleValue("-3,25"), -3.25);
    EXPECT_EQ(doubleValue("12abc"), 0.0);  // the whole text must be the number

    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_EQ(doubleValue("12"), 12.0);
    EXPECT_EQ(doubleValue("1.5"), 1.5);
    EXPECT_EQ(doubleValue("abc"), 0.0);
}

TEST(StringExtensions, DigitsStringReadsDecimalDigitsOfEveryScriptAsASCII) {
    const std::pair<std::string, std::string> cases[] = {
        {"+7 (9) 1-2", "7912"},
        {"no digits", ""},
        {"x\u0663y4", "34"},                     // ARABIC-INDIC DIGIT THREE
        {"\u0669\u0661\u0662", "912"},            // Arabic-Indic
        {"\u06F4\u06F2", "42"},                  // Extended Arabic-Indic (Persian)
        {"\u096F\u0967\u0968", "912"},            // Devanagari
        {"\uFF11\uFF12", "12"},                  // fullwidth
        {"\U0001D7D7\U0001D7CF", "91"},           // mathematical bold: beyond the 16-bit range
        {"\u00BD", ""},                          // a fraction is a number but no decimal digit
        {"\u00B2\u2168 no digits", ""},          // a superscript and a Roman numeral are no decimal digits
        {"1\xFF" "2", "12"},                      // a malformed byte is skipped
        {"", ""},
    };
    for (const auto& [text, digits] : cases) EXPECT_EQ(digitsString(text), digits) << text;
}

TEST(StringExtensions, QueryParametersArePercentEncoded) {
    EXPECT_EQ(stringWithQueryParameters({}), "");
    EXPECT_EQ(stringWithQueryParameters({{"a", Value("b c")}}), "a=b%20c");
    EXPECT_EQ(stringWithQueryParameters({{"utm_source", Value("x&admin=1")}, {"k=", Value("Кофе")}}),
              "k%3D=%D0%9A%D0%BE%D1%84%D0%B5&utm_source=x%26admin%3D1");
    EXPECT_EQ(stringWithQueryParameters({{"n", Value(2)}, {"d", Value(1.5)}, {"w", Value(2.0)}, {"b", Value(true)}}),
              "b=1&d=1.5&n=2&w=2");
    std::string two = stringWithQueryParameters({{"a", Value("1")}, {"b", Value("2")}});
    EXPECT_EQ(std::count(two.begin(), two.end(), '&'), 1);
}

TEST(StringExtensions, TransformedAppliesEachTransformInOrder) {
    EXPECT_EQ(transformed("Магнит", {kCFStringTransformToLatin}), "Magnit");
    EXPECT_EQ(transformed("Café", {kCFStringTransformStripCombiningMarks}), "Cafe");
    EXPECT_EQ(transformed("Ёлка", {kCFStringTransformToLatin, kCFStringTransformStripCombiningMarks}), "Elka");
    // A transform ICU refuses leaves that step out; the others still apply.
    EXPECT_EQ(transformed("Магнит", {"No-Such-Transform", kCFStringTransformToLatin}), "Magnit");
    EXPECT_EQ(transformed("text", {"No-Such-Transform"}), "text");
}

struct FilterCase {
    const char* name;
    std::string text;
    NSCharacterSet set;
    std::string deleted, left;
};

TEST(StringExtensions, CharacterSetFiltersTestEveryUTF16Unit) {
    auto digits = NSCharacterSet::decimalDigitCharacterSet();
    auto letterE = NSCharacterSet::characterSetWithCharactersInString("e");
    auto alnum = NSCharacterSet::alphanumericCharacterSet();
    auto grinning = NSCharacterSet::characterSetWithCharactersInString("\U0001F600");
    const FilterCase cases[] = {
        {"digits", "12a3", digits, "a", "123"},
        // e + combining acute: one unit in the set, one not, so the character survives both.
        {"decomposed letter", "e\u0301x", letterE, "e\u0301x", "e\u0301"},
        // Outside the BMP the two surrogates are tested, and neither is alphanumeric.
        {"emoji vs letters", "a\U0001F600", alnum, "\U0001F600", "a"},
        // A set holding U+1F600 holds neither of its surrogates.
        {"emoji in its own set", "a\U0001F600", grinning, "a\U0001F600", ""},
        {"empty", "", digits, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringByDeletingCharactersInSet(c.text, c.set), c.deleted) << c.name;
        EXPECT_EQ(stringByLeavingCharactersInSet(c.text, c.set), c.left) << c.name;
    }
}

struct MarkupCase {
    std::string html, text;
};

TEST(StringExtensions, RemovingHTMLTagsKeepsCharacterDataUpToTheFirstError) {
    const MarkupCase cases[] = {
        {"<p>Hello <b>world</b></p>", "Hello world"},
        {"", ""},
        {"plain text", "plain text"},
        {"a<br/>b", "ab"},
        {"<a href=\"x\" title='y'>link</a><!-- note -->!", "link!"},
        // References of three to five letters or digits are removed before parsing.
        {"Tom &amp; Jerry", "Tom  Jerry"},
        {"&laquo;Sale&raquo;&nbsp;now", "Salenow"},
        // Two-letter entities and numeric references are decoded by the parser.
        {"&lt;b&gt; &#1052;&#x41;", "<b> МA"},
        // An undefined entity, a lone ampersand or less-than sign, or broken nesting end the parse.
        {"Wait&hellip; more", "Wait"},
        {"AT&T rocks", "AT"},
        {"x < y", "x "},
        {"<b>bold</i> tail", "bold"},
        {"<b>unclosed", "unclosed"},
        // CDATA blocks are left out.
        {"<![CDATA[hidden]]>shown", "shown"},
        // No document type, so no entity of the text's own can be defined or expanded.
        {"<!DOCTYPE r [<!ENTITY boom \"BOOM\">]>&boom;", ""},
        {"Ünïcödé <i>текст</i>", "Ünïcödé текст"},
    };
    for (const auto& c : cases) EXPECT_EQ(stringByRemovingHTMLTags(c.html), c.text) << c.html;
}

// The markup library checks the attributes of one element against each other, and looks names up through
// every namespace declared, in time to their square: an element with more than 64 attributes, or a 65th
// namespace declaration, is taken as the text's first error, and stripping costs about the text's size
// whatever its shape.
TEST(StringExtensions, RemovingTagsCostsAboutTheTextsSizeWhateverItsShape) {
    auto attributes = [](std::size_t n, const std::string& prefix) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += " " + prefix + std::to_string(i) + "=\"v\"";
        return out;
    };
    const MarkupCase cases[] = {
        {"<b>kept</b><i" + attributes(64, "a") + ">and this</i>", "keptand this"},
        {"<b>kept</b><i" + attributes(65, "a") + ">lost</i>", "kept"},
        {"<b>kept</b><i" + attributes(65, "xmlns:p") + ">lost</i>", "kept"},
        // Quoted values may hold what would otherwise count.
        {"<i title=\"a=b=c\" alt='x=\"y\"'>shown</i>", "shown"},
        {"<!--<i" + attributes(65, "a") + ">-->shown<![CDATA[<i" + attributes(65, "a") + ">]]>", "shown"},
    };
    for (const auto& c : cases) EXPECT_EQ(stringByRemovingHTMLTags(c.html), c.text) << c.html.substr(0, 60);
    std::string declared = "<b>kept</b>";
    for (int i = 0; i < 64; ++i) declared += "<e xmlns:p" + std::to_string(i) + "=\"u\">";
    EXPECT_EQ(stringByRemovingHTMLTags(declared + "also<f xmlns:q=\"u\">lost"), "keptalso");

    auto stripping = [](std::function<std::string(std::size_t)> shape) {
        return [shape](std::size_t n) -> std::function<void()> {
            const std::string text = shape(n);
            return [text] { stringByRemovingHTMLTags(text); };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("attributes of one element", stripping([&](std::size_t n) {
        return "<i" + attributes(n, "a") + ">text</i>";
    }), 8'000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("namespaces declared on nested elements", stripping([](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "<e xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\">";
        return text;
    }), 8'000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("many small elements", stripping([](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "<b a=\"1\">x</b>";
        return text;
    }), 8'000));
}

// libxml2 is opened by the first text stripped; without it texts come out empty (as an unparsable text does),
// said once in the log, and a later open works again.
TEST(StringExtensions, RemovingHTMLTagsWithoutTheMarkupLibraryGivesNothingAndSaysSoOnce) {
    Log::setCaptureEnabled(true);
    Log::clearCaptured();
    reopenMarkupLibraryForTesting({"libzd-no-such-xml2.so.2"});
    const std::string first = stringByRemovingHTMLTags("<p>Hello</p>");
    const std::string second = stringByRemovingHTMLTags("<p>again</p>");
    auto lines = Log::captured();
    reopenMarkupLibraryForTesting();
    Log::setCaptureEnabled(false);
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    int said = 0;
    for (const auto& line : lines) said += line.message.find("libxml2 cannot be opened") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(stringByRemovingHTMLTags("<p>Hello <b>world</b></p>"), "Hello world");
}

TEST(StringExtensions, SplitDropsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split(",a,,b", ","), (V{"a", "b"}));
    EXPECT_EQ(split("a,,b,", ","), (V{"a", "b"}));
    EXPECT_EQ(split("RU, UA", ","), (V{"RU", " UA"}));  // no trimming
    EXPECT_EQ(split("", ","), V{});
    EXPECT_EQ(split(",,,", ","), V{});
    EXPECT_EQ(split("a b  c", " "), (V{"a", "b", "c"}));
    // A comma carrying a combining mark is another character.
    EXPECT_EQ(split("a,\u0301b,c", ","), (V{"a,\u0301b", "c"}));
}

TEST(StringExtensions, PathComponentsJoinWithOneSlash) {
    EXPECT_EQ(stringByAppendingPathComponent("/tmp", "file.jpg"), "/tmp/file.jpg");
    EXPECT_EQ(stringByAppendingPathComponent("/tmp/", "file.jpg"), "/tmp/file.jpg");
    EXPECT_EQ(stringByAppendingPathComponent("", "file.jpg"), "file.jpg");
}

}  // namespace
