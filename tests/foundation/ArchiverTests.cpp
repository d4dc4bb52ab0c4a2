/*
 * Checks that keyed archives give back exactly what went in, and that damaged or forged ones are
 * refused. One sample value of many kinds, with a registered Point object inside, is the input for
 * the round trip and for the cuts and bit flips. Forged bodies get a matching checksum, so that
 * the reader's checks behind it are reached. The last test times reading alone as archives grow.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSObject.h"
#include "testing/CostGrowth.h"

namespace {

struct Point : NSObject, NSCoding {
    std::int64_t x = 0;
    std::string label;
    std::string archiveClassName() const override { return "Point"; }
    ValueDictionary encodeWithCoder() const override { return {{"x", x}, {"label", label}}; }
    bool isEqual(const NSObject& other) const override {
        auto* p = dynamic_cast<const Point*>(&other);
        return p && p->x == x && p->label == label;
    }
};

// Point is found by its name when an archive is read, so a test that reads the sample registers it
// first; otherwise the name would be an unknown class.
void registerPoint() {
    NSKeyedArchiver::registerClass("Point", [](const ValueDictionary& d) -> std::shared_ptr<NSObject> {
        auto it = d.find("x");
        // A missing or non-integer x yields no object, while a missing or non-text label just
        // becomes empty.
        if (it == d.end() || !it->second.isInteger()) return nullptr;
        auto p = std::make_shared<Point>();
        p->x = *it->second.integerPtr();
        p->label = d.count("label") ? d.at("label").asString().value_or("") : "";
        return p;
    });
}

Value everyKind() {
    auto p = std::make_shared<Point>();
    p->x = -7;
    p->label = "тест";
    // The integer is -(2^53 + 1), which a double cannot hold: a detour through double would change
    // its last digit.
    return Value(ValueDictionary{
        {"null", Value()}, {"t", true}, {"f", false}, {"i", std::int64_t(-9007199254740993)}, {"zero", 0},
        {"d", 0.1}, {"wholeDouble", 2.0}, {"s", "Пятёрочка & Co"}, {"empty", ""}, {"data", NSData{0, 255, 10}},
        {"date", NSDate(-1.5)}, {"array", ValueArray{1, 1.0, true, ValueArray{}, ValueDictionary{}}},
        {"object", Value(p)}});
}

}  // namespace

TEST(Archiver, RoundTripsEveryKindExactly) {
    registerPoint();
    Value v = everyKind();
    auto data = NSKeyedArchiver::archivedDataWithRootObject(v);
    ASSERT_TRUE(data);
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // Kinds are checked apart from equality: 2.0 must not return as the integer 2, nor false as 0.
    EXPECT_TRUE((*back)["wholeDouble"].isDouble());
    EXPECT_TRUE((*back)["zero"].isInteger());
    EXPECT_TRUE((*back)["f"].isBool());
    EXPECT_EQ((*back)["object"].objectAs<Point>()->label, "тест");
}

TEST(Archiver, DamagedBytesGiveAnErrorNeverACrash) {
    registerPoint();
    auto data = *NSKeyedArchiver::archivedDataWithRootObject(everyKind());
    NSError e;
    // Each proper prefix is tried, from no bytes at all up to one byte short.
    for (std::size_t n = 0; n < data.size(); ++n) {
        NSData cut(data.begin(), data.begin() + static_cast<long>(n));
        EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(cut, &e)) << "cut at " << n;
        EXPECT_EQ(e.code, 4864);
    }
    // A CRC-32 catches any single flipped bit, so no flip may pass, wherever it falls, the
    // checksum's own four bytes included.
    for (std::size_t i = 0; i < data.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            NSData flipped = data;
            flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(flipped)) << i << ":" << bit;
        }
    }
    NSData longer = data;
    longer.push_back(0);
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(longer));
}

TEST(Archiver, HostileCountsAndUnknownClassesAreRefused) {
    // A well-formed frame whose array claims 2^62 members must not allocate or read past the end.
    // Frames a hand-made body with the header and the trailing CRC-32, so only the body is hostile.
    auto frame = [](NSData body) {
        NSData d{'Z', 'D', 'K', 'A', 1};
        d.insert(d.end(), body.begin(), body.end());
        unsigned long c = crc32(0L, d.data(), static_cast<uInt>(d.size()));
        // The checksum covers header and body and goes low byte first: 0x12345678 is appended as
        // 78 56 34 12.
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
        return d;
    };
    NSError e;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(frame({8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f}), &e));
    // The message shows which check refused the frame; a checksum failure would also give no
    // value.
    EXPECT_NE(e.localizedDescription().find("bad count"), std::string::npos);
    NSData deep(5000, 8);  // arrays nested far deeper than any real archive
    // Alternating 8 and 1 gives 2500 arrays of one member, each inside the one before. The data
    // stops after the last count, so the depth limit has to strike before the end is reached.
    for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(frame(deep), &e));
    EXPECT_NE(e.localizedDescription().find("too deep"), std::string::npos);
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(frame({10, 3, 'B', 'a', 'd', 0}), &e));
    EXPECT_NE(e.localizedDescription().find("unknown class Bad"), std::string::npos);
}

TEST(Archiver, ObjectsThatCannotBeArchivedAreAnError) {
    NSError e;
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<NSObject>()), &e));
    EXPECT_EQ(e.code, 4866);
}

// Reading an archive costs about its size: many empty members, many keys.
TEST(Archiver, ReadingCostsAboutTheArchivesSize) {
    auto reading = [](std::function<Value(std::size_t)> shape) {
        return [shape](std::size_t n) -> std::function<void()> {
            // Archiving happens here, outside the returned step, so only reading is timed. If
            // archiving failed, the empty data would fail the step's expectation.
            const NSData data = NSKeyedArchiver::archivedDataWithRootObject(shape(n)).value_or(NSData{});
            return [data] { EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(data)); };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("empty members", reading([](std::size_t n) {
        ValueArray list(n, Value(ValueDictionary{}));
        return Value(std::move(list));
    }), 2000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("keys", reading([](std::size_t n) {
        ValueDictionary d;
        for (std::size_t i = 0; i < n; ++i) d["key" + std::to_string(i)] = Value(static_cast<int>(i));
        return Value(std::move(d));
    }), 1000));
}
