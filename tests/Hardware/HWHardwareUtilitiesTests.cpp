// The byte, text, list and UUID rules of the device layer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Hardware/CBService+HWHardware.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/NSArray+HWHardware.h"
#include "Hardware/NSData+HWHardware.h"
#include "Hardware/NSString+HWHardware.h"
#include "HardwareTestSupport.h"
#include "testing/CostGrowth.h"

using namespace HWHardware;

// Feeds the device layer's conversion helpers small literal inputs and compares exact results,
// then takes a simulated peripheral through service and characteristic discovery, and last checks
// how the cost of the text and byte conversions grows with input length. Many inputs are edge
// cases: empty, too short, too long or holding a character that does not fit, where the helpers
// answer with a plain value such as 0 or an empty text. The tests share no state. Order matters
// mainly in the discovery test, where a lookup by address finds nothing until the characteristics
// have been discovered.
TEST(HWHardwareTextTest, HexValueAndHexText) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // Leading white space and a 0x prefix in either case are skipped, then digits are read up to
    // the first character that is none: "12zz" gives 0x12, and a full UUID stops at its first
    // hyphen after 0000FF01. Twelve digits do not fit in 32 bits and saturate to 0xFFFFFFFF
    // instead of keeping the low part, 0x56789ABC.
    for (const Case& c : std::vector<Case>{{"FF01", 0xFF01},
                                           {"0x2A19", 0x2A19},
                                           {"  \n0Xff", 0xFF},
                                           {"12zz", 0x12},
                                           {"zz12", 0},
                                           {"", 0},
                                           {"0x", 0},
                                           {"0000FF01-0000-1000-8000-00805F9B34FB", 0xFF01},
                                           {"123456789ABC", 0xFFFFFFFF}}) {
        EXPECT_EQ(hexValue(c.text), c.value) << c.text;
    }
    EXPECT_EQ(stringWithHexValue(0x180F), "0x180F");
    // Padding goes to two digits, not four, so 7 becomes 0x07 while 0x180F keeps its own four.
    EXPECT_EQ(stringWithHexValue(7), "0x07");
    EXPECT_EQ(stringWithHexValue(0xFF01), "0xFF01");
    EXPECT_EQ(stringWithHardwareData(NSData{'O', 'K'}), "OK");
    // 0xC3 opens a two-byte UTF-8 sequence and 'K' cannot continue it. The whole text is then
    // empty; the valid 'O' before it is not kept.
    EXPECT_EQ(stringWithHardwareData(NSData{'O', 0xC3, 'K'}), "");
}

TEST(HWHardwareBytesTest, NumberRules) {
    struct Case {
        NSData bytes;
        std::int32_t integer;
    };
    // Bytes are little-endian and the sign comes from the width read: one byte FF is -1, while FF
    // 7F is 0x7FFF, 32767. Three bytes count as two, so 00 80 00 gives -32768, and of five bytes
    // the first four are used.
    for (const Case& c : std::vector<Case>{{{0xFF}, -1},
                                           {{0xFF, 0x7F}, 32767},
                                           {{0x00, 0x80, 0x00}, -32768},
                                           {{0x01, 0x00, 0x00, 0x00, 0x05}, 1},
                                           {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
                                           {{0x64}, 100},
                                           {{}, 0}}) {
        EXPECT_EQ(integerValue(c.bytes), c.integer) << hexString(c.bytes);
    }
    EXPECT_EQ(int8Value({0x80}), -128);
    EXPECT_EQ(int8Value({}), 0);
    EXPECT_EQ(int16Value({0x34, 0x12}), 0x1234);
    // A buffer shorter than the type gives 0, not a value made from the bytes present. floatValue
    // does the same with three bytes.
    EXPECT_EQ(int16Value({0x34}), 0);
    EXPECT_EQ(floatValue({0x00, 0x00, 0x80, 0x3F}), 1.0f);
    EXPECT_EQ(floatValue({0x00, 0x00, 0x80}), 0.0f);
    EXPECT_EQ(dataWithUInt32(0x01020304), (NSData{4, 3, 2, 1}));
    EXPECT_EQ(dataWithUInt16(0xABCD), (NSData{0xCD, 0xAB}));
    // The bytes go out as EF BE AD DE and come back as the same bit pattern, negative because the
    // top bit is set.
    EXPECT_EQ(integerValue(dataWithUInt32(0xDEADBEEF)), static_cast<std::int32_t>(0xDEADBEEF));
}

TEST(HWHardwareBytesTest, HexTextsTrimmingAndClearing) {
    // Each byte is preceded by a space, the first one too, so the text starts with a space.
    EXPECT_EQ(hexString({0x0A, 0xFF}), " 0a ff");
    EXPECT_EQ(hexString({}), "");
    EXPECT_EQ(dataWithHexString("0aff"), (NSData{0x0A, 0xFF}));
    EXPECT_EQ(dataWithHexString("1G"), (NSData{0x01}));   // read as far as the digits go
    EXPECT_EQ(dataWithHexString("G1"), (NSData{0x00}));   // the first character is no digit
    EXPECT_EQ(dataWithHexString("abc"), (NSData{0xAB, 0x0C}));  // an odd last character alone
    // Zeros are cut from the end alone; the next case keeps the zero in front of 0x41.
    EXPECT_EQ(trimmedData({0x41, 0x42, 0x00, 0x00}), (NSData{0x41, 0x42}));
    EXPECT_EQ(trimmedData({0x00, 0x41, 0x00}), (NSData{0x00, 0x41}));
    EXPECT_EQ(trimmedData({0x00, 0x00}), NSData());
    NSData d{1, 2, 3, 4, 5};
    // The arguments are a start and a length: 1 and 2 clear the bytes at indexes 1 and 2, in
    // place.
    nulifyBytesInRange(d, 1, 2);
    EXPECT_EQ(d, (NSData{1, 0, 0, 4, 5}));
    nulifyBytesInRange(d, 4, 10);  // the part outside the buffer is ignored
    EXPECT_EQ(d, (NSData{1, 0, 0, 4, 0}));
}

TEST(HWHardwareListTest, ContainsAndFilter) {
    std::vector<int> list{1, 2, 3};
    // An empty list is contained in full but has no member that could match, so the two questions
    // answer it differently.
    EXPECT_TRUE(containsAllObjectsOfArray(list, std::vector<int>{}));
    EXPECT_FALSE(containsAnyObjectsOfArray(list, std::vector<int>{}));
    EXPECT_TRUE(containsAllObjectsOfArray(list, std::vector<int>{3, 1}));
    EXPECT_FALSE(containsAllObjectsOfArray(list, std::vector<int>{3, 4}));
    EXPECT_TRUE(containsAnyObjectsOfArray(list, std::vector<int>{4, 3}));
    EXPECT_FALSE(containsAnyObjectsOfArray(list, std::vector<int>{4, 5}));
    EXPECT_EQ(filteredArrayUsingBlock(list, [](int v) { return v != 2; }), (std::vector<int>{1, 3}));
}

TEST(HWHardwareUUIDTest, AddressesMatchInBothForms) {
    // The address is the first 32 bits of the full form. The third case shows that the upper half
    // is kept, not cut to 16 bits; the cast is needed because 0x8A3F1234 is beyond the positive
    // range of int32_t.
    EXPECT_EQ(address(CBUUID::UUIDWithString("2A19")), 0x2A19);
    EXPECT_EQ(address(CBUUID::UUIDWithString("0000FF01-0000-1000-8000-00805F9B34FB")), 0xFF01);
    EXPECT_EQ(address(CBUUID::UUIDWithString("8A3F1234-0000-1000-8000-00805F9B34FB")),
              static_cast<std::int32_t>(0x8A3F1234));

    // A device that reports one characteristic in the full form and one in the short form.
    auto device = CBSimulatedPeripheral::create(
        "device", {{CBUUID::UUIDWith16Bit(0xFF01),
                    {{CBUUID::UUIDWithString("0000FF19-0000-1000-8000-00805F9B34FB"), CBCharacteristicPropertyRead, {}},
                     {CBUUID::UUIDWith16Bit(0xFF2B), CBCharacteristicPropertyRead, {}}}}});
    hwtest::Connection connection(device);
    auto peripheral = connection.peripheral;
    struct Discovery : CBPeripheralDelegate {
        // The wait loops read these flags while the callbacks set them; being atomic, they stay
        // well defined even if the two run on different threads.
        std::atomic<bool> services{false}, characteristics{false};
        void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>&, const std::optional<NSError>&) override {
            services = true;
        }
        void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<CBPeripheral>&,
                                                            const std::shared_ptr<CBService>&,
                                                            const std::optional<NSError>&) override {
            characteristics = true;
        }
    };
    auto discovery = std::make_shared<Discovery>();
    peripheral->setDelegate(discovery);
    peripheral->discoverServices(std::nullopt);
    // An assertion, not an expectation: if discovery times out the test ends here and does not go
    // on to take the first service of an empty list.
    ASSERT_TRUE(hwtest::waitUntil([&] { return discovery->services.load(); }));
    auto service = peripheral->services().at(0);
    EXPECT_EQ(characteristicWithAddress(*service, 0xFF19), nullptr);  // before discovery
    peripheral->discoverCharacteristics(std::nullopt, service);
    ASSERT_TRUE(hwtest::waitUntil([&] { return discovery->characteristics.load(); }));
    auto firmware = characteristicWithAddress(*service, 0xFF19);
    ASSERT_NE(firmware, nullptr);
    // Sixteen bytes show that the characteristic kept its full UUID, so the short address matched
    // across the two forms.
    EXPECT_EQ(firmware->UUID().length(), 16);
    EXPECT_EQ(characteristicWithAddress(*service, 0xFF2B), service->characteristics().at(1));
    EXPECT_EQ(characteristicWithAddress(*service, 0xFF30), nullptr);
    EXPECT_EQ(characteristicWithAddress(CBService(CBUUID::UUIDWith16Bit(0x180F), true, {}), 0x2A19), nullptr);
}

// A device's values, as hex text and as bytes, and a card identifier cost about their length.
TEST(HWHardwareBytesTest, HexTextsCostAboutTheirLength) {
    auto repeated = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The outer function prepares an input for size n and the function it returns does the
    // conversion. The text is captured by value because the local is gone when the conversion
    // runs. It has 2n characters, which give n bytes.
    EXPECT_TRUE(zdtest::costGrowsLinearly("hex text", [&](std::size_t n) -> std::function<void()> {
        const std::string text = repeated("a5", n);
        return [text] { EXPECT_FALSE(HWHardware::dataWithHexString(text).empty()); };
    }, 32000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("bytes as hex text", [](std::size_t n) -> std::function<void()> {
        const NSData data(n, std::uint8_t{0xA5});
        return [data] {
            EXPECT_FALSE(HWHardware::hexString(data).empty());
            // 0xA5 is not zero, so trimming removes nothing and the text conversion is given the
            // full length.
            HWHardware::stringWithHardwareData(HWHardware::trimmedData(data));
        };
    }, 32000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("identifier text", [&](std::size_t n) -> std::function<void()> {
        // Each piece has three characters, so the identifier text is 3n long.
        const std::string text = repeated("AB:", n);
        return [text] { HWCardHardwareIdentifier::cardHardwareIdentifierWithString(text); };
    }, 8000));
}
