// Record operations on store contexts: fetch by predicate or attributes, fetch-or-insert, delete, count,
// saving one context and the whole chain, and finding an object of another context.
#include "StoreTestSupport.h"
#include "foundation/Log.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"

namespace {

// Fetch order is not fixed without a sort descriptor, so the identifiers are sorted before
// comparing. A missing identifier becomes "<nil>" and not a gap, which makes an object without one
// show up as a mismatch.
std::vector<std::string> identifiers(const std::vector<NSManagedObjectPtr>& objects) {
    std::vector<std::string> out;
    for (auto& o : objects) out.push_back(o->stringForKey("identifier").value_or("<nil>"));
    std::sort(out.begin(), out.end());
    return out;
}

// The cards are left unsaved, so a test can choose when they reach the file. Two share the name
// "Alpha", and the order values 3, 1, 2 follow neither insertion nor identifier: sorting by order
// gives b, c, a.
void insertCards(const NSManagedObjectContextPtr& context) {
    insertObject(context, "Card", ValueDictionary{{"identifier", "a"}, {"name", "Alpha"}, {"order", 3}});
    insertObject(context, "Card", ValueDictionary{{"identifier", "b"}, {"name", "Beta"}, {"order", 1}});
    insertObject(context, "Card", ValueDictionary{{"identifier", "c"}, {"name", "Alpha"}, {"order", 2}});
}

}  // namespace

TEST_F(StoreTest, FetchesByAttributesMatchEveryEntry) {
    auto context = currentContext();
    insertCards(context);
    EXPECT_TRUE(saveContext(context));

    using Ids = std::vector<std::string>;
    // Attributes are combined with "and": the name alone would give a and c, and order 2 leaves
    // only c.
    EXPECT_EQ(identifiers(fetchObjects(context, "Card", kDefaultFetchLimit, ValueDictionary{{"name", "Alpha"}, {"order", 2}})),
              Ids{"c"});
    // A missing dictionary and, below, an empty one both mean no filter.
    EXPECT_EQ(identifiers(fetchObjects(context, "Card", kDefaultFetchLimit, std::optional<ValueDictionary>())),
              (Ids{"a", "b", "c"}));
    EXPECT_EQ(identifiers(fetchObjects(context, "Card", kDefaultFetchLimit, ValueDictionary{})), (Ids{"a", "b", "c"}));
    EXPECT_TRUE(fetchObjects(context, "Card", kDefaultFetchLimit, ValueDictionary{{"name", "Gamma"}}).empty());
    EXPECT_TRUE(fetchObject(context, "Card"));
    // The three cards must not satisfy a fetch for another entity.
    EXPECT_FALSE(fetchObject(context, "Brand"));

    // A limit of one with an order gives the first in that order.
    auto first = fetchObjects(context, "Card", 1, nullptr, {NSSortDescriptor("order", true)});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->stringForKey("identifier"), "b");
}

TEST_F(StoreTest, PrepareObjectFindsOrInsertsCarryingTheKey) {
    auto context = currentContext();
    EXPECT_FALSE(fetchObject(context, "Brand")) << "nothing yet";
    auto anyBrand = prepareObject(context, "Brand");
    ASSERT_TRUE(anyBrand) << "no attributes and no object: a new one";
    EXPECT_EQ(prepareObject(context, "Brand"), anyBrand) << "no attributes: some existing object";

    // The attributes serve twice, as the search and, when nothing matches, as the first values of
    // the new object.
    auto made = prepareObject(context, "Card", ValueDictionary{{"identifier", "k1"}, {"order", 7}});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->stringForKey("identifier"), "k1");
    EXPECT_EQ(made->integerForKey("order"), 7);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZDCard>(made));
    // The object is still unsaved, so the lookup has to see pending inserts. Searching only the
    // file would insert a second card and the count below would be 2.
    EXPECT_EQ(prepareObject(context, "Card", ValueDictionary{{"identifier", "k1"}, {"order", 7}}), made)
        << "found again before any save";
    EXPECT_EQ(countOfObjects(context, "Card"), 1u);
}

TEST_F(StoreTest, DeletedObjectsLeaveCountsAtOnceAndTheFileWithTheSave) {
    auto context = currentContext();
    insertCards(context);
    EXPECT_TRUE(saveContext(context));
    // Removes a and c, leaving only b in this context.
    deleteObjects(context, fetchObjects(context, "Card", kDefaultFetchLimit, ValueDictionary{{"name", "Alpha"}}));
    EXPECT_EQ(countOfObjects(context, "Card"), 1u);
    EXPECT_EQ(countOfObjects(context, "Card", predicate("name == %@", {Value("Alpha")})), 0u);
    // A newly opened store on the same path sees only what was saved, so it still counts 3 while
    // the context already counts 1.
    EXPECT_EQ(countOfObjects(openStoreFile(storePath()), "Card"), 3u);
    EXPECT_TRUE(saveContext(context));
    EXPECT_EQ(countOfObjects(openStoreFile(storePath()), "Card"), 1u);
    EXPECT_TRUE(saveContext(context)) << "nothing to save is a success";
}

TEST_F(StoreTest, SaveStackSavesEveryContextWithChangesAndReportsAFailedOne) {
    auto main = currentContext();
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(main, "Card", ValueDictionary{{"identifier", "x"}, {"order", 1}}));
    ASSERT_TRUE(saveContext(main));

    // A worker context without changes of its own still saves its parent's.
    card->setOrder(2);
    onWorker([] { EXPECT_TRUE(saveStack(currentContext())); });
    EXPECT_EQ(fetchObject(openStoreFile(storePath()), "Card")->integerForKey("order"), 2);

    // A worker's change that conflicts with one the main context saved meanwhile fails (the worker's
    // contexts keep the default policy), and the main context's own pending change is saved all the same.
    std::atomic<int> step{0};
    bool result = true;
    std::thread worker([&] {
        auto context = currentContext();
        // The card must be fetched before the main context saves its name; this outdated copy is
        // what makes the later save a conflict.
        auto mine = context->fetchCard(ValueDictionary{{"identifier", "x"}});
        context->performBlockAndWait([&] { mine->setName("worker"); });
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        result = saveStack(context);
        step = 3;
    });
    ASSERT_TRUE(zdtest::runMainUntil([&] { return step.load() == 1; }));
    card->setName("main");
    ASSERT_TRUE(saveContext(main));
    // Inserted after the save above, so it is still pending when the worker saves the stack. Only
    // that call can carry "y" to the file.
    insertObject(main, "Card", ValueDictionary{{"identifier", "y"}});
    step = 2;
    ASSERT_TRUE(zdtest::runMainUntil([&] { return step.load() == 3; }));
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(Log::capturedContains("Core data error while stack saving: "));
    auto file = openStoreFile(storePath());
    EXPECT_EQ(countOfObjects(file, "Card"), 2u) << "the main context's insert reached the file";
    EXPECT_EQ(fetchObject(file, "Card", ValueDictionary{{"identifier", "x"}})->stringForKey("name"), "main");
}

TEST_F(StoreTest, AnObjectIsFoundAgainThroughAnotherContextOnlyOnceSaved) {
    auto main = currentContext();
    auto saved = std::dynamic_pointer_cast<ZDCard>(insertObject(main, "Card", ValueDictionary{{"identifier", "s"}}));
    ASSERT_TRUE(saveContext(main));
    EXPECT_EQ(fetchObject(main, saved), saved) << "an object of the receiver is itself";
    onWorker([&] {
        auto context = currentContext();
        // The object found has the same identifier but is another instance, bound to the worker's
        // context and not to the one it was passed from.
        auto seen = fetchObject(context, saved);
        ASSERT_TRUE(seen);
        EXPECT_NE(seen, saved);
        EXPECT_EQ(seen->managedObjectContext(), std::static_pointer_cast<NSManagedObjectContext>(context));
        EXPECT_EQ(seen->identifier(), "s");

        auto unsaved = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "u"}}));
        // The object is looked up through a new call to currentContext, and expecting nothing
        // shows that an unsaved insert is not visible there.
        EXPECT_FALSE(fetchObject(currentContext(), unsaved)) << "never saved anywhere else";
    });
    deleteObjects(main, {saved});
    ASSERT_TRUE(saveContext(main));
    // The test still holds the deleted object's pointer, yet another context must not bring the
    // object back from it.
    onWorker([&] { EXPECT_FALSE(refetchObject(currentContext(), saved)); });
}

TEST_F(StoreTest, FailedFetchesAndSavesAreLoggedAndGivePlainResults) {
    auto context = currentContext();
    EXPECT_TRUE(fetchObjects(context, "NoSuchEntity").empty());
    EXPECT_FALSE(fetchObject(context, "NoSuchEntity"));
    EXPECT_EQ(countOfObjects(context, "NoSuchEntity"), 0u);
    EXPECT_TRUE(Log::capturedContains("Error while fetching objects: "));

    // A card without a value for a required attribute cannot be saved.
    auto card = insertObject(context, "Card", ValueDictionary{{"identifier", "bad"}});
    // An empty Value clears the attribute, so the save meets a card with no order and is refused.
    card->setValue(Value(), "order");
    EXPECT_FALSE(saveContext(context));
    EXPECT_TRUE(Log::capturedContains("Failed to save due to "));
    EXPECT_TRUE(context->hasChanges()) << "the changes stay pending";
    // The invalid card is still pending after the first failure, so saving the whole chain runs
    // into it again.
    EXPECT_FALSE(saveStack(context));
}
