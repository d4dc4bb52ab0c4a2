// Fetch requests: sort orders, limits, key paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "CoreDataFixture.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/TextMatching.h"
#include "testing/CostGrowth.h"

namespace {

// Four saved cards whose values tie and differ in ways that tell one sort rule from another. Ties
// come out in insertion order, d, B, a, C, so reordering the rows in SetUp changes the lists the
// sort test expects.
class FetchFixture : public CoreDataTest {
protected:
    void SetUp() override {
        CoreDataTest::SetUp();
        // By characters "Beta" comes before "alpha", since 'B' is 66 and 'a' is 97. A sort on
        // brand.name therefore puts Beta's cards first, which a case-insensitive comparison would
        // not do.
        auto a = insert(context, "Brand", {{"name", "alpha"}});
        auto b = insert(context, "Brand", {{"name", "Beta"}});
        struct Row {
            const char* name;
            int order;
            double modified;
            double created;
            NSManagedObjectPtr brand;
        };
        // B and C share modifiedAt 7.0, so a second key must separate them: createdAt 10 puts B
        // before C at 40. The order values 2, 1, 2, 1 form two tied pairs. The createdAt values
        // are all different, so sorting by that key alone leaves no ties.
        for (auto& r : std::vector<Row>{{"d", 2, 5.5, 30, b},
                                        {"B", 1, 7.0, 10, a},
                                        {"a", 2, 1.0, 20, nullptr},
                                        {"C", 1, 7.0, 40, b}}) {
            auto c = insert(context, "Card", {{"name", r.name}, {"order", r.order}, {"modifiedAt", r.modified},
                                              {"createdAt", NSDate(r.created)}});
            // Card "a" gets a null brand, which gives the brand.name sort a key path that ends in
            // nothing.
            c->setObjectForKey(r.brand, "brand");
        }
        // A fatal failure here keeps the test body from running, so the sort cases start from four
        // saved cards.
        ASSERT_TRUE(save(context));
    }
};

}  // namespace

TEST_F(FetchFixture, SortsBySeveralKeysInEitherDirection) {
    using S = NSSortDescriptor;
    // One sort and the card names it must give, in that exact order. The sort list must not be
    // empty, because the failure message reads its first descriptor.
    struct Case {
        std::vector<S> sort;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        {{S("name", true)}, {"B", "C", "a", "d"}},  // by characters: upper case first
        {{S("name", true, S::Selector::CaseInsensitiveCompare)}, {"a", "B", "C", "d"}},
        {{S("name", false, S::Selector::CaseInsensitiveCompare)}, {"d", "C", "B", "a"}},
        {{S("order", true), S("name", false)}, {"C", "B", "d", "a"}},
        {{S("order", true)}, {"B", "C", "d", "a"}},  // ties in the store's order
        {{S("order", false)}, {"d", "a", "B", "C"}},
        {{S("order", true, [](const Value& x, const Value& y) {  // a comparator of its own decides
              // A missing number counts as 0. The larger value is reported as ascending, which
              // reverses the usual meaning: the cards with order 2 come before those with order 1
              // although the descriptor itself is ascending.
              auto a = x.asInteger().value_or(0), b = y.asInteger().value_or(0);
              return a == b ? NSOrderedSame : (a > b ? NSOrderedAscending : NSOrderedDescending);
          })},
         {"d", "a", "B", "C"}},
        {{S("modifiedAt", false), S("createdAt", true)}, {"B", "C", "d", "a"}},
        {{S("createdAt", false)}, {"C", "d", "a", "B"}},
        {{S("brand.name", true), S("order", true)}, {"a", "C", "d", "B"}},  // no brand first, then "Beta", "alpha"
        {{S("name", true, [](const Value& x, const Value& y) {
              // Names of equal length count as equal, and all four names are one character long,
              // so this key never separates two cards. The next key, order, then puts B and C (1)
              // before d and a (2).
              auto a = x.asString().value_or(""), b = y.asString().value_or("");
              return a.size() == b.size() ? NSOrderedSame : (a < b ? NSOrderedAscending : NSOrderedDescending);
          }),
          S("order", true)},
         {"B", "C", "d", "a"}},  // equal under both keys: in the store's order
    };
    for (auto& c : cases) {
        EXPECT_EQ(names(fetchAll(context, "Card", nullptr, c.sort)), c.expected) << c.sort[0].description();
        // A child sees the same order.
        EXPECT_EQ(names(fetchAll(makeChild(context), "Card", nullptr, c.sort)), c.expected) << c.sort[0].description();
    }
}

TEST_F(FetchFixture, LimitTakesTheFirstInOrderAndPendingObjectsSortIn) {
    auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
    request->setSortDescriptors({NSSortDescriptor("createdAt", true)});
    // The limit is applied after sorting: createdAt 10 is the smallest of the four dates, so B is
    // the one card returned.
    request->setFetchLimit(1);
    auto first = context->executeFetchRequest(*request);
    ASSERT_TRUE(first);
    EXPECT_EQ(names(*first), std::vector<std::string>{"B"});

    // This card is not saved, yet its date 1 sorts before B's 10. Cutting the stored rows to the
    // limit before merging pending objects in would give the wrong pair below.
    insert(context, "Card", {{"name", "earliest"}, {"createdAt", NSDate(1)}});
    request->setFetchLimit(2);
    EXPECT_EQ(names(*context->executeFetchRequest(*request)), (std::vector<std::string>{"earliest", "B"}));
    // The count obeys the limit as well: five cards match, and 2 is the answer.
    EXPECT_EQ(context->countForFetchRequest(*request), 2u);
    // A limit of 0 means no limit, so the count covers the four saved cards and the pending one.
    request->setFetchLimit(0);
    EXPECT_EQ(context->countForFetchRequest(*request), 5u);
}

TEST_F(FetchFixture, UnknownEntitiesAndMissingStoresGiveErrors) {
    NSError error;
    auto request = NSFetchRequest::fetchRequestWithEntityName("Nothing");
    // A failed fetch returns an empty result and fills in the error, while a failed count has no
    // error argument here and answers NSNotFound instead.
    EXPECT_FALSE(context->executeFetchRequest(*request, &error));
    EXPECT_EQ(error.code, NSCoreDataError);
    EXPECT_EQ(context->countForFetchRequest(*request), NSNotFound);

    auto lonely = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
    // Cleared so that the code checked below comes from the second failure and not from the first.
    error = NSError();
    EXPECT_FALSE(lonely->executeFetchRequest(*NSFetchRequest::fetchRequestWithEntityName("Card"), &error));
    EXPECT_EQ(error.code, NSCoreDataError);
    EXPECT_FALSE(NSEntityDescription::insertNewObjectForEntityForName("Card", lonely));
    EXPECT_TRUE(lonely->save());  // nothing to save
}

// A case-insensitive sort folds each name once, not at each comparison (twice for each of the about n log n
// comparisons): it costs about a case-sensitive sort of the same objects plus folding every name once.
TEST_F(CoreDataTest, ACaseInsensitiveSortFoldsEachNameOnce) {
    // The test uses CoreDataTest and not FetchFixture: the two brands of that fixture would make
    // the fetch return 3002 objects where exactly kBrands are expected.
    constexpr int kBrands = 3000;
    std::vector<std::string> made;
    for (int i = 0; i < kBrands; ++i) {
        // Names that differ in their first letters, in both cases, with a long common tail: comparing two
        // costs little, folding one costs its length.
        const int k = (i * 7919) % kBrands;
        // 7919 and 3000 share no factor, so k takes each value from 0 to 2999 once and the number
        // in the name keeps names distinct. For i = 1, k is 1919, which is odd, and 1919 % 26 is
        // 21, so the name starts with "V1919".
        std::string name = std::string(1, static_cast<char>((k % 2 ? 'A' : 'a') + k % 26)) +
                           std::to_string(k) + " Магазин скидок, подарков и бонусных карт";
        insert(context, "Brand", {{"name", name}});
        // Moved only after the insert has read the name. The list keeps the same texts for the
        // folding measurement below.
        made.push_back(std::move(name));
    }
    ASSERT_TRUE(save(context));
    // Builds the job to be timed. The descriptor is captured by value because the parameter is
    // gone by the time the returned function runs.
    auto sorting = [&](NSSortDescriptor by) {
        return [&, by] { EXPECT_EQ(fetchAll(context, "Brand", nullptr, {by}).size(), static_cast<std::size_t>(kBrands)); };
    };
    const double caseInsensitive = zdtest::typicalCpuSeconds(
        sorting(NSSortDescriptor("name", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)));
    const double plain = zdtest::typicalCpuSeconds(sorting(NSSortDescriptor("name", true)));
    // The baseline folds each name once. Summing the sizes and checking the sum uses the results,
    // so the work cannot be dropped as unused.
    const double foldingOnce = zdtest::typicalCpuSeconds([&] {
        std::size_t bytes = 0;
        for (const auto& name : made) bytes += textmatching::fold(name, textmatching::CaseInsensitive).size();
        EXPECT_GT(bytes, 0u);
    });
    // The factor 3 leaves room for noise and still tells the two designs apart. With 3000 names,
    // log2 n is about 11.6, so folding both sides at each comparison would cost about 23 folds per
    // name.
    EXPECT_LE(caseInsensitive, plain + 3 * foldingOnce)
        << "case-insensitive " << caseInsensitive << " s, case-sensitive " << plain << " s, folding each name once "
        << foldingOnce << " s";
    // The order is the case-insensitive one.
    const auto sorted = names(fetchAll(context, "Brand", nullptr,
                                       {NSSortDescriptor("name", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)}));
    // Folding inside this comparison is repeated freely because it is outside the timed part.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return textmatching::fold(a, textmatching::CaseInsensitive) < textmatching::fold(b, textmatching::CaseInsensitive);
    }));
}
