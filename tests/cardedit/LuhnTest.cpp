/*
 * Checks how card text is turned into an issuer, from picking out digits to classifying a whole
 * track. The expectations build on each other: digits are extracted, the mod ten check is run over
 * them, an issuer's pattern must fit, and the two track readers combine these steps. A number that
 * fails the check comes out as Invalid, while one that passes but fits no pattern comes out as
 * Unsupported. The tests share no state, so they can run in any order, and most rows print their
 * text on failure.
 */
#include <gtest/gtest.h>

#include "coredata/NSPredicate.h"

#include <functional>

#include "cardedit/Luhn.h"

using CardType = Luhn::CardType;

// Dropping the separators also joins neighbouring fields. In "%B4111^DOE/J^2512?" the 4111 before
// the name and the 2512 after it come out as the single run 41112512, so a caller that wants only
// the card number has to cut out its field first.
TEST(Luhn, FormattedStringKeepsTheDigits) {
    EXPECT_EQ(Luhn::formattedString("4111-1111 1111 1111"), "4111111111111111");
    EXPECT_EQ(Luhn::formattedString("%B4111^DOE/J^2512?"), "41112512");
    EXPECT_EQ(Luhn::formattedString("no digits"), "");
    EXPECT_EQ(Luhn::formattedString(""), "");
    // Digits of other scripts come out by their value.
    EXPECT_EQ(Luhn::formattedString("\u0664\u0661\u0661\u0661-\u0968\u0968 \uFF13\uFF13"), "41112233");
}

// Length and sum are separate conditions. For 79927398713, doubling every second digit from the
// right and adding the digits of each product gives 3+2+7+7+9+6+7+4+9+9+7 = 70, which passes;
// ending in 0 instead of 3 gives 67, which fails. Nine zeros pass with a sum of 0, but eight zeros
// are too short.
TEST(Luhn, ValidateStringIsTheModTenCheckFromNineDigits) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"79927398713", true},
        {"79927398710", false},
        {"4111111111111111", true},
        {"4111111111111112", false},
        {"4111-1111 1111 1111", true},  // what stands between the digits does not matter
        {"12345674", false},            // 8 digits that pass the sum
        {"00000000", false},
        {"123456782", true},            // 9 digits
        {"123456781", false},
        {"000000000", true},
        {"", false},
        {"4111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111", false},
        {"٤١١١١١١١١١١١١١١١", true},     // Arabic-Indic digits count with their values
    };
    for (const auto& c : cases) EXPECT_EQ(Luhn::validateString(c.text), c.valid) << c.text;
}

// The rejected numbers sit close to the rule they break: Amex gets 16 digits where 15 fit, Visa 12
// where 13 is the least, Mastercard the prefix 56 where 51 to 55 are taken, and JCB 12 digits
// where a number starting with 35 needs 15.
TEST(Luhn, PredicatesHoldTheIssuersPatterns) {
    struct Case {
        CardType type;
        const char* pattern;
        const char* matching;
        const char* other;
    } cases[] = {
        {CardType::Amex, "^3[47][0-9]{13,13}$", "341234567890127", "3412345678901237"},
        {CardType::Visa, "^4[0-9]{12,18}$", "4111111111111111", "411111111111"},
        {CardType::Mastercard, "^5[1-5][0-9]{14,14}$", "5555555555554444", "5612345678901230"},
        {CardType::Discover, "^6(?:011|5[0-9]{2})[0-9]{10,17}$", "6011111111111117", "6012111111111117"},
        {CardType::DinersClub, "^3(?:0[0-5]|[68][0-9])[0-9]{11,12}$", "30569309025904", "30669309025904"},
        {CardType::JCB, "^(?:2131|1800|35[0-9]{3})[0-9]{10,}$", "3530111333300000", "353011133330"},
        {CardType::Maestro,
         "^(5768|5888|5890|5892|5893|5894|5895|5896|5897|5898|6003|6010|6013|6019|6020|6033|6037|6060|6062|6063|"
         "6274|627568|6276|6301|6369|6390|6705|6706|6708|6709|6711|6757|6758|6760|6761|6762|6763|6764|6765|6766|"
         "6768|6769|6770|6771|6772|6773|6774|6775|6776|6777|6787|6789|6797|6798|6799)[0-9]{6,15}$",
         "5893123456789014", "6759649826438453"},
    };
    for (const auto& c : cases) {
        auto predicate = Luhn::predicateForType(c.type);
        // This has to be an ASSERT, because the lines below dereference the predicate.
        ASSERT_TRUE(predicate) << description(c.type);
        // Compares the pattern's exact spelling, so even an equivalent rewrite such as {13} for
        // {13,13} fails here.
        EXPECT_EQ(predicate->predicateFormat(), std::string("SELF MATCHES \"") + c.pattern + "\"");
        EXPECT_TRUE(predicate->evaluateWithObject(Value(c.matching))) << description(c.type);
        EXPECT_FALSE(predicate->evaluateWithObject(Value(c.other))) << description(c.type);
        // The whole text must match.
        EXPECT_FALSE(predicate->evaluateWithObject(Value(std::string(c.matching) + " "))) << description(c.type);
    }
    // The two types that stand for no issuer have no pattern, so callers get a null predicate and
    // must test for it before use.
    EXPECT_FALSE(Luhn::predicateForType(CardType::Unsupported));
    EXPECT_FALSE(Luhn::predicateForType(CardType::Invalid));
}

// The number is what stands before the "=" once any leading "=" are skipped, and nothing need
// follow it. The row with spaces shows that the check and the patterns see different text: the
// check passes over the spaces, but the patterns are matched against the number as written, which
// gives Unsupported and not Visa.
TEST(Luhn, TypeFromTrackText) {
    struct Case {
        std::string text;
        CardType type;
    } cases[] = {
        {"341234567890127=25121010000", CardType::Amex},
        {"378282246310005=2512", CardType::Amex},
        {"4111111111111111=25121010000000000000", CardType::Visa},
        {"5555555555554444=2512", CardType::Mastercard},
        {"6011111111111117=2512", CardType::Discover},
        {"30569309025904=2512", CardType::DinersClub},
        {"3530111333300000=2512", CardType::JCB},
        {"21311234567895=2512", CardType::JCB},
        {"5893123456789014=2512", CardType::Maestro},
        {"6763123456789019=", CardType::Maestro},
        // Issuers are tried in order: 6011 is Discover before it could be anything else.
        {"=4111111111111111=99", CardType::Visa},      // leading "=" are skipped
        {"4111111111111111==2512", CardType::Visa},
        // Valid numbers of no listed issuer.
        {"3412345678901237=2512", CardType::Unsupported},  // 16 digits starting with 34
        {"9000000000000001=2512", CardType::Unsupported},
        {"5612345678901230=2512", CardType::Unsupported},
        {"123456782=1", CardType::Unsupported},             // 9 digits
        {"4111 1111 1111 1111=2512", CardType::Unsupported}, // passes the check, fits no pattern
        // Not card numbers, or not track texts.
        {"4111111111111112=2512", CardType::Invalid},       // fails the check
        {"12345674=2512", CardType::Invalid},               // 8 digits
        {"4111111111111111", CardType::Invalid},            // no "="
        {"4111111111111111^DOE/JOHN^2512", CardType::Invalid},
        {"4111111111111111=25\n12", CardType::Invalid},     // a line break anywhere
        {"\n4111111111111111=2512", CardType::Invalid},
        {"4111111111111111=2512\r", CardType::Invalid},
        {"=", CardType::Invalid},
        {"===", CardType::Invalid},
        {"", CardType::Invalid},
        {"LOYALTY=CARD", CardType::Invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Luhn::typeFromString(c.text), c.type)
            << c.text << ": " << description(Luhn::typeFromString(c.text)) << " instead of " << description(c.type);
    }
}

// The number runs from the format code to the first "^". The leading "%" may be missing but the
// capital "B" may not, and the name after the "^" may be empty or absent. As with track 2 text, a
// line break makes the whole text Invalid.
TEST(Luhn, TypeFromTrack1Text) {
    struct Case {
        std::string text;
        CardType type;
    } cases[] = {
        {"%B4000001234567899^SMITH/ANNA^2512101000000", CardType::Visa},
        {"B5555555555554444^DOE/JOHN^2512", CardType::Mastercard},  // without its start sentinel
        {"%B378282246310005^^2512", CardType::Amex},
        {"%B6011111111111117^", CardType::Discover},
        {"%B9000000000000001^DOE/JOHN^2512", CardType::Unsupported},  // passes the check, no listed issuer
        {"%B4000001234567898^SMITH/ANNA^2512", CardType::Invalid},     // fails the check
        {"%A4000001234567899^SMITH/ANNA^2512", CardType::Invalid},     // not a bank card's format code
        {"%b4000001234567899^SMITH/ANNA^2512", CardType::Invalid},
        {"%4000001234567899^SMITH/ANNA^2512", CardType::Invalid},
        {"%B4000001234567899", CardType::Invalid},                     // no field separator
        {"%B4000001234567899^SMITH\n^2512", CardType::Invalid},
        {"%B^SMITH/ANNA^2512", CardType::Invalid},
        {";4000001234567899=2512", CardType::Invalid},                 // track 2 is read by typeFromString
        {"%BLOYALTY^CARD", CardType::Invalid},
        {"", CardType::Invalid},
        {"%", CardType::Invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Luhn::typeFromTrack1String(c.text), c.type) << c.text << ": "
            << description(Luhn::typeFromTrack1String(c.text)) << " instead of " << description(c.type);
    }
}

TEST(Luhn, CardTypeTextFormsAndHashes) {
    const std::pair<CardType, const char*> names[] = {
        {CardType::Amex, "Amex"},           {CardType::Visa, "Visa"},       {CardType::Mastercard, "Mastercard"},
        {CardType::Discover, "Discover"},   {CardType::DinersClub, "DinersClub"}, {CardType::JCB, "JCB"},
        {CardType::Maestro, "Maestro"},     {CardType::Unsupported, "Unsupported"}, {CardType::Invalid, "Invalid"},
    };
    // The array follows the enum's order, so the counter checks each numeric value from Amex at 0
    // to Invalid at 8. A type inserted in the middle shifts the later values and fails here.
    int ordinal = 0;
    for (auto [type, name] : names) {
        EXPECT_EQ(description(type), name);
        EXPECT_EQ(static_cast<int>(type), ordinal++);
    }
}
