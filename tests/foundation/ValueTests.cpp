#include <gtest/gtest.h>

#include <functional>

#include "foundation/NSJSONSerialization.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "testing/CostGrowth.h"

TEST(Value, KindsStayApartInEquality) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(0.0), Value(false));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(0));
    EXPECT_EQ(Value(ValueArray{1, "a", 2.5}), Value(ValueArray{1, "a", 2.5}));
    EXPECT_NE(Value(ValueArray{1, "a"}), Value(ValueArray{1, "b"}));
    EXPECT_EQ(Value(NSDate(5)), Value(NSDate(5)));
    EXPECT_EQ(Value(NSData{1, 2}), Value(NSData{1, 2}));
}

TEST(Value, ObjectsCompareByIdentityUnlessTheyDefineEquality) {
    auto a = std::make_shared<NSObject>(), b = std::make_shared<NSObject>();
    EXPECT_EQ(Value(a), Value(a));
    EXPECT_NE(Value(a), Value(b));
    EXPECT_TRUE(Value(std::shared_ptr<NSObject>()).isNull());
}

TEST(Value, ConvertingAccessorsFollowNumberRules) {
    EXPECT_EQ(Value(true).asInteger(), 1);
    EXPECT_EQ(Value(2.9).asInteger(), 2);
    EXPECT_EQ(Value(3).asDouble(), 3.0);
    EXPECT_EQ(Value(0.0).asBool(), false);
    EXPECT_FALSE(Value("3").asInteger().has_value());
    EXPECT_FALSE(Value(1e300).asInteger().has_value());
    EXPECT_FALSE(Value(1).asString().has_value());
    EXPECT_EQ(Value(nullptr).boolPtr(), nullptr);
}

TEST(Value, MissingMembersReadAsNull) {
    Value d(ValueDictionary{{"a", ValueArray{1, 2}}});
    EXPECT_EQ(d["a"][1], Value(2));
    EXPECT_TRUE(d["a"][7].isNull());
    EXPECT_TRUE(d["b"]["c"].isNull());
    EXPECT_TRUE(Value(5)["x"].isNull());
    EXPECT_EQ(d.size(), 1u);
}

TEST(Value, DescriptionIsDeterministicAndKeepsKindsVisible) {
    Value v(ValueDictionary{{"z", 1}, {"a", ValueArray{1.0, true, "q\"x", NSData{0xab}, Value()}}});
    EXPECT_EQ(v.description(), R"({"a": [1.0, true, "q\"x", <ab>, null], "z": 1})");
}

TEST(JSON, NumbersKeepTheirKindThroughARoundTrip) {
    auto v = NSJSONSerialization::JSONObjectWithData(R"({"i": 3, "d": 3.5, "e": 1e2, "b": false, "n": null,
        "s": "Магнит", "a": [1, "x"], "big": 18446744073709551615})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["i"].isInteger());
    EXPECT_TRUE((*v)["d"].isDouble());
    EXPECT_TRUE((*v)["e"].isDouble());
    EXPECT_TRUE((*v)["b"].isBool());
    EXPECT_TRUE((*v)["n"].isNull());
    EXPECT_EQ((*v)["s"], Value("Магнит"));
    EXPECT_TRUE((*v)["big"].isDouble());
    auto text = NSJSONSerialization::dataWithJSONObject(*v);
    ASSERT_TRUE(text);
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(*text), v);
}

TEST(JSON, NestingBeyondTheLimitIsAFormatErrorWhateverTheDepth) {
    auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        text += inner;
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"256 arrays", nested("[", "1", "]", 256), true},
        {"256 objects", nested("{\"a\":", "1", "}", 256), true},
        {"257 arrays", nested("[", "1", "]", 257), false},
        {"257 objects", nested("{\"a\":", "{}", "}", 256), false},
        {"257 mixed", nested("[{\"a\":", "[]", "}]", 128), false},
        {"30000 arrays", nested("[", "", "]", 30000), false},
        {"30000 objects", nested("{\"a\":", "null", "}", 30000), false},
        {"30000 arrays, never closed", std::string(30000, '['), false},
        {"20000 lists at depth 2", "[[0]" + nested(",[0]", "", "", 19999) + "]", true},
    };
    for (const auto& c : cases) {
        NSError e;
        auto value = NSJSONSerialization::JSONObjectWithData(c.text, &e);
        EXPECT_EQ(value.has_value(), c.reads) << c.name;
        if (!c.reads) {
            EXPECT_EQ(e.domain, NSCocoaErrorDomain) << c.name;
            EXPECT_EQ(e.code, 3840) << c.name;
        }
    }
    // What reads at the limit writes and reads back the same.
    auto deepest = NSJSONSerialization::JSONObjectWithData(nested("[", "\"x\"", "]", 256));
    ASSERT_TRUE(deepest);
    auto written = NSJSONSerialization::dataWithJSONObject(*deepest);
    ASSERT_TRUE(written);
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(*written), deepest);
    const Value* inner = &*deepest;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(inner->arrayPtr() && inner->arrayPtr()->size() == 1) << i;
        inner = &inner->arrayPtr()->front();
    }
    EXPECT_EQ(*inner, Value("x"));
}

TEST(JSON, ARepeatedMemberNameKeepsTheLastValue) {
    auto v = NSJSONSerialization::JSONObjectWithData(R"({"a": 1, "b": [true], "a": {"c": 2}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value(ValueDictionary{{"a", ValueDictionary{{"c", 2}}}, {"b", ValueArray{true}}}));
}

TEST(JSON, RejectsMalformedTextAndUnwritableValues) {
    NSError e;
    for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "\"\\u12\""}) {
        EXPECT_FALSE(NSJSONSerialization::JSONObjectWithData(bad, &e)) << bad;
        EXPECT_EQ(e.code, 3840);
    }
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(NSData{1})));
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(ValueArray{NSDate(1)})));
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(std::numeric_limits<double>::infinity())));
}

// Reading costs about the text's size for the shapes cheapest to send and costliest to build: many empty
// objects, many keys, one long string of escapes.
TEST(JSON, ReadingCostsAboutTheTextsSizeWhateverItsShape) {
    auto reading = [](std::function<std::string(std::size_t)> shape) {
        return [shape](std::size_t n) -> std::function<void()> {
            const std::string text = shape(n);
            return [text] { EXPECT_TRUE(NSJSONSerialization::JSONObjectWithData(text)); };
        };
    };
    auto repeated = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("empty objects", reading([&](std::size_t n) {
        return "[" + repeated("{},", n) + "{}]";
    }), 4000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("keys of one object", reading([](std::size_t n) {
        std::string text = "{";
        for (std::size_t i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\":0,";
        return text + "\"last\":0}";
    }), 2000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("escapes in one string", reading([&](std::size_t n) {
        return "[\"" + repeated("\\u00e9\\n", n) + "\"]";
    }), 8000));
}
