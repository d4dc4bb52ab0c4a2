// Counts and fetches that filter in SQLite answer exactly what testing every object in memory answers, over
// the predicate grammar's cases and the corners where SQL and memory could part (nil, NOT, mixed numbers,
// identities, text folding); what SQLite cannot take, or what changed here and is not saved, is still
// answered from memory.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>

#include "PredicateCases.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/PredicateSQL.h"

namespace {

class PredicateSQLFixture : public PredicateFixture {
protected:
    // The in-memory answer: every object fetched without a predicate, then tested one by one.
    std::vector<std::string> inMemory(const NSPredicatePtr& p, std::string_view entity = "Card") {
        std::vector<std::string> out;
        for (auto& o : fetchAll(context, entity))
            if (p->evaluateWithObject(Value(o))) out.push_back(o->stringForKey("name").value_or("<nil>"));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> fetched(const std::shared_ptr<NSManagedObjectContext>& c, const NSPredicatePtr& p,
                                     std::string_view entity = "Card") {
        auto found = names(fetchAll(c, entity, p));
        std::sort(found.begin(), found.end());
        return found;
    }

    std::size_t counted(const std::shared_ptr<NSManagedObjectContext>& c, const NSPredicatePtr& p,
                        std::string_view entity = "Card") {
        auto request = NSFetchRequest::fetchRequestWithEntityName(entity);
        request->setPredicate(p);
        std::size_t n = 0;
        c->performBlockAndWait([&] { n = c->countForFetchRequest(*request); });
        return n;
    }

    bool translates(const NSPredicatePtr& p, std::string_view entity = "Card") {
        auto* e = coordinator->managedObjectModel()->entityNamed(entity);
        RowIdentity identity = [this](const NSEntityDescription& en, std::int64_t pk) {
            return coordinator->objectIDForRow(en, pk);
        };
        return translatePredicate(*p, *e, identity).has_value();
    }

    // Every way the store answers agrees with memory: a count and a fetch in the context that holds the
    // objects (rows tested with a flag), and in a new context on the same store (rows filtered in WHERE).
    void expectAgreement(const NSPredicatePtr& p, const std::string& label, std::string_view entity = "Card") {
        auto expected = inMemory(p, entity);
        EXPECT_EQ(fetched(context, p, entity), expected) << label;
        EXPECT_EQ(counted(context, p, entity), expected.size()) << label;
        auto fresh = makeMainContext(coordinator);
        EXPECT_EQ(fetched(fresh, p, entity), expected) << label << " (new context)";
        EXPECT_EQ(counted(makeMainContext(coordinator), p, entity), expected.size()) << label << " (new context)";
    }

    // Writes a column behind the engine's back, as an older version of the file could hold it.
    void writeColumn(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

// Whether some key path of the predicate goes through a relationship (those are left to memory).
bool throughRelationship(const NSPredicate* p) {
    if (auto* c = dynamic_cast<const NSComparisonPredicate*>(p))
        return c->leftExpression()->keyPathComponents().size() > 1 || c->rightExpression()->keyPathComponents().size() > 1;
    if (auto* compound = dynamic_cast<const NSCompoundPredicate*>(p))
        for (auto& sub : compound->subpredicates())
            if (throughRelationship(sub.get())) return true;
    return false;
}

}  // namespace

TEST_F(PredicateSQLFixture, GrammarCasesAgreeWithMemory) {
    for (auto& [c, args] : predicateGrammarCases()) {
        auto p = predicate(c.format, args);
        ASSERT_TRUE(p) << c.format;
        EXPECT_EQ(inMemory(p), c.expected) << c.format;
        // Everything but key paths through relationships has an SQL form.
        EXPECT_EQ(translates(p), !throughRelationship(p.get())) << c.format;
        expectAgreement(p, c.format);
    }
}

TEST_F(PredicateSQLFixture, CornersWhereSQLAndMemoryCouldPart) {
    struct Corner {
        const char* format;
        ValueArray args;
        bool translated;
    };
    const double nan = std::nan("");
    std::vector<Corner> corners = {
        // nil is neither equal to a text nor ordered: NOT and != keep the nameless card.
        {"NOT name == 'Cafe'", {}, true},
        {"name != 'Cafe'", {}, true},
        {"name < 'D'", {}, true},
        {"NOT name < 'D'", {}, true},
        {"NOT (name CONTAINS 'af')", {}, true},
        {"NOT (notes MATCHES '.*None.*')", {}, true},
        {"createdAt == nil", {}, true},
        {"createdAt != nil AND NOT createdAt > 100", {}, true},
        {"name IN %@", {Value(ValueArray{Value(), Value("Cafe")})}, true},
        {"order IN %@", {Value(ValueArray{Value(2.0), Value(4)})}, true},
        {"order IN %@", {Value(ValueArray{})}, true},
        {"NOT order IN %@", {Value(ValueArray{})}, true},
        // Numbers of every kind against integer and real columns.
        {"order == %@", {Value(true)}, true},
        {"modifiedAt >= %@", {Value(200)}, true},
        {"modifiedAt < %@", {Value(200.5f)}, true},
        {"order > %@", {Value(9007199254740993LL)}, true},
        {"order < %@", {Value(-9007199254740993LL)}, true},
        {"modifiedAt > %@", {Value(9007199254740993LL)}, false},
        {"order < %@", {Value(1e300)}, false},
        {"order == %@", {Value(nan)}, false},
        // Values of another kind than the column's are left to memory.
        {"order == %@", {Value("3")}, false},
        {"name == %@", {Value(3)}, false},
        {"name == %@", {Value(NSData{1, 2})}, false},
        // Two columns.
        {"originState == order", {}, true},
        {"originState < order", {}, true},
        {"name ==[c] barcodeText", {}, true},
        {"modifiedAt > order", {}, false},
        // Constants on both sides.
        {"1 == 1", {}, true},
        {"'abc' CONTAINS 'x'", {}, true},
        // Identities: objects of this store, of another entity, not saved yet, and nil.
        {"brand == %@", {Value(shop)}, true},
        {"brand != %@", {Value(shop)}, true},
        {"brand == %@", {Value(yolka)}, true},
        {"brand IN %@", {Value(ValueArray{Value(market), Value()})}, true},
        {"brand != nil", {}, true},
        {"self IN %@", {Value(ValueArray{Value(yolka), Value(accented)})}, true},
        {"NOT (self IN %@)", {Value(ValueArray{Value(yolka)})}, true},
        {"self == %@", {Value(cafe->objectID())}, true},
        {"self != nil", {}, true},
        // Text functions: folding, substrings both ways, a pattern that does not compile.
        {"name CONTAINS[cd] %@", {Value("É")}, true},
        {"%@ CONTAINS[c] name", {Value("xx CAFE xx")}, true},
        {"name IN[c] %@", {Value("CAFÉ")}, true},
        {"name MATCHES %@", {Value("([a-z")}, true},
        {"barcodeText MATCHES order", {}, true},
        {"order CONTAINS '1'", {}, true},
        // Outside what has an SQL form.
        {"photo == nil", {}, false},
        {"brand < %@", {Value(shop)}, false},
        {"brand.name == 'Shop'", {}, false},
    };
    for (auto& c : corners) {
        auto p = predicate(c.format, c.args);
        ASSERT_TRUE(p) << c.format;
        EXPECT_EQ(translates(p), c.translated) << c.format;
        expectAgreement(p, c.format);
    }

    // An object inserted and not saved equals no row.
    auto draft = insert(context, "Brand", {{"name", "Draft"}});
    auto p = predicate("brand == %@", {Value(draft)});
    EXPECT_TRUE(translates(p));
    EXPECT_EQ(fetched(makeMainContext(coordinator), p), std::vector<std::string>{});
    context->rollback();
}

TEST_F(PredicateSQLFixture, ToManyMembershipAndTransformables) {
    struct BrandCase {
        const char* format;
        ValueArray args;
        bool translated;
    };
    std::vector<BrandCase> cases = {
        {"cards CONTAINS %@", {Value(unnamed)}, true},
        {"NOT cards CONTAINS %@", {Value(cafe)}, true},
        {"%@ IN cards", {Value(yolka)}, true},
        {"cards CONTAINS %@", {Value()}, true},
        {"cards CONTAINS %@", {Value(shop)}, true},  // a brand is no card
        {"title == 'x'", {}, false},
    };
    for (auto& c : cases) {
        auto p = predicate(c.format, c.args);
        ASSERT_TRUE(p) << c.format;
        EXPECT_EQ(translates(p, "Brand"), c.translated) << c.format;
        expectAgreement(p, c.format, "Brand");
    }
}

TEST_F(PredicateSQLFixture, EmptyColumnsOfRequiredAttributesReadAsTheirDefaults) {
    writeColumn("UPDATE Card SET \"order\" = NULL, modifiedAt = NULL WHERE name = 'Cafe'");
    for (auto format : {"order == 0", "order < 2", "modifiedAt == 0", "modifiedAt != 0"}) {
        auto p = predicate(format);
        auto fresh = makeMainContext(coordinator);
        std::vector<std::string> expected;
        for (auto& o : fetchAll(fresh, "Card"))
            if (p->evaluateWithObject(Value(o))) expected.push_back(o->stringForKey("name").value_or("<nil>"));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fetched(makeMainContext(coordinator), p), expected) << format;
        EXPECT_EQ(counted(makeMainContext(coordinator), p), expected.size()) << format;
    }
    EXPECT_EQ(fetched(makeMainContext(coordinator), predicate("order == 0")), std::vector<std::string>{"Cafe"});
}

TEST_F(PredicateSQLFixture, LongListsAndWhatSQLiteRefuses) {
    // A long list of numbers is one IN list.
    ValueArray many;
    for (int i = 100; i < 20100; ++i) many.push_back(Value(i));
    many.push_back(Value(3));
    auto wide = predicate("order IN %@", {Value(many)});
    EXPECT_TRUE(translates(wide));
    expectAgreement(wide, "order IN (20001 values)");
    EXPECT_EQ(fetched(makeMainContext(coordinator), wide), std::vector<std::string>{"Ёлка"});

    // With a nil among them it becomes a chain of alternatives deeper than SQLite takes.
    many.insert(many.begin(), Value());
    auto deepChain = predicate("order IN %@", {Value(many)});
    EXPECT_TRUE(translates(deepChain));
    expectAgreement(deepChain, "order IN (nil and 20001 values)");
    EXPECT_EQ(fetched(makeMainContext(coordinator), deepChain), std::vector<std::string>{"Ёлка"});

    // Nested deeper than the translation goes.
    NSPredicatePtr deep = predicate("order == 3");
    for (int i = 0; i < 100; ++i) deep = NSCompoundPredicate::notPredicateWithSubpredicate(NSCompoundPredicate::notPredicateWithSubpredicate(deep));
    EXPECT_FALSE(translates(deep));
    expectAgreement(deep, "order == 3 under 200 NOTs");
}

namespace {
// Predicates of classes the translation does not know: they have only an in-memory meaning.
class NameLengthIsEven final : public NSPredicate {
public:
    bool evaluateWithObject(const Value& object) const override {
        // Objects and rows are both read through their keys.
        auto name = NSExpression::expressionForKeyPath("name")->expressionValueWithObject(object);
        const std::string* text = name.stringPtr();
        return text && text->size() % 2 == 0;
    }
    std::string predicateFormat() const override { return "name length is even"; }
};

// A comparison whose own test replaces the one its operands describe.
class InvertedComparison final : public NSComparisonPredicate {
public:
    using NSComparisonPredicate::NSComparisonPredicate;
    bool evaluateWithObject(const Value& object) const override { return !NSComparisonPredicate::evaluateWithObject(object); }
};
}  // namespace

TEST_F(PredicateSQLFixture, PredicatesOfOtherClassesAreAnsweredInMemory) {
    auto even = std::make_shared<NameLengthIsEven>();
    auto inverted = std::make_shared<InvertedComparison>(NSExpression::expressionForKeyPath("order"),
                                                         NSExpression::expressionForConstantValue(Value(2)),
                                                         NSPredicateOperatorType::GreaterThan);
    struct Case {
        const char* label;
        NSPredicatePtr predicate;
    };
    const Case cases[] = {
        {"a predicate class of its own", even},
        {"inside AND", NSCompoundPredicate::andPredicateWithSubpredicates({predicate("order >= 0"), even})},
        {"under NOT", NSCompoundPredicate::notPredicateWithSubpredicate(even)},
        {"a comparison subclass", inverted},
        {"a comparison subclass inside OR", NSCompoundPredicate::orPredicateWithSubpredicates({predicate("FALSEPREDICATE"), inverted})},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(translates(c.predicate)) << c.label;
        expectAgreement(c.predicate, c.label);
    }
}

TEST_F(PredicateSQLFixture, ChangesNotSavedAreTestedOnTheObjects) {
    // The file still says Cafe's order is 1 and Ёлка's 3.
    cafe->setValue(Value(10), "order");
    yolka->setValue(Value(0), "order");
    auto p = predicate("order > 2");
    EXPECT_EQ(fetched(context, p), (std::vector<std::string>{"<nil>", "Cafe"}));
    EXPECT_EQ(counted(context, p), 2u);
    context->deleteObject(unnamed);
    insert(context, "Card", {{"name", "New"}, {"order", 7}});
    EXPECT_EQ(fetched(context, p), (std::vector<std::string>{"Cafe", "New"}));
    EXPECT_EQ(counted(context, p), 2u);
    // A child with changes of its own sees them over the parent's.
    auto child = makeChild(context);
    child->performBlockAndWait([&] {
        auto cards = child->executeFetchRequest(*NSFetchRequest::fetchRequestWithEntityName("Card"));
        for (auto& card : *cards)
            if (card->stringForKey("name") == std::optional<std::string>("New")) card->setValue(Value(1), "order");
    });
    EXPECT_EQ(fetched(child, p), std::vector<std::string>{"Cafe"});
    EXPECT_EQ(counted(child, p), 1u);
    EXPECT_EQ(counted(context, p), 2u);
}

TEST_F(PredicateSQLFixture, RowsChangedInTheFileRefreshTheirObjectsEvenWhenNoLongerMatching) {
    auto p = predicate("order > 2");
    ASSERT_EQ(fetched(context, p), (std::vector<std::string>{"<nil>", "Ёлка"}));
    auto other = reopen();
    auto theirs = fetchAll(other, "Card", predicate("name == 'Ёлка'"));
    ASSERT_EQ(theirs.size(), 1u);
    theirs[0]->setValue(Value(0), "order");
    ASSERT_TRUE(save(other));

    EXPECT_EQ(counted(context, p), 1u);
    EXPECT_EQ(fetched(context, p), std::vector<std::string>{"<nil>"});
    // The fetch read Ёлка's new row although it no longer matches.
    EXPECT_EQ(yolka->integerForKey("order"), 0);
}
