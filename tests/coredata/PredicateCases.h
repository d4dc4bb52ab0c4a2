/*
 * Seeds a store with two brands and four cards, and supplies a table of predicates with the card
 * names each must select from that data. A test builds a predicate from a row's format and
 * arguments, runs it and compares the sorted names with the row's list. Data and table depend on
 * each other: changing an attribute of a card, or adding a card, can alter the expected names of
 * many rows. The table is built without the fixture, so its arguments are plain values and never
 * the seeded objects.
 */
#pragma once
// The predicate grammar's cases over a small fixture of brands and cards: each format (with its arguments)
// and the names of the cards it selects. Shared by the tests of in-memory evaluation and of the SQL form.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "CoreDataFixture.h"

// The gaps in the data matter as much as the values: one card has no name, another has neither
// barcode nor brand, and these supply the nil cases.
class PredicateFixture : public CoreDataTest {
protected:
    void SetUp() override {
        CoreDataTest::SetUp();
        shop = insert(context, "Brand", {{"name", "Shop"}, {"brandType", "kelvo_promo_card"}});
        market = insert(context, "Brand", {{"name", "Market"}, {"brandType", "custom"}});
        // The one card with a createdAt, so the date comparisons in the table select it or
        // nothing. Its first letter Ё matches a plain Е only when diacritics are ignored.
        yolka = insert(context, "Card", {{"name", "Ёлка"}, {"barcodeText", "12345"}, {"originState", 0}, {"order", 3},
                                         {"modifiedAt", 100.0}, {"createdAt", NSDate(50)}});
        yolka->setObjectForKey(shop, "brand");
        // The barcode here is empty text, while the accented card has none at all. Both fail
        // MATCHES '.+', so the negated form selects both.
        cafe = insert(context, "Card", {{"name", "Cafe"}, {"barcodeText", ""}, {"originState", 1}, {"order", 1},
                                        {"modifiedAt", 200.5}});
        cafe->setObjectForKey(market, "brand");
        // Differs from "Cafe" in case and in accent. Equality with 'CAFE' under [c] finds only
        // Cafe, [d] with 'cafe' finds only this card, and [cd] finds both.
        accented = insert(context, "Card", {{"name", "café"}, {"originState", 2}, {"order", 2}, {"modifiedAt", 300.0},
                                            {"notes", "there is None here"}});
        unnamed = insert(context, "Card", {{"barcodeText", "ABC"}, {"originState", 0}, {"order", 4}});
        unnamed->setObjectForKey(shop, "brand");
        ASSERT_TRUE(save(context));
    }

    // Sorts the names by their bytes, because the fetch asks for no order: "<nil>", "Cafe",
    // "café", "Ёлка". Expected lists must be written in that order to compare equal.
    std::vector<std::string> matching(const NSPredicatePtr& p, std::string_view entity = "Card") {
        auto found = names(fetchAll(context, entity, p));
        std::sort(found.begin(), found.end());
        return found;
    }

    NSManagedObjectPtr shop, market, yolka, cafe, accented, unnamed;
};

struct Case {
    const char* format;
    std::vector<std::string> expected;  // card names ("<nil>" for none), sorted
};

// Arguments are bound per case by position in this table.
inline std::vector<std::pair<Case, ValueArray>> predicateGrammarCases() {
    // AND binds tighter than OR: "order == 3 && name != nil || order == 1" selects Ёлка by its
    // first half and Cafe by its second. MATCHES must cover the whole text, so '123' does not
    // select the barcode 12345.
    return {
        {{"originState != %@", {"<nil>", "café", "Ёлка"}}, {Value(1)}},
        {{"originState == 1", {"Cafe"}}, {}},
        {{"originState = %@", {"Cafe"}}, {Value(1.0)}},
        {{"order > 2", {"<nil>", "Ёлка"}}, {}},
        {{"order >= %@ AND order <= %@", {"café", "Ёлка"}}, {Value(2), Value(3)}},
        {{"order < 2 OR order > 3", {"<nil>", "Cafe"}}, {}},
        {{"order == 3 && name != nil || order == 1", {"Cafe", "Ёлка"}}, {}},
        {{"NOT order == 1", {"<nil>", "café", "Ёлка"}}, {}},
        {{"not (order == 1 or order == 2)", {"<nil>", "Ёлка"}}, {}},
        {{"'Cafe' == name", {"Cafe"}}, {}},
        {{"name ==[c] \"CAFE\"", {"Cafe"}}, {}},
        {{"name ==[cd] 'CAFE'", {"Cafe", "café"}}, {}},
        {{"name ==[d] 'cafe'", {"café"}}, {}},
        {{"name CONTAINS[cd] 'ЕЛ'", {"Ёлка"}}, {}},
        {{"name CONTAINS 'af'", {"Cafe", "café"}}, {}},
        {{"name == nil", {"<nil>"}}, {}},
        {{"name != NULL", {"Cafe", "café", "Ёлка"}}, {}},
        {{"barcodeText MATCHES '.+'", {"<nil>", "Ёлка"}}, {}},
        {{"not barcodeText MATCHES '.+'", {"Cafe", "café"}}, {}},
        {{"barcodeText MATCHES '[0-9]+'", {"Ёлка"}}, {}},
        {{"barcodeText MATCHES '123'", {}}, {}},
        {{"barcodeText MATCHES[c] 'abc'", {"<nil>"}}, {}},
        {{"notes MATCHES[cd] '.*(NONE|null).*'", {"café"}}, {}},
        {{"brand.brandType == 'kelvo_promo_card'", {"<nil>", "Ёлка"}}, {}},
        {{"brand.name == %@", {"Cafe"}}, {Value("Market")}},
        {{"brand.name CONTAINS[cd] %@", {"<nil>", "Ёлка"}}, {Value("SHO")}},
        {{"brand == nil", {"café"}}, {}},
        {{"%K == %@", {"Cafe"}}, {Value("name"), Value("Cafe")}},
        {{"%K == %@", {"<nil>", "Ёлка"}}, {Value("brand.name"), Value("Shop")}},
        {{"SELF.name == 'Cafe'", {"Cafe"}}, {}},
        {{"name IN %@", {"Cafe", "café"}}, {Value(ValueArray{Value("Cafe"), Value("café")})}},
        {{"NOT name IN %@", {"<nil>", "café", "Ёлка"}}, {Value(ValueArray{Value("Cafe")})}},
        {{"name IN %@", {"Cafe", "Ёлка"}}, {Value("Cafe,Ёлка")}},  // a text: substring test
        {{"name IN[cd] %@", {"Cafe", "café"}}, {Value("XCAFEX")}},
        {{"modifiedAt > %@", {"Cafe", "café"}}, {Value(NSDate(150))}},  // dates compare with stored seconds
        {{"createdAt < %@", {"Ёлка"}}, {Value(NSDate(60))}},
        {{"createdAt > %@", {"Ёлка"}}, {Value(10)}},
        {{"TRUEPREDICATE", {"<nil>", "Cafe", "café", "Ёлка"}}, {}},
        {{"FALSEPREDICATE", {}}, {}},
    };
}
