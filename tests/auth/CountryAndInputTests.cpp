// The country list, the phone formatter and the phone field's edit rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "auth/Country.h"
#include "auth/PhoneAuthetificator.h"
#include "auth/PhoneFieldInput.h"
#include "auth/PhoneNumberFormatting.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "testing/TestSupport.h"
#include "uikit/UITextField.h"

namespace {

std::shared_ptr<Country> country(const std::string& code, long prefix, long minLength, long maxLength) {
    auto c = std::make_shared<Country>();
    c->setCountryCode(code);
    c->setPhoneIntlPrefix(prefix);
    c->setPhoneMinLength(minLength);
    c->setPhoneMaxLength(maxLength);
    return c;
}

TEST(CountryTest, RegionalRangeLeavesOutTheDiallingCode) {
    struct Case {
        long prefix, minLength, maxLength, start, end;
    };
    for (const auto& c : {Case{7, 11, 11, 10, 11}, Case{380, 12, 12, 9, 10}, Case{44, 10, 12, 8, 11}}) {
        auto range = country("XX", c.prefix, c.minLength, c.maxLength)->regionalPhoneRange();
        EXPECT_EQ(range.start, c.start) << c.prefix;
        EXPECT_EQ(range.end, c.end) << c.prefix;
        EXPECT_TRUE(range.contains(c.end - 1));
        EXPECT_FALSE(range.contains(c.end));
        EXPECT_FALSE(range.contains(c.start - 1));
    }
}

TEST(CountryTest, EqualityIsByCodeWhileRecordsStayDistinct) {
    auto a = country("RU", 7, 11, 11);
    auto b = country("RU", 8, 1, 2);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *country("UA", 7, 11, 11));
    EXPECT_NE(a, b);
}

TEST(CountryTest, ShippedListIsLoadedOnceInResourceOrder) {
    const auto& first = Country::List();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front()->countryCode(), "RU");
    EXPECT_EQ(first.front()->phoneIntlPrefix(), 7);
    const auto& second = Country::List();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], second[i]);
        EXPECT_LE(first[i]->phoneMinLength(), first[i]->phoneMaxLength()) << first[i]->countryCode();
    }
}

TEST(CountryTest, ParsingIgnoresExtraKeysAndSkipsIncompleteEntries) {
    auto list = Country::parseList(R"({"version": 3, "countries": [
        {"countryCode": "RU", "countryName": "Россия", "phoneCode": 7, "phoneMinLength": 11, "phoneMaxLength": 11,
         "flag": "ru.png"},
        {"countryCode": "UA", "countryName": "Украина", "phoneCode": "380", "phoneMinLength": 12, "phoneMaxLength": 12},
        {"countryCode": "BY", "countryName": "Беларусь", "phoneCode": 375, "phoneMinLength": 12}
    ]})");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->countryName(), "Россия");
    EXPECT_EQ(list[0]->phoneMaxLength(), 11);
    EXPECT_TRUE(Country::parseList("not json").empty());
    EXPECT_TRUE(Country::parseList(R"({"list": []})").empty());
}

TEST(PhoneFormattingTest, NationalNumbersFollowTheCountryRules) {
    EXPECT_EQ(formatNationalPhoneNumber("9123456789", "ru"), "912 345-67-89");
    EXPECT_EQ(formatNationalPhoneNumber("(912) 34", "RU"), "912 34");
    EXPECT_EQ(formatNationalPhoneNumber("501234567", "ua"), "50 123 4567");
    EXPECT_EQ(formatNationalPhoneNumber("", "ru"), "");
    // No rules for the country: the text comes back as it was.
    EXPECT_EQ(formatNationalPhoneNumber("12-34", "xx"), "12-34");
}

TEST(PhoneFormattingTest, InternationalFormFallsBackToTheStoredDigits) {
    EXPECT_EQ(internationalPhoneNumber("79123456789"), "+7 912 345-67-89");
    EXPECT_EQ(internationalPhoneNumber("12"), "12");
    EXPECT_EQ(internationalPhoneNumber(""), "");
}

// The formatter is a module of the bundle, loaded by the first number formatted. A bundle without it (or a
// module that does not load) leaves numbers as their digits, typed ones included, after one log line.
TEST(PhoneFormattingTest, WithoutTheModuleNumbersStayDigitsAndTheLogSaysWhy) {
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("bundle-without-modules"));
    Log::clearCaptured();
    EXPECT_EQ(formatNationalPhoneNumber("(912) 345-67-89", "ru"), "9123456789");
    EXPECT_EQ(formatNationalPhoneNumber("", "ru"), "");
    EXPECT_EQ(internationalPhoneNumber("79123456789"), "79123456789");

    auto field = std::make_shared<UITextField>();
    field->setText("912 345");
    phoneFieldShouldChangeCharacters(*field, NSRange{7, 0}, "6", 11,
                                     [](const std::string& digits) { return formatNationalPhoneNumber(digits, "ru"); });
    EXPECT_EQ(field->text(), "9123456");

    const auto entries = Log::captured();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const Log::Entry& e) {
                                return e.level == LogLevel::Error && e.message.find("phone-number module") != std::string::npos;
                            }),
              1);
}

TEST(PhoneFormattingTest, AuthenticatorRendersTheNumberInEachForm) {
    using Format = AuthManager::PhoneAuthetificator::Format;
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    ASSERT_EQ(authenticator->userCountry(), Country::List().front());
    EXPECT_EQ(authenticator->phoneNumber(Format::RegionalDigits), "");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalDigits), "7");

    authenticator->setRegionalPhoneNumber("1-2");
    EXPECT_EQ(authenticator->phoneNumber(Format::RegionalDigits), "12");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalDigits), "712");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalFormatted), "+7" + authenticator->formatPhoneNumber("1-2"));

    authenticator->setRegionalPhoneNumber("912 345-67-89");
    EXPECT_EQ(authenticator->phoneNumber(Format::RegionalFormatted), "912 345-67-89");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalFormatted), "+7912 345-67-89");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalDigits), "79123456789");
}

// ---- the phone field

struct Edit {
    std::string text;
    NSRange range;
    std::string replacement;
    bool applies;               // the field applies the edit itself
    std::string shown;          // the text afterwards (when the rule set it, or it was refused)
    std::optional<NSUInteger> caret;
};

class PhoneFieldTest : public ::testing::TestWithParam<Edit> {};

TEST_P(PhoneFieldTest, EditIsLimitedAndReformatted) {
    const Edit& edit = GetParam();
    auto field = std::make_shared<UITextField>();
    field->setText(edit.text);
    int changes = 0;
    field->addHandler(UIControlEventEditingChanged, [&](UIControl&) { ++changes; });
    const bool applies = phoneFieldShouldChangeCharacters(*field, edit.range, edit.replacement, 11,
                                                          [](const std::string& digits) {
                                                              return formatNationalPhoneNumber(digits, "ru");
                                                          });
    EXPECT_EQ(applies, edit.applies);
    // The rule sends the change itself unless the field applies the edit (and sends it then).
    EXPECT_EQ(changes, edit.applies ? 0 : 1);
    EXPECT_EQ(field->text(), edit.shown);
    if (edit.caret) {
        EXPECT_EQ(field->selectedRange().location, *edit.caret);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneFieldTest,
    ::testing::Values(
        // An eleventh digit is refused wherever it goes.
        Edit{"912 345-67-89", {13, 0}, "1", false, "912 345-67-89", std::nullopt},
        Edit{"912 345-67-89", {0, 0}, "1", false, "912 345-67-89", std::nullopt},
        // A paste over a selection is refused as typing is when it takes the digits past the limit.
        Edit{"912 345-67-89", {0, 3}, "99999", false, "912 345-67-89", std::nullopt},
        Edit{"912 345-67-89", {0, 3}, "99", false, "993 456-78-9", 2},
        // A number already past the limit (another country's) can still be shortened.
        Edit{"912 345-67-89 01", {0, 1}, "", false, "12345678901", 11},
        // Deleting is accepted and the rest laid out again.
        Edit{"912 345-67-89", {4, 1}, "", false, "912 456-78-9", 3},
        // The formatter leaves the text as typed: the field applies the edit.
        Edit{"91", {2, 0}, "2", true, "91", std::nullopt},
        // A digit typed in the middle: the caret follows that digit in the new layout.
        Edit{"912 345-67-8", {1, 0}, "0", false, "901 234-56-78", 2},
        // A letter is dropped and the caret stays after the digits before it.
        Edit{"912 34", {6, 0}, "a", false, "912 34", 6},
        // Deleting everything shows the formatter's empty text.
        Edit{"912 345", {0, 7}, "", true, "912 345", std::nullopt},
        // Digits of other scripts are read by their value, count once each, and the caret follows them.
        Edit{"912", {3, 0}, "\u0663", false, "912 3", 5},
        Edit{"912 345-67-8", {12, 0}, "\u096F", false, "912 345-67-89", 13},
        Edit{"912 345-67-89", {13, 0}, "\u0663", false, "912 345-67-89", std::nullopt},
        Edit{"", {0, 0}, "\u0669\u0661\u0662", false, "912", 3}));

TEST(PhoneDigitsTest, DigitsOfEveryScriptComeOutAsASCII) {
    EXPECT_EQ(formatNationalPhoneNumber("\u0669\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", "RU"),
              "912 345-67-89");

    // The number the authenticator sends and measures holds the digits' values.
    using Format = AuthManager::PhoneAuthetificator::Format;
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setRegionalPhoneNumber("\u0669\u0661\u0662 345-67-89");
    EXPECT_EQ(authenticator->phoneNumber(Format::RegionalDigits), "9123456789");
    EXPECT_EQ(authenticator->phoneNumber(Format::InternationalDigits), "79123456789");
}

TEST(PhoneFieldCaretTest, NoDigitBeforeTheEditPutsTheCaretAfterALeadingSymbolOrAtTheEnd) {
    auto field = std::make_shared<UITextField>();
    field->setText("12");
    auto bracketed = [](const std::string& digits) { return "(" + digits + ")"; };
    EXPECT_FALSE(phoneFieldShouldChangeCharacters(*field, {0, 1}, "", 11, bracketed));
    EXPECT_EQ(field->text(), "(2)");
    EXPECT_EQ(field->selectedRange().location, 1u);

    field->setText("12");
    auto plainSpaced = [](const std::string& digits) { return digits + " "; };
    EXPECT_FALSE(phoneFieldShouldChangeCharacters(*field, {0, 1}, "", 11, plainSpaced));
    EXPECT_EQ(field->text(), "2 ");
    EXPECT_EQ(field->selectedRange().location, 2u);
}

}  // namespace
