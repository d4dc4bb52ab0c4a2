// Predicates from format strings, evaluated by fetches over a small fixture and on plain values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PredicateCases.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSSortDescriptor.h"
#include "coredata/TextMatching.h"
#include "foundation/Log.h"
#include "testing/CostGrowth.h"

// Parses predicate formats and checks what they select, by running them over the fixture's cards
// and by evaluating them directly on plain values. The fixture tests go through matching(), which
// gives names in a fixed order, so whole result lists can be compared. The plain tests need no
// store: they build a Value and ask evaluateWithObject. A format that does not parse comes back as
// a null predicate with the NSError filled in, so a test must check the pointer before using it.
// The sort tests use a different order for NaN than the predicates do, and the last tests put
// bounds on regular expression work.
TEST_F(PredicateFixture, FormatsSelectTheRightCards) {
    auto cases = predicateGrammarCases();
    for (auto& [c, args] : cases) {
        NSError error;
        auto p = NSPredicate::predicateWithFormat(c.format, args, &error);
        // The ASSERT ends the whole test at the first format that does not parse, because p is
        // dereferenced further down. A wrong selection is only an EXPECT, so the remaining cases
        // still run.
        ASSERT_TRUE(p) << c.format << ": " << error.description();
        EXPECT_EQ(matching(p), c.expected) << c.format;
        // The written-out form parses back to the same meaning.
        if (args.empty()) {
            // Only formats without arguments make the round trip, since the text is parsed again
            // with an empty argument list. The selected cards are compared and not the text, so
            // the written form may differ in spelling or brackets.
            auto again = NSPredicate::predicateWithFormat(p->predicateFormat(), {}, &error);
            ASSERT_TRUE(again) << p->predicateFormat() << ": " << error.description();
            EXPECT_EQ(matching(again), c.expected) << p->predicateFormat();
        }
    }
}

TEST_F(PredicateFixture, ObjectsCompareByIdentity) {
    EXPECT_EQ(matching(predicate("brand == %@", {Value(shop)})), (std::vector<std::string>{"<nil>", "Ёлка"}));
    // Together with the two cards above these make up the fixture's four, so != selects exactly
    // what == leaves out.
    EXPECT_EQ(matching(predicate("brand != %@", {Value(shop)})), (std::vector<std::string>{"Cafe", "café"}));
    // The list names yolka before accented, yet "café" comes first in the result: the order inside
    // an IN list has no effect on the order of the matches.
    EXPECT_EQ(matching(predicate("self IN %@", {Value(ValueArray{Value(yolka), Value(accented)})})),
              (std::vector<std::string>{"café", "Ёлка"}));
    EXPECT_EQ(matching(predicate("NOT (self IN %@)", {Value(ValueArray{Value(yolka)})})),
              (std::vector<std::string>{"<nil>", "Cafe", "café"}));
    // CONTAINS on a to-many relationship means membership.
    EXPECT_EQ(matching(predicate("cards contains %@", {Value(unnamed)}), "Brand"), std::vector<std::string>{"Shop"});

    // The same object seen in another context is the same object.
    auto other = reopen();
    auto shopThere = fetchAll(other, "Brand", predicate("name == 'Shop'"));
    ASSERT_EQ(shopThere.size(), 1u);
    // The argument was fetched through `other`, so equality cannot depend on both sides being the
    // same C++ object.
    EXPECT_EQ(matching(predicate("brand == %@", {Value(shopThere[0])})), (std::vector<std::string>{"<nil>", "Ёлка"}));
}

TEST_F(PredicateFixture, CountsAgreeWithFetches) {
    for (auto format : {"order > 1", "brand.brandType == 'custom'", "not barcodeText MATCHES '.+'"}) {
        auto p = predicate(format);
        auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
        request->setPredicate(p);
        // The count must follow the same predicate as the fetch that loads the objects. A failed
        // count would give NSNotFound and show up here as a mismatch.
        EXPECT_EQ(context->countForFetchRequest(*request), matching(p).size()) << format;
    }
}

TEST(Predicate, MalformedFormatsGiveAnErrorValue) {
    // Each row breaks one thing: a missing operand, an unclosed bracket or quote, a %@ with no
    // argument left, a %K given a number where a key name is needed, or text left over after a
    // complete comparison. LIKE and ANY are valid in Apple's NSPredicate but count as malformed
    // here.
    std::vector<std::pair<const char*, ValueArray>> bad = {
        {"", {}},
        {"name ==", {}},
        {"name = = 'x'", {}},
        {"(name == 'x'", {}},
        {"name == 'x')", {}},
        {"name == 'unterminated", {}},
        {"name LIKE 'x'", {}},
        {"ANY name == 'x'", {}},
        {"name == %@", {}},
        {"%K == 1", {Value(5)}},
        {"name ==[x] 'a'", {}},
        {"AND name == 1", {}},
        {"name == 1 AND", {}},
        {"name %d 1", {}},
        {"name == $x", {}},
        {"NOT", {}},
        {"name", {}},
        {"name == 1 name == 2", {}},
    };
    for (auto& [format, args] : bad) {
        NSError error;
        auto p = NSPredicate::predicateWithFormat(format, args, &error);
        EXPECT_FALSE(p) << format;
        EXPECT_EQ(error.code, NSFormattingError) << format;
        // Only this part of the message is fixed; the rest may vary from format to format.
        EXPECT_NE(error.localizedDescription().find("Unable to parse"), std::string::npos) << format;
    }
}

TEST(Predicate, NumbersOutOfRangeAndDeepNestingAreFormatErrors) {
    // A parser that calls itself for every bracket would need 100,000 nested calls for this text,
    // so the depth has to be refused before the stack runs out.
    const std::string deepParens = std::string(100000, '(') + "a == 1" + std::string(100000, ')');
    std::string deepNots;
    // A chain of NOTs nests just as deeply without a single bracket, so a limit that counted only
    // brackets would miss it.
    for (int i = 0; i < 100000; ++i) deepNots += "NOT ";
    deepNots += "a == 1";
    // A double ends near 1.8e308, and its smallest positive value is about 4.9e-324. 1e999 must
    // therefore not turn into infinity, nor 1e-999 into 0.
    for (const std::string& format : {std::string("order > 1e999"), std::string("order > -1e999"),
                                      std::string("order < 1e-999"), deepParens, deepNots}) {
        NSError error;
        std::shared_ptr<NSPredicate> p;
        // std::stod and its relatives throw for such numbers, so an exception getting out is
        // checked for separately. The messages are cut to 40 characters because the nested formats
        // are hundreds of thousands long.
        ASSERT_NO_THROW(p = NSPredicate::predicateWithFormat(format, {}, &error)) << format.substr(0, 40);
        EXPECT_FALSE(p) << format.substr(0, 40);
        EXPECT_EQ(error.code, NSFormattingError) << format.substr(0, 40);
    }

    // What real formats use still reads: a few levels, integers past 64 bits as doubles, decimals.
    auto nested = NSPredicate::predicateWithFormat(std::string(20, '(') + "NOT NOT a == 1" + std::string(20, ')'));
    ASSERT_TRUE(nested);
    // The two NOTs cancel out: a == 1 is true, the inner NOT makes it false and the outer one true
    // again.
    EXPECT_TRUE(nested->evaluateWithObject(Value(ValueDictionary{{"a", 1}})));
    // 99999999999999999999 is above the 64-bit maximum of 9223372036854775807 and is read as the
    // double 1e20, which is still greater than a = 1. The last number is that maximum itself and
    // still fits an integer.
    auto big = NSPredicate::predicateWithFormat("a < 99999999999999999999 AND b == -2.5 AND c == 9223372036854775807");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->evaluateWithObject(
        Value(ValueDictionary{{"a", 1}, {"b", -2.5}, {"c", std::int64_t{9223372036854775807}}})));
}

TEST(Predicate, CompoundPredicatesAreInspectable) {
    auto p = NSPredicate::predicateWithFormat("a == 1 AND (b == 2 OR NOT c == 3) and d == 4");
    auto andP = std::dynamic_pointer_cast<NSCompoundPredicate>(p);
    ASSERT_TRUE(andP);
    EXPECT_EQ(andP->compoundPredicateType(), NSCompoundPredicateType::And);
    // Three operands joined by AND give one flat list of three. Nested pairs would give two here,
    // and the indexes used below would point at the wrong parts.
    ASSERT_EQ(andP->subpredicates().size(), 3u);
    auto orP = std::dynamic_pointer_cast<NSCompoundPredicate>(andP->subpredicates()[1]);
    ASSERT_TRUE(orP);
    EXPECT_EQ(orP->compoundPredicateType(), NSCompoundPredicateType::Or);
    // NOT takes only the comparison after it, so it is the second operand of the OR and does not
    // wrap the OR.
    auto notP = std::dynamic_pointer_cast<NSCompoundPredicate>(orP->subpredicates()[1]);
    ASSERT_TRUE(notP);
    EXPECT_EQ(notP->compoundPredicateType(), NSCompoundPredicateType::Not);
    auto cmp = std::dynamic_pointer_cast<NSComparisonPredicate>(andP->subpredicates()[0]);
    ASSERT_TRUE(cmp);
    EXPECT_EQ(cmp->leftExpression()->keyPath(), "a");
    EXPECT_EQ(cmp->rightExpression()->constantValue(), Value(1));

    // With no operands, AND has nothing that fails and OR has nothing that holds. This is so even
    // for a null object.
    EXPECT_TRUE(NSCompoundPredicate::andPredicateWithSubpredicates({})->evaluateWithObject(Value()));
    EXPECT_FALSE(NSCompoundPredicate::orPredicateWithSubpredicates({})->evaluateWithObject(Value()));
}

TEST(Predicate, EvaluatesPlainValuesAndDictionaries) {
    // The pattern takes a 4 and 12 digits, then optionally 3 more, so 13 or 16 digits in all. The
    // first value has 16; the spaces in the second break the run.
    auto visa = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value("^4[0-9]{12}(?:[0-9]{3})?$")});
    ASSERT_TRUE(visa);
    EXPECT_TRUE(visa->evaluateWithObject(Value("4111111111111111")));
    EXPECT_FALSE(visa->evaluateWithObject(Value("4111 1111 1111 1111")));
    // A number is not turned into text for MATCHES, even when its digits would fit.
    EXPECT_FALSE(visa->evaluateWithObject(Value(4111111111111111LL)));
    EXPECT_FALSE(visa->evaluateWithObject(Value()));

    auto track = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value("^.*=.*$")});
    EXPECT_TRUE(track->evaluateWithObject(Value("123=456")));
    // The dot does not cross a line break, so the part after = stops at 4 and never reaches the
    // end of the text.
    EXPECT_FALSE(track->evaluateWithObject(Value("123=4\n56")));

    auto dict = NSPredicate::predicateWithFormat("city.code == %@ AND count >= 2", {Value("msk")});
    ValueDictionary d{{"city", Value(ValueDictionary{{"code", Value("msk")}})}, {"count", Value(2)}};
    EXPECT_TRUE(dict->evaluateWithObject(Value(d)));
    // Changing the count to 1 fails the second half of the AND, while city.code still matches
    // through the nested dictionary.
    d["count"] = Value(1);
    EXPECT_FALSE(dict->evaluateWithObject(Value(d)));
}

TEST(Predicate, NaNIsUnorderedInEveryComparison) {
    const double nan = std::nan("");
    const Value object(ValueDictionary{{"x", nan}, {"when", NSDate(nan)}, {"one", 1.0}, {"count", 1}});
    struct Case {
        const char* format;
        Value argument;
        bool holds;
    };
    // NaN makes every comparison false except !=. So NOT x < 1 holds although x >= 1 does not, and
    // the two cannot be swapped for each other. IN compares with ==, so NaN is not found even in a
    // list that contains it. Dates holding NaN follow the same rule.
    const Case cases[] = {
        {"x == %@", Value(1.0), false},
        {"x == %@", Value(nan), false},
        {"x != %@", Value(1), true},
        {"x < %@", Value(1.0), false},
        {"x <= %@", Value(1.0), false},
        {"x > %@", Value(1.0), false},
        {"x >= %@", Value(1.0), false},
        {"NOT x < %@", Value(1.0), true},
        {"one == %@", Value(nan), false},
        {"one != %@", Value(nan), true},
        {"count >= %@", Value(nan), false},
        {"x IN %@", Value(ValueArray{Value(1.0), Value(nan)}), false},
        {"when == %@", Value(NSDate(0)), false},
        {"when < %@", Value(NSDate(1)), false},
        {"when > %@", Value(NSDate(-1)), false},
        {"when != %@", Value(NSDate(0)), true},
    };
    for (const auto& c : cases) {
        auto p = NSPredicate::predicateWithFormat(c.format, {c.argument});
        ASSERT_TRUE(p) << c.format;
        EXPECT_EQ(p->evaluateWithObject(object), c.holds) << c.format << " " << c.argument.description();
    }
}

TEST(SortDescriptor, NaNSortsBeforeEveryNumberAndAfterNil) {
    const double nan = std::nan("");
    EXPECT_EQ(compareValuesForSort(Value(nan), Value(-1e308)), NSOrderedAscending);
    EXPECT_EQ(compareValuesForSort(Value(1), Value(nan)), NSOrderedDescending);
    // Sorting treats two NaNs as equal, unlike == in a predicate. Were NaN left unordered, it
    // would tie with both 1 and 3, which do not tie with each other, and std::stable_sort requires
    // a consistent order.
    EXPECT_EQ(compareValuesForSort(Value(nan), Value(nan)), NSOrderedSame);
    EXPECT_EQ(compareValuesForSort(Value(), Value(nan)), NSOrderedAscending);
    EXPECT_EQ(compareValuesForSort(Value(NSDate(nan)), Value(NSDate(0))), NSOrderedAscending);

    std::vector<Value> values{Value(3), Value(nan), Value(1.5), Value(), Value(-2), Value(nan), Value(2)};
    for (bool ascending : {true, false}) {
        NSSortDescriptor by("SELF", ascending);
        auto sorted = values;
        // Only a strict "ascending" may return true: std::stable_sort needs false for equal
        // values.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Value& a, const Value& b) { return by.compareValues(a, b) == NSOrderedAscending; });
        std::vector<std::string> order;
        for (auto& v : sorted) order.push_back(v.description());
        std::vector<std::string> expected{"null", "nan", "nan", "-2", "1.5", "2", "3"};
        // Descending is the exact reverse, so nil comes last. The only equal values are the two
        // NaNs, and they print alike.
        if (!ascending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(order, expected) << (ascending ? "ascending" : "descending");
    }
}

TEST(Predicate, HostilePatternsDoNotMatchInsteadOfHanging) {
    auto broken = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value("([a-z")});
    // The unclosed pattern arrives as an argument, so the format itself still parses. The bad
    // pattern only shows at evaluation, as no match.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->evaluateWithObject(Value("abc")));

    // Some 2^40 steps to find no match: the engine gives up after its bounded amount of work, and says so.
    auto catastrophic = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value("(a+)+$")});
    EXPECT_FALSE(catastrophic->evaluateWithObject(Value(std::string(40, 'a') + "!")));
    // A false result looks the same for an ordinary mismatch, so the log line is what proves the
    // engine stopped early.
    EXPECT_TRUE(Log::capturedContains("Regular expression gave up (too much work): (a+)+$"));

    // Long ordinary input still matches.
    auto any = NSPredicate::predicateWithFormat("SELF MATCHES '.+'");
    EXPECT_TRUE(any->evaluateWithObject(Value(std::string(50000, 'x'))));
}

// A brand's card-number rule comes from the back end. ICU's step limit does not bound a rule that repeats a group:
// each of the rule's places it saves holds every group's place, so such a rule costs its length squared, within
// the limit. A rule costs about its length up to kMaxRegexPattern bytes; a longer one matches nothing.
TEST(Predicate, ARuleCostsAboutItsLengthAndALongerOneThanTheLimitMatchesNothing) {
    auto repeated = [](std::size_t bytes) {
        std::string pattern;
        while (pattern.size() + 6 <= bytes) pattern += "(a|b)*";
        return pattern;
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly(
        "a group repeated",
        [&](std::size_t bytes) {
            auto rule = NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(repeated(bytes))});
            // The rule is built before this function is returned, so running it only evaluates.
            // The copied pointer keeps the predicate alive. No group can take a digit, so every
            // one is tried and matches nothing.
            return std::function<void()>([rule] { rule->evaluateWithObject(Value("4276123456789012")); });
        },
        4'000));
    // Only whole groups of 6 bytes are added, so the length is the largest multiple of 6 within
    // the limit; one more group must go past it.
    const std::string within = repeated(textmatching::kMaxRegexPattern);
    const std::string past = within + "(a|b)*";
    ASSERT_LE(within.size(), textmatching::kMaxRegexPattern);
    ASSERT_GT(past.size(), textmatching::kMaxRegexPattern);
    EXPECT_TRUE(NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(within)})->evaluateWithObject(Value("abba")));
    // The extra group may match nothing, so the longer pattern also describes "abba". Only its
    // length explains the different answer.
    EXPECT_FALSE(NSPredicate::predicateWithFormat("SELF MATCHES %@", {Value(past)})->evaluateWithObject(Value("abba")));
}
