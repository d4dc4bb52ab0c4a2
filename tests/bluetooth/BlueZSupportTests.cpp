// How BlueZ's texts and errors read on the platform's side: UUIDs, flags, addresses, D-Bus errors and
// disconnection reasons.
#include <gtest/gtest.h>

#include "bluetooth/CBBlueZSupport.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBService.h"

// Checks both directions: uuidFromText() shortens a full text where it can, and uuidText() always
// gives the full text. On the base, 0000ff01 fits 16 bits and becomes FF01, while 12345678 needs
// 32. With the last digit changed from b to c the text is off the base and keeps all 16 bytes. A
// short text such as "0000ff01" is refused, not completed.
TEST(BlueZSupportTest, UUIDTextsTakeTheirShortestFormOnTheBluetoothBase) {
    struct Case {
        const char* text;
        const char* uuidString;  // null: refused
        // In bytes: 2, 4 or 16 for the three forms, and unused where the text is refused.
        int length;
    };
    for (const Case& c : std::vector<Case>{
             {"0000ff01-0000-1000-8000-00805f9b34fb", "FF01", 2},
             {"00002a19-0000-1000-8000-00805F9B34FB", "2A19", 2},
             {"12345678-0000-1000-8000-00805f9b34fb", "12345678", 4},
             {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", 16},
             {"0000ff01-0000-1000-8000-00805f9b34fc", "0000FF01-0000-1000-8000-00805F9B34FC", 16},
             {"0000ff01", nullptr, 0},
             {"not a uuid", nullptr, 0},
         }) {
        auto uuid = bluez::uuidFromText(c.text);
        if (!c.uuidString) {
            EXPECT_FALSE(uuid) << c.text;
            continue;
        }
        // ASSERT and not EXPECT, because the optional is dereferenced right below.
        ASSERT_TRUE(uuid) << c.text;
        EXPECT_EQ(uuid->UUIDString(), c.uuidString) << c.text;
        EXPECT_EQ(uuid->length(), c.length) << c.text;
    }
    // BlueZ is given the full lower-case text, whatever form the UUID was made in.
    EXPECT_EQ(bluez::uuidText(CBUUID::UUIDWith16Bit(0xFF01)), "0000ff01-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(bluez::uuidText(CBUUID::UUIDWithString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")),
              "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
}

// Each known flag adds its bit and the order does not matter. Flags are compared whole:
// "encrypt-read" does not count as "read", so a characteristic with nothing but such flags ends up
// with no properties.
TEST(BlueZSupportTest, FlagsBecomeCharacteristicProperties) {
    EXPECT_EQ(bluez::propertiesFromFlags({"read", "write", "notify"}),
              unsigned(CBCharacteristicPropertyRead | CBCharacteristicPropertyWrite | CBCharacteristicPropertyNotify));
    EXPECT_EQ(bluez::propertiesFromFlags({"write-without-response", "indicate", "broadcast"}),
              unsigned(CBCharacteristicPropertyWriteWithoutResponse | CBCharacteristicPropertyIndicate |
                       CBCharacteristicPropertyBroadcast));
    // Flags the platform has no property for (signed or authenticated writes) are left out.
    EXPECT_EQ(bluez::propertiesFromFlags({"authenticated-signed-writes", "encrypt-read"}), 0u);
}

// The twelve hex digits of the address become the first twelve of the identifier, and the
// remaining digits are the same for every address. The same device thus gets the same identifier
// in every run, with nothing stored.
TEST(BlueZSupportTest, AddressesGiveStableIdentifiers) {
    auto upper = bluez::identifierForAddress("C4:4F:33:01:02:0A");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->UUIDString(), "C44F3301-020A-4000-8000-000000000000");
    // The case of the letters must not matter, or one device could appear under two identifiers.
    EXPECT_EQ(bluez::identifierForAddress("c4:4f:33:01:02:0a"), upper);
    EXPECT_NE(bluez::identifierForAddress("C4:4F:33:01:02:0B"), upper);
    // One text for each way to be wrong: a byte too few, other separators, a digit that is not
    // hex, and nothing at all.
    for (const char* bad : {"C4:4F:33:01:02", "C4-4F-33-01-02-0A", "C4:4F:33:01:02:0G", ""})
        EXPECT_FALSE(bluez::identifierForAddress(bad)) << bad;
}

// The error name alone does not decide the result. NotPermitted turns on the message, where "Not
// paired" means missing authentication, and with an empty message on the operation.
// InvalidArguments is split by its message into offset, length and anything else.
TEST(BlueZSupportTest, DBusErrorsBecomePlatformErrors) {
    using bluez::Operation;
    struct Case {
        const char* name;
        const char* message;
        // What was being done when the error came. It separates equal names: Failed without an ATT
        // code is unknown for a read, but a failed connection for Connect.
        Operation operation;
        std::string_view domain;
        long code;
    };
    for (const Case& c : std::vector<Case>{
             {"org.bluez.Error.NotPermitted", "Read not permitted", Operation::Read, CBATTErrorDomain, CBATTErrorReadNotPermitted},
             {"org.bluez.Error.NotPermitted", "Write not permitted", Operation::Write, CBATTErrorDomain, CBATTErrorWriteNotPermitted},
             {"org.bluez.Error.NotPermitted", "Not paired", Operation::Read, CBATTErrorDomain, CBATTErrorInsufficientAuthentication},
             {"org.bluez.Error.NotPermitted", "", Operation::Write, CBATTErrorDomain, CBATTErrorWriteNotPermitted},
             {"org.bluez.Error.NotAuthorized", "Operation Not Authorized", Operation::Write, CBATTErrorDomain, CBATTErrorInsufficientAuthorization},
             {"org.bluez.Error.NotSupported", "Operation is not supported", Operation::Notify, CBATTErrorDomain, CBATTErrorRequestNotSupported},
             {"org.bluez.Error.InvalidArguments", "Invalid offset", Operation::Read, CBATTErrorDomain, CBATTErrorInvalidOffset},
             {"org.bluez.Error.InvalidArguments", "Invalid Length", Operation::Write, CBATTErrorDomain, CBATTErrorInvalidAttributeValueLength},
             {"org.bluez.Error.InvalidValueLength", "Invalid value length", Operation::Write, CBATTErrorDomain, CBATTErrorInvalidAttributeValueLength},
             {"org.bluez.Error.InvalidArguments", "Invalid arguments in method call", Operation::Write, CBErrorDomain, CBErrorInvalidParameters},
             {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e", Operation::Write, CBATTErrorDomain, CBATTErrorUnlikelyError},
             {"org.bluez.Error.Failed", "Operation failed", Operation::Read, CBErrorDomain, CBErrorUnknown},
             {"org.bluez.Error.Failed", "le-connection-abort-by-local", Operation::Connect, CBErrorDomain, CBErrorConnectionFailed},
             {"org.bluez.Error.NotReady", "Resource Not Ready", Operation::Connect, CBErrorDomain, CBErrorConnectionFailed},
             {"org.bluez.Error.NotConnected", "Not Connected", Operation::Read, CBErrorDomain, CBErrorNotConnected},
             {"org.freedesktop.DBus.Error.NoReply", "Method call timed out", Operation::Write, CBErrorDomain, CBErrorConnectionTimeout},
             {"org.freedesktop.DBus.Error.NoReply", "Method call timed out", Operation::Connect, CBErrorDomain, CBErrorConnectionTimeout},
             {"org.freedesktop.DBus.Error.UnknownObject", "Unknown object", Operation::Read, CBErrorDomain, CBErrorInvalidHandle},
             {"org.freedesktop.DBus.Error.AccessDenied", "Rejected send message", Operation::Read, CBErrorDomain, CBErrorUnknown},
         }) {
        // For Failed, an ATT code in the message takes precedence: "ATT error: 0x0e" gives code
        // 14, the unlikely error, in the ATT domain. Without such a code the error lands in the
        // general domain.
        auto error = bluez::errorFromBlueZ(c.name, c.message, c.operation);
        // The name alone would not tell which row failed, as several rows share it, so the message
        // is printed too.
        EXPECT_EQ(error.domain, c.domain) << c.name << " " << c.message;
        EXPECT_EQ(error.code, c.code) << c.name << " " << c.message;
        // What BlueZ said stays readable in the description.
        EXPECT_NE(error.localizedDescription().find(c.name), std::string::npos);
    }
}

// Only Timeout and Remote have errors of their own. The other reasons in the table, and an empty
// one, all count as a failed connection, so a link that ends without a stated reason still reports
// an error.
TEST(BlueZSupportTest, DisconnectionReasonsBecomeTheirErrors) {
    struct Case {
        const char* reason;
        long code;
    };
    for (const Case& c : std::vector<Case>{
             {"org.bluez.Reason.Timeout", CBErrorConnectionTimeout},
             {"org.bluez.Reason.Remote", CBErrorPeripheralDisconnected},
             {"org.bluez.Reason.Local", CBErrorConnectionFailed},
             {"org.bluez.Reason.Authentication", CBErrorConnectionFailed},
             {"org.bluez.Reason.Unknown", CBErrorConnectionFailed},
             {"", CBErrorConnectionFailed},  // a BlueZ without the Disconnected signal
         }) {
        auto error = bluez::disconnectionError(c.reason);
        // A lost link is never an ATT error, whatever the reason, so the domain is the same for
        // all rows.
        EXPECT_EQ(error.domain, CBErrorDomain) << c.reason;
        EXPECT_EQ(error.code, c.code) << c.reason;
    }
}
