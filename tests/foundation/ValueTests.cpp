/*
 * Covers a variant value type and the JSON reader and writer that produce and consume it. The
 * first tests fix equality, conversion, lookup and printing; the JSON tests then rely on that
 * equality to compare whole documents and round trips. The last part guards resources: nesting
 * depth, growth of the reading time, and the memory held while values are built. Large inputs come
 * from small text builders, and they are made before any measuring starts so that they do not
 * count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "foundation/NSJSONSerialization.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "testing/CostGrowth.h"
#include "testing/MemoryPeak.h"

TEST(Value, KindsStayApartInEquality) {
    // Equality never converts: an integer, a double and a boolean differ even when they stand for
    // the same number. Without this the JSON round trip below could not notice a number that
    // changed its kind.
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
    // A null object pointer becomes the null value, so code that tests isNull() needs no second
    // check for an object value with nothing in it.
    EXPECT_TRUE(Value(std::shared_ptr<NSObject>()).isNull());
}

TEST(Value, ConvertingAccessorsFollowNumberRules) {
    // Numbers and booleans convert, with the fraction cut off (2.9 gives 2), but text is never
    // parsed. 1e300 does not fit an integer, so the answer is empty rather than a wrapped or
    // clamped number.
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
    // An index past the end, a missing key and a lookup on something that is no container all give
    // null, which can itself be looked into. That is why ["b"]["c"] works although "b" does not
    // exist. The size check at the end shows that lookups insert nothing.
    EXPECT_TRUE(d["a"][7].isNull());
    EXPECT_TRUE(d["b"]["c"].isNull());
    EXPECT_TRUE(Value(5)["x"].isNull());
    EXPECT_EQ(d.size(), 1u);
}

TEST(Value, DescriptionIsDeterministicAndKeepsKindsVisible) {
    Value v(ValueDictionary{{"z", 1}, {"a", ValueArray{1.0, true, "q\"x", NSData{0xab}, Value()}}});
    // Members print in key order, "a" before "z", whatever order they were given in. The double
    // 1.0 keeps its ".0" to stay apart from the integer 1, and data shows as hex in angle
    // brackets.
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
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so it falls back to
    // a double. "1e2" above is a double for another reason: its exponent form decides, though its
    // value is whole.
    EXPECT_TRUE((*v)["big"].isDouble());
    auto text = NSJSONSerialization::dataWithJSONObject(*v);
    ASSERT_TRUE(text);
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(*text), v);
}

TEST(JSON, NestingBeyondTheLimitIsAFormatErrorWhateverTheDepth) {
    // Puts `levels` copies of open before inner and as many of close after it. With an empty close
    // it simply repeats a piece, which the last case of the table uses.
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
    // The limit is 256 levels, and inner may add one: 256 objects around "{}" make 257, and 128
    // pairs of array and object around "[]" make 2 * 128 + 1 = 257. The last case has 20000 lists
    // side by side and must read, so the limit counts depth and not containers.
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
        // A new error for each case, so that no domain or code is left over from the case before.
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
    // Steps down one array per round, so after 256 rounds inner must be the text itself. This
    // checks the depth directly, without relying on the comparison of nested values.
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(inner->arrayPtr() && inner->arrayPtr()->size() == 1) << i;
        inner = &inner->arrayPtr()->front();
    }
    EXPECT_EQ(*inner, Value("x"));
}

TEST(JSON, ARepeatedMemberNameKeepsTheLastValue) {
    auto v = NSJSONSerialization::JSONObjectWithData(R"({"a": 1, "b": [true], "a": {"c": 2}})");
    ASSERT_TRUE(v);
    // The later value replaces the earlier one as a whole, even with another kind: the 1 first
    // read for "a" leaves no trace beside the object.
    EXPECT_EQ(*v, Value(ValueDictionary{{"a", ValueDictionary{{"c", 2}}}, {"b", ValueArray{true}}}));
}

TEST(JSON, RejectsMalformedTextAndUnwritableValues) {
    NSError e;
    for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "\"\\u12\""}) {
        EXPECT_FALSE(NSJSONSerialization::JSONObjectWithData(bad, &e)) << bad;
        EXPECT_EQ(e.code, 3840);
    }
    // Data, dates and infinity have no JSON form. Writing must fail as a whole, also when the
    // value sits inside an array, rather than put something else in its place.
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(NSData{1})));
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(ValueArray{NSDate(1)})));
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(Value(std::numeric_limits<double>::infinity())));
}

// Reading costs about the text's size for the shapes cheapest to send and costliest to build: many empty
// objects, many keys, one long string of escapes.
TEST(JSON, ReadingCostsAboutTheTextsSizeWhateverItsShape) {
    // Turns a text builder into what the cost check takes: for a given n it makes the text first
    // and returns a closure that only reads it. The text is held by value because it must outlive
    // this call.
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

namespace {

// JSON text of at most `size` bytes: `head`, `piece` repeated as often as fits, `last` and `tail`.
std::string filled(std::size_t size, const std::string& head, const std::string& piece, const std::string& last,
                   const std::string& tail) {
    // The subtraction is unsigned, so size must cover the fixed parts and at least one piece. For
    // "{},": (16777216 - 1 - 2 - 1) / 3 = 5592404 pieces, which here fills the 16 MiB exactly.
    const std::size_t count = (size - head.size() - last.size() - tail.size()) / piece.size();
    std::string pieces = piece;
    while (pieces.size() * 2 <= count * piece.size()) pieces += pieces;
    // Doubling stopped once another round would overshoot, so what is missing is shorter than what
    // is there and one substr fills it. The cut falls between pieces, since both lengths are
    // multiples of the piece's length.
    pieces += pieces.substr(0, count * piece.size() - pieces.size());
    return head + pieces + last + tail;
}

// Counts letters, not bytes: each of these letters takes two bytes in UTF-8, so 300 letters add
// 600 bytes to a card.
std::string cyrillicText(std::size_t letters) {
    static const std::string kLetters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м"};
    std::string out;
    for (std::size_t i = 0; i < letters; ++i) out += kLetters[i % std::size(kLetters)];
    return out;
}

// A card of the back end's card list with long texts, as the wallet screens let the user write them.
std::string longCard(std::size_t n) {
    // Starting at 1000000 gives every card of the test below a seven-digit number, so the cards
    // differ in content but not in length.
    const std::string hash = std::to_string(1'000'000 + n);
    return R"({"hash":"card-)" + hash + R"(","cardName":")" + cyrillicText(60) + R"(","cardComment":")" +
           cyrillicText(100) + R"(","cardNotes":")" + cyrillicText(300) +
           R"(","barcodeType":"EAN13","barcodeChanged":false,"backSidePhoto":"https://127.0.0.1:8443/uploads/back-)" +
           hash + R"(.jpg","faceSidePhoto":"https://127.0.0.1:8443/uploads/face-)" + hash +
           R"(.jpg","barcodeNumber":"4600123456789","stripeNumber":"6012345678901234=2512101000000000000",)" +
           R"("printedNumber":"1234 5678 1234 5678","brandHash":"green-basket","views":12,"modifiedAt":7.2e8})";
}

// Text of many small values, 16 MiB of it (an API reply's worth), in the shapes that hold the most values for
// their size. Each shape is a case of its own: reading to the budget is most of its work.
struct PastTheBudget {
    // The name becomes the last part of the test's name. The text is a plain function pointer,
    // which lambdas without captures convert to, so the table stores no large text and a case
    // builds its own when it runs.
    const char* name;
    std::string (*text)();
};

constexpr std::size_t kPastTheBudgetText = std::size_t(16) << 20;

const PastTheBudget kPastTheBudget[] = {
    {"EmptyObjects", [] { return filled(kPastTheBudgetText, "[", "{},", "{}", "]"); }},
    {"Numbers", [] { return filled(kPastTheBudgetText, "[", "0,", "0", "]"); }},
    {"ObjectsOfOneMember", [] { return filled(kPastTheBudgetText, "[", "{\"a\":0},", "{}", "]"); }},
    {"TextsPastTheShortForm", [] { return filled(kPastTheBudgetText, "[", "\"0123456789abcdef\",", "\"\"", "]"); }},
    {"MembersOfOneObject", [] {
         // Written in place: appended piece by piece, the text took a fifth of the case's time.
         std::string text(kPastTheBudgetText + 64, '\0');
         char* at = text.data();
         *at++ = '{';
         // The bound is tested before a member is written, so the last one may run past it; the 64
         // spare bytes leave room for that and for the closing member. Counting i up gives each
         // member a name of its own, as repeated names would collapse into one value.
         for (std::size_t i = 0; at < text.data() + kPastTheBudgetText; ++i) {
             *at++ = '"';
             at = std::to_chars(at, at + 24, i).ptr;
             at = std::copy_n("\":0,", 4, at);
         }
         at = std::copy_n("\"last\":0}", 10, at);
         text.resize(static_cast<std::size_t>(at - text.data()));
         return text;
     }},
};

class ValuesPastTheirBudget : public ::testing::TestWithParam<PastTheBudget> {};

}  // namespace

// The reading stops once the values built pass their budget, and the process holds no more than the budget on
// their account; the text that would hold the most was refused before it was read whole.
TEST_P(ValuesPastTheirBudget, StopTheReadingWhileTheyAreBuilt) {
    // Built before the peak is watched, so the 16 MiB of text are not counted as growth.
    const std::string text = GetParam().text();
    NSError error;
    std::size_t grown = 0;
    {
        zdtest::MemoryPeak peak;
        EXPECT_FALSE(NSJSONSerialization::JSONObjectWithData(text, &error));
        // Read while the watcher still exists, and copied out because the checks come after its
        // scope.
        grown = peak.growth();
    }
    EXPECT_EQ(error.domain, NSCocoaErrorDomain);
    EXPECT_EQ(error.code, 3840);
    EXPECT_LE(grown, NSJSONSerialization::kMostValueBytes) << "reading " << text.size() << " bytes held " << grown
                                                           << " bytes at once";
}

// The last argument names each case after its table entry instead of its index. GoogleTest accepts
// only letters, digits and underscores there, and the names must not repeat.
INSTANTIATE_TEST_SUITE_P(JSON, ValuesPastTheirBudget, ::testing::ValuesIn(kPastTheBudget),
                         [](const ::testing::TestParamInfo<PastTheBudget>& info) { return info.param.name; });

// The largest documents the application reads fit their budget with room to spare: a card list of twice the
// largest wallet (5000 cards), every card with long texts, reads whole.
TEST(JSON, ACardListOfTwiceTheLargestWalletWithLongTextsReadsWhole) {
    constexpr std::size_t kCards = 2 * 5000;
    std::string text = R"({"actualList":[)";
    for (std::size_t i = 0; i < kCards; ++i) text += (i ? "," : "") + longCard(i);
    text += "]}";
    std::size_t grown = 0;
    // Declared outside the measuring block, so the list that was read survives for the checks on
    // its content.
    std::optional<Value> list;
    {
        zdtest::MemoryPeak peak;
        list = NSJSONSerialization::JSONObjectWithData(text);
        grown = peak.growth();
    }
    ASSERT_TRUE(list) << text.size() << " bytes";
    ASSERT_TRUE((*list)["actualList"].arrayPtr());
    EXPECT_EQ((*list)["actualList"].arrayPtr()->size(), kCards);
    // Looks at the last card, since a reading that stopped early or cut long texts would show
    // there first.
    EXPECT_EQ((*list)["actualList"].arrayPtr()->back()["cardNotes"], Value(cyrillicText(300)));
    EXPECT_LT(grown, NSJSONSerialization::kMostValueBytes);
}
