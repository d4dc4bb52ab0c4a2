/*
 * Exercises small language helpers: plural forms, vector removal and lookup, a try/catch/finally
 * wrapper, values attached to objects, and soft-hyphen insertion. Each test builds its own data,
 * so none relies on another having run. Plural forms are checked twice, against a hand-written
 * table and against ICU's rules, and the hyphenation tests cover both the returned text and the
 * error object the caller passes in.
 */
#include <gtest/gtest.h>
#include <unicode/plurrule.h>

#include <climits>
#include <memory>

#include "util/LanguageExtensions.h"
#include "util/String+Hyphenation.h"

namespace {

// The last two digits decide before the last one: 111 ends in 11 and gives Dozens, while 121 ends
// in 21 and gives Single. The sign is ignored, so -22 counts as 22 and gives Few.
TEST(Plurality, FollowsTheRussianRule) {
    struct Case {
        long long value;
        Plurality form;
    };
    const Case cases[] = {
        {0, Plurality::Dozens},  {1, Plurality::Single},   {2, Plurality::Few},       {4, Plurality::Few},
        {5, Plurality::Dozens},  {11, Plurality::Dozens},  {12, Plurality::Dozens},   {14, Plurality::Dozens},
        {20, Plurality::Dozens}, {21, Plurality::Single},  {22, Plurality::Few},      {25, Plurality::Dozens},
        {100, Plurality::Dozens}, {101, Plurality::Single}, {111, Plurality::Dozens}, {112, Plurality::Dozens},
        {121, Plurality::Single}, {1001, Plurality::Single}, {-1, Plurality::Single}, {-3, Plurality::Few},
        {-22, Plurality::Few},
        {LLONG_MIN, Plurality::Dozens},  // ...808: the magnitude is computed without overflow
    };
    for (const auto& c : cases) EXPECT_EQ(plurality(c.value), c.form) << c.value;
}

// The rule is the one CLDR gives Russian and Ukrainian integers: one, few, many.
TEST(Plurality, AgreesWithICUForRussianAndUkrainian) {
    for (const char* language : {"ru", "uk"}) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(language), status));
        ASSERT_TRUE(U_SUCCESS(status)) << language;
        // The range passes 1000 and reaches below zero, so the 11 to 14 exception is met in
        // several hundreds and for both signs.
        for (int n = -300; n <= 1300; ++n) {
            std::string keyword;
            // ICU is given the magnitude, because plurality treats a negative number like its
            // positive counterpart.
            rules->select(static_cast<int32_t>(n < 0 ? -n : n)).toUTF8String(keyword);
            // Whatever is neither one nor few falls to Dozens; for these integers that is the
            // keyword many.
            Plurality expected = keyword == "one" ? Plurality::Single : keyword == "few" ? Plurality::Few : Plurality::Dozens;
            ASSERT_EQ(plurality(n), expected) << language << " " << n << " " << keyword;
        }
    }
}

TEST(ArrayExtensions, RemoveObjectTakesTheLastEqualElement) {
    std::vector<int> numbers{1, 2, 1};
    // Only one element goes per call: removing the first 1 instead would leave 2, 1.
    removeObject(numbers, 1);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
    // A value that is not in the vector leaves it unchanged.
    removeObject(numbers, 3);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));

    // Values of another kind never match.
    std::vector<Value> mixed{Value("1"), Value(1), Value("1"), Value(true)};
    // The number 1 equals neither the string "1" nor true, so just the second element goes.
    removeObject(mixed, Value(1));
    EXPECT_EQ(mixed, (std::vector<Value>{Value("1"), Value("1"), Value(true)}));
    removeObject(mixed, std::string("1"));
    EXPECT_EQ(mixed, (std::vector<Value>{Value("1"), Value(true)}));

    auto a = std::make_shared<NSObject>();
    auto b = std::make_shared<NSObject>();
    std::vector<std::shared_ptr<NSObject>> objects{a, b};
    removeObject(objects, b);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], a);
}

TEST(ArrayExtensions, ContainsAnyElement) {
    std::vector<int> seq{1, 2};
    EXPECT_TRUE(contains(seq, std::vector<int>{3, 2}));
    // An empty list of candidates matches nothing, even when the sequence has elements.
    EXPECT_FALSE(contains(seq, std::vector<int>{}));
    EXPECT_FALSE(contains(std::vector<int>{}, std::vector<int>{1}));
    EXPECT_FALSE(contains(seq, std::vector<int>{3, 4}));
    std::vector<std::string> regions{"RU", "UA"};
    EXPECT_TRUE(contains(regions, std::vector<std::string>{"BY", "UA"}));
}

TEST(ExceptionShield, CatchesPlatformExceptionsOnly) {
    std::vector<std::string> steps;
    auto onCatch = [&](const NSException& e) { steps.push_back("catch " + e.name() + ": " + e.reason()); };
    auto onFinally = [&] { steps.push_back("finally"); };

    // A null try block is skipped, and the final block still runs.
    tryCatchFinally(nullptr, onCatch, onFinally);
    EXPECT_EQ(steps, (std::vector<std::string>{"finally"}));

    steps.clear();
    tryCatchFinally([] { NSException::raise(NSInvalidArgumentException, "bad data"); }, onCatch, onFinally);
    EXPECT_EQ(steps, (std::vector<std::string>{"catch NSInvalidArgumentException: bad data", "finally"}));

    steps.clear();
    tryCatchFinally([&] { steps.push_back("try"); }, onCatch, onFinally);
    EXPECT_EQ(steps, (std::vector<std::string>{"try", "finally"}));

    // Anything else passes on, after the final block.
    steps.clear();
    // NSErrorException is not an NSException to the wrapper, so onCatch stays silent and the error
    // reaches the caller.
    EXPECT_THROW(tryCatchFinally([] { throw NSErrorException(NSError("Domain", 1)); }, onCatch, onFinally),
                 NSErrorException);
    EXPECT_EQ(steps, (std::vector<std::string>{"finally"}));

    // Without a catch block the exception is still absorbed.
    steps.clear();
    EXPECT_NO_THROW(tryCatchFinally([] { NSException::raise(NSRangeException, "index"); }, nullptr, onFinally));
    EXPECT_EQ(steps, (std::vector<std::string>{"finally"}));
}

TEST(AssociatedValues, NamedValuesLiveWithTheirOwner) {
    auto owner = std::make_shared<NSObject>();
    EXPECT_TRUE(associatedObject(*owner, "data-row").isNull());
    EXPECT_TRUE(associatedObjects(*owner).empty());

    auto row = std::make_shared<NSObject>();
    std::weak_ptr<NSObject> weakRow = row;
    // The stored value keeps the row alive: after row.reset() below, the owner's copy is the only
    // strong reference left, and weakRow can still be locked.
    setAssociatedObject(*owner, Value(row), "data-row");
    setAssociatedObject(*owner, Value("card"), "typeIdentifier");
    row.reset();
    EXPECT_EQ(associatedObject(*owner, "data-row").object(), weakRow.lock());
    EXPECT_EQ(associatedObject(*owner, "typeIdentifier"), Value("card"));

    // An absent value removes the key; the other keys stay.
    setAssociatedObject(*owner, Value(), "typeIdentifier");
    EXPECT_TRUE(associatedObject(*owner, "typeIdentifier").isNull());
    EXPECT_EQ(associatedObjects(*owner).size(), 1u);
    EXPECT_FALSE(weakRow.expired());

    // Values of one object are not seen by another, and go away with their owner.
    EXPECT_TRUE(associatedObject(NSObject(), "data-row").isNull());
    owner.reset();
    // Destroying the owner releases the row, which shows that nothing else was holding it.
    EXPECT_TRUE(weakRow.expired());
}

std::string withoutSoftHyphens(std::string s) {
    // The soft hyphen U+00AD takes two bytes in UTF-8, hence the erase length of 2. The search
    // restarts from the beginning until no hyphen is left.
    for (auto pos = s.find("\u00AD"); pos != std::string::npos; pos = s.find("\u00AD")) s.erase(pos, 2);
    return s;
}

TEST(Hyphenation, InsertsSoftHyphensForRussianAndEnglish) {
    // The error starts out filled, so the empty domain below proves that a successful call resets
    // it.
    NSError error("stale", 9);
    EXPECT_EQ(hyphenatedStringWithLocale("hyphenation", "en_US", &error), "hy\u00ADphen\u00ADation");
    EXPECT_TRUE(error.domain.empty());  // cleared
    EXPECT_EQ(hyphenatedStringWithLocale("Representation, again.", "en"),
              "Rep\u00ADre\u00ADsen\u00ADta\u00ADtion, again.");

    std::string russian = hyphenatedStringWithLocale("Перенос слов по слогам", "ru_RU", &error);
    // Exact break positions are not fixed for Russian. The test asks that at least one hyphen was
    // added and that removing them all gives back the input.
    EXPECT_NE(russian.find("\u00AD"), std::string::npos) << russian;
    EXPECT_EQ(withoutSoftHyphens(russian), "Перенос слов по слогам");
    EXPECT_TRUE(error.domain.empty());

    // Never before the first character.
    for (const char* word : {"abolition", "Абракадабра"}) {
        // The first byte picks the language: the Latin word starts with 'a', the Cyrillic one with
        // a different byte.
        std::string out = hyphenatedStringWithLocale(word, std::string(word)[0] == 'a' ? "en" : "ru");
        // With a start position of 0, rfind can match only at the very beginning of the string.
        EXPECT_NE(out.rfind("\u00AD", 0), 0u) << out;
        EXPECT_EQ(withoutSoftHyphens(out), word);
    }

    EXPECT_EQ(hyphenatedStringWithLocale("", "ru", &error), "");
    EXPECT_TRUE(error.domain.empty());
}

TEST(Hyphenation, UnsupportedLocaleGivesTheErrorAndTheTextUnchanged) {
    EXPECT_FALSE(isHyphenationAvailableForLocale("ja_JP"));
    // The hyphenated spelling ru-RU is accepted here, as ru_RU is in the test above.
    EXPECT_TRUE(isHyphenationAvailableForLocale("ru-RU"));
    NSError error;
    // The Latin word stays whole too: the locale decides, not the script of the text.
    EXPECT_EQ(hyphenatedStringWithLocale("テキスト text", "ja_JP", &error), "テキスト text");
    EXPECT_EQ(error.domain, "NSStringHyphenationErrorDomain");
    // The code is 0 even on failure, so the domain is what tells an error from a cleared one.
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.localizedDescription(), "Hyphenation is not available for given locale");
    EXPECT_EQ(error.userInfo.at(std::string(NSLocalizedFailureReasonErrorKey)),
              Value("Hyphenation is not available for given locale"));
    EXPECT_EQ(error.userInfo.at(std::string(NSLocalizedRecoverySuggestionErrorKey)),
              Value("You could try using a different locale even though it might not be 100% correct"));
    // Without a place for the error the call still answers the copy.
    EXPECT_EQ(hyphenatedStringWithLocale("x", "xx"), "x");
}

}  // namespace
