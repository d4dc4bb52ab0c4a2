// The card identifier with its check digits, the firmware capabilities and the partner filter.
#include <gtest/gtest.h>

#include <cmath>

#include "Hardware/HWCardFirmwareFormatter.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/HWCardPartnerFilter.h"
#include "Hardware/HWSimulatedCard.h"
#include "foundation/Log.h"
#include "testing/TestSupport.h"

// Traces the layout partner, bunch, count, number, check digits. In 77-123-2-004567-47 the bunch
// 123 is reversed to 321, and the count 2 drops the first two digits of 004567, leaving 4567.
// Dashes and surrounding white space don't matter. The partner takes no part in the check digits:
// 77 and ЯЯ both go with 47 when the rest is the same.
TEST(HWCardHardwareIdentifierTest, ValidIdentifiers) {
    struct Case {
        const char* text;
        const char* partner;
        const char* bunch;
        const char* card;
    };
    for (const Case& c : std::vector<Case>{
             {"77-123-2-004567-47", "77", "321", "4567"},
             {"  77-123-2-004567-47\n", "77", "321", "4567"},
             {"77123200456747", "77", "321", "4567"},
             {"77-123-0-000008-05", "77", "321", "000008"},  // c1 is 10, written as 0
             {"AB-123-6-004567-02", "AB", "321", ""},        // count 6: no card digits left
             {"77-123-7-004567-06", "77", "321", ""},        // count above 6: none left, identifier stands
             {"77-123-8-004567-95", "77", "321", ""},
             {"77-123-9-004567-81", "77", "321", ""},
             {"77-123-X-004567-64", "77", "321", "004567"},  // a count that is no digit counts 0
             {"ЯЯ-123-2-004567-47", "ЯЯ", "321", "4567"},    // characters, not bytes
         }) {
        auto id = HWCardHardwareIdentifier::cardHardwareIdentifierWithString(c.text);
        ASSERT_TRUE(id.has_value()) << c.text;
        EXPECT_EQ(id->partner(), c.partner) << c.text;
        EXPECT_EQ(id->bunchNumber(), c.bunch) << c.text;
        EXPECT_EQ(id->cardNumber(), c.card) << c.text;
    }
    auto id = HWCardHardwareIdentifier::cardHardwareIdentifierWithString("77-123-2-004567-47");
    EXPECT_EQ(id->description(), "<partner: 77, bunch: 321, card: 4567>");
    // The simulated card's helper goes the other way: it takes the bunch in its readable order,
    // 321, reverses it and works out the check digits itself.
    EXPECT_EQ(HWSimulatedCard::identifierName("77", "321", 2, "004567"), "77-123-2-004567-47");
}

TEST(HWCardHardwareIdentifierTest, InvalidIdentifiersAndTheirLog) {
    EXPECT_FALSE(HWCardHardwareIdentifier::cardHardwareIdentifierWithString("77-123-2-004567-48"));
    EXPECT_TRUE(Log::capturedContains("checksum failed for number '77-123-2-004567-48', read 48, expected 47"));
    // One digit too few or too many still gets as far as the checksum, so the refusal is logged.
    // The log is emptied before each try so that an earlier message can't satisfy the check.
    for (const char* wrongLength : {"77-123-2-004567-4", "77-123-2-004567-470"}) {
        Log::clearCaptured();
        EXPECT_FALSE(HWCardHardwareIdentifier::cardHardwareIdentifierWithString(wrongLength)) << wrongLength;
        EXPECT_TRUE(Log::capturedContains("checksum failed")) << wrongLength;
    }
    Log::clearCaptured();
    // Too little is left of these once spaces and dashes are gone, so they are refused before the
    // checksum and leave no message.
    for (const char* tooShort : {"", "7", " 7-7-7 ", "---"}) {
        EXPECT_FALSE(HWCardHardwareIdentifier::cardHardwareIdentifierWithString(tooShort)) << tooShort;
    }
    EXPECT_FALSE(Log::capturedContains("checksum failed"));
    // The input is the identifier without its partner, twelve digits with the check digits
    // included; eleven give no result.
    EXPECT_EQ(HWCardHardwareIdentifier::checksumOfNumber("12320045674"), std::nullopt);
    EXPECT_EQ(HWCardHardwareIdentifier::checksumOfNumber("123200456747"), "47");
    // The second digit weighs the first check digit as read, not as computed.
    EXPECT_EQ(HWCardHardwareIdentifier::checksumOfNumber("123200456700"), "48");
    // Reversal works on characters: turning the bytes round would break the two-byte ц.
    EXPECT_EQ(HWCardHardwareIdentifier::reverseString("abц"), "цba");
}

// Verification starts with firmware of 2016.02.27 and battery voltage with 2016.03.23, both days
// included; the rows test either side of each limit. The expected times are midnight UTC.
TEST(HWCardFirmwareFormatterTest, DatesAndCapabilities) {
    struct Case {
        const char* firmware;
        double since1970;  // NAN: only "long before" is checked
        bool verification;
        bool voltage;
    };
    for (const Case& c : std::vector<Case>{
             {"2016.02.27", 1456531200, true, false},
             {"2016-03-23", 1458691200, true, true},
             {"2015.12.31", 1451520000, false, false},
             {"KX 2016/03/22 build 7", 1458604800, true, false},
             {"2016.02.26", 1456444800, false, false},
             {"2016.01.57", 1456444800, false, false},   // days roll over into February
             {"2015.14.27", 1456531200, true, false},    // months roll over into the next year
             {"v1.2 2016.03.23", NAN, false, false},     // a version before the date is read as the year
             {"", NAN, false, false},
             {"firmware", NAN, false, false},
             {"99999999999999999999.1.1", NAN, true, true},
         }) {
        HWCardFirmwareFormatter f(c.firmware);
        // Text without a date still yields a timestamp, one too early for either capability, so a
        // missing timestamp arises here only when it is set by hand, as at the end of this test.
        ASSERT_TRUE(f.timestamp().has_value()) << c.firmware;
        if (!std::isnan(c.since1970)) {
            EXPECT_EQ(f.timestamp()->timeIntervalSince1970(), c.since1970) << c.firmware;
        }
        EXPECT_EQ(f.verificationSupported(), c.verification) << c.firmware;
        EXPECT_EQ(f.batteryVoltageSupported(), c.voltage) << c.firmware;
    }
    HWCardFirmwareFormatter none;
    none.setTimestamp(std::nullopt);
    EXPECT_FALSE(none.verificationSupported());
    EXPECT_FALSE(none.batteryVoltageSupported());
}

// A card is refused when three things hold together: the lock is on, the name is a valid
// identifier, and its partner differs from ours. A name with wrong check digits, or no name, tells
// nothing about the partner and is accepted.
TEST(HWCardPartnerFilterTest, OnlyAnotherPartnersCardIsRefusedWhenLocked) {
    struct Case {
        std::optional<std::string> name;
        bool locked;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"77-123-2-004567-47", true, true},
             {HWSimulatedCard::identifierName("55", "321", 2, "004567"), true, false},
             {"77-123-2-004567-48", true, true},  // no valid identifier
             {std::nullopt, true, true},
             {HWSimulatedCard::identifierName("55", "321", 2, "004567"), false, true},
         }) {
        EXPECT_EQ(HWCardPartnerFilterAccepts(c.name, "77", c.locked), c.accepted) << c.name.value_or("(none)");
    }
}
