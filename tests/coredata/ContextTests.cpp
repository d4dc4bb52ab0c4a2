// Contexts: identity, pending changes in fetches, child contexts, saving, threads, conflicts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "CoreDataFixture.h"
#include "coredata/CoreDataErrors.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSThread.h"

namespace {

// Counts on the context's own queue, so it also works for private-queue children. A null predicate
// counts every object of the entity.
std::size_t countOf(const std::shared_ptr<NSManagedObjectContext>& c, std::string_view entity, NSPredicatePtr p = nullptr) {
    auto request = NSFetchRequest::fetchRequestWithEntityName(entity);
    request->setPredicate(std::move(p));
    std::size_t n = 0;
    c->performBlockAndWait([&] { n = c->countForFetchRequest(*request); });
    return n;
}

}  // namespace

TEST_F(CoreDataTest, TwoFetchesInOneContextGiveTheSameObjects) {
    insert(context, "Card", {{"name", "A"}});
    insert(context, "Card", {{"name", "B"}});
    ASSERT_TRUE(save(context));
    // Sorted by name so that B is known to be at index 1, where it is compared by address with the
    // object from the second fetch.
    auto first = fetchAll(context, "Card", nullptr, {NSSortDescriptor("name", true)});
    auto second = fetchAll(context, "Card", predicate("name == 'B'"));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[1].get(), second[0].get());
    EXPECT_EQ(context->existingObjectWithID(first[0]->objectID()).get(), first[0].get());

    // A fresh context on the same file loads its own objects, with the same IDs.
    auto other = reopen();
    auto there = fetchAll(other, "Card", predicate("name == 'B'"));
    ASSERT_EQ(there.size(), 1u);
    // Objects belong to their context, so the addresses differ; the ID is what two contexts have
    // in common.
    EXPECT_NE(there[0].get(), second[0].get());
    EXPECT_EQ(there[0]->objectID()->URIRepresentation(), second[0]->objectID()->URIRepresentation());
}

TEST_F(CoreDataTest, FetchesSeePendingInsertsAndChangesAndHidePendingDeletes) {
    auto kept = insert(context, "Card", {{"name", "kept"}, {"order", 1}});
    auto gone = insert(context, "Card", {{"name", "gone"}, {"order", 2}});
    ASSERT_TRUE(save(context));

    insert(context, "Card", {{"name", "new"}, {"order", 3}});
    // The order goes from 1 in the file to 10 in memory. By saved values "kept" would sort before
    // "new" (1 against 3); by pending values it sorts after it (10 against 3).
    kept->setValue(Value(10), "order");
    context->deleteObject(gone);

    EXPECT_EQ(names(fetchAll(context, "Card", nullptr, {NSSortDescriptor("order", true)})),
              (std::vector<std::string>{"new", "kept"}));
    // Only the pending value matches, since the file still has 1. A filter run on the file alone
    // would find nothing.
    EXPECT_EQ(names(fetchAll(context, "Card", predicate("order >= 10"))), std::vector<std::string>{"kept"});
    EXPECT_EQ(countOf(context, "Card"), 2u);
    // "new" has 3 and matches, "kept" has 10 in memory although its saved 1 would match, and
    // "gone" has 2 but is pending deletion, which leaves one.
    EXPECT_EQ(countOf(context, "Card", predicate("order < 5")), 1u);

    // The file still holds the saved state until the save.
    EXPECT_EQ(names(fetchAll(reopen(), "Card", nullptr, {NSSortDescriptor("order", true)})),
              (std::vector<std::string>{"kept", "gone"}));
    ASSERT_TRUE(save(context));
    EXPECT_EQ(names(fetchAll(reopen(), "Card", nullptr, {NSSortDescriptor("order", true)})),
              (std::vector<std::string>{"new", "kept"}));
    // Once its deletion is saved an object has no context, while the surviving object keeps the
    // one it had.
    EXPECT_FALSE(gone->managedObjectContext());
    EXPECT_EQ(kept->managedObjectContext(), context);
}

TEST_F(CoreDataTest, CountsLoadNoObjects) {
    for (int i = 0; i < 20; ++i) insert(context, "Card", {{"name", "c" + std::to_string(i)}, {"order", i}});
    ASSERT_TRUE(save(context));
    auto fresh = reopen();
    // The orders run from 0 to 19, so 0 to 4 match.
    EXPECT_EQ(countOf(fresh, "Card", predicate("order < 5")), 5u);
    EXPECT_EQ(countOf(fresh, "Card"), 20u);
    // Counting in a fresh context must leave it with no registered objects; a count that fetched
    // and measured the list would register some.
    EXPECT_TRUE(fresh->registeredObjects().empty());
}

TEST_F(CoreDataTest, ChildSeesParentStateAndItsSaveReachesTheFileOnlyThroughTheParent) {
    insert(context, "Card", {{"name", "unsaved in main"}});
    auto child = makeChild(context);
    std::vector<std::string> seen;
    child->performBlockAndWait([&] {
        // Read before the child inserts its own card, so the list holds only what the parent
        // shows.
        seen = names(fetchAll(child, "Card"));
        insert(child, "Card", {{"name", "from child"}});
    });
    EXPECT_EQ(seen, std::vector<std::string>{"unsaved in main"});

    // Another child does not see the first child's unsaved insert.
    auto sibling = makeChild(context);
    // The first child has not saved yet, so its insert is visible to itself alone.
    EXPECT_EQ(names(fetchAll(sibling, "Card")), std::vector<std::string>{"unsaved in main"});

    ASSERT_TRUE(save(child));
    // The child's save moves its card up one level, into the pending changes of the main context;
    // the file is still empty until the main context saves.
    EXPECT_EQ(names(fetchAll(context, "Card", nullptr, {NSSortDescriptor("name", true)})),
              (std::vector<std::string>{"from child", "unsaved in main"}));
    EXPECT_TRUE(fetchAll(reopen(), "Card").empty());

    ASSERT_TRUE(save(context));
    EXPECT_EQ(names(fetchAll(reopen(), "Card", nullptr, {NSSortDescriptor("name", true)})),
              (std::vector<std::string>{"from child", "unsaved in main"}));
    // The child's object now has the permanent ID the root gave it.
    auto inChild = fetchAll(child, "Card", predicate("name == 'from child'"));
    ASSERT_EQ(inChild.size(), 1u);
    EXPECT_FALSE(inChild[0]->objectID()->isTemporaryID());
    // The lookup in the parent succeeds with the ID taken from the child, so both contexts now use
    // the same permanent ID.
    EXPECT_EQ(context->existingObjectWithID(inChild[0]->objectID())->stringForKey("name"), "from child");
}

TEST_F(CoreDataTest, ChildChangesAndDeletesArriveInTheParent) {
    auto brand = insert(context, "Brand", {{"name", "Shop"}});
    auto card = insert(context, "Card", {{"name", "old"}});
    card->setObjectForKey(brand, "brand");
    auto doomed = insert(context, "Card", {{"name", "doomed"}});
    doomed->setObjectForKey(brand, "brand");
    ASSERT_TRUE(save(context));

    auto child = makeChild(context);
    child->performBlockAndWait([&] {
        // Objects are not handed from one context to another. The child finds its own copy by ID
        // and changes that one.
        auto c = child->existingObjectWithID(card->objectID());
        c->setValue(Value("renamed"), "name");
        child->deleteObject(child->existingObjectWithID(doomed->objectID()));
        ASSERT_TRUE(child->save());
    });
    // Nothing is fetched again in between: the child's save has to update the object the main
    // context already holds.
    EXPECT_EQ(card->stringForKey("name"), "renamed");
    // In the main context the deletion is only pending at this point, but the brand's cards must
    // already leave the object out.
    EXPECT_TRUE(doomed->isDeleted());
    EXPECT_EQ(names(brand->objectsForKey("cards")), std::vector<std::string>{"renamed"});
    ASSERT_TRUE(save(context));
    auto other = reopen();  // kept: objects reach their relationships through their context
    auto reopened = fetchAll(other, "Brand");
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(names(reopened[0]->objectsForKey("cards")), std::vector<std::string>{"renamed"});
}

TEST_F(CoreDataTest, SavesClimbAChainOfThreeContexts) {
    auto brand = insert(context, "Brand", {{"name", "unsaved in main"}});
    auto child = makeChild(context);
    auto grandchild = makeChild(child);
    // This brand is not saved, so the grandchild can see it only by asking the child, and the
    // other brand only by going one level further.
    child->performBlockAndWait([&] { insert(child, "Brand", {{"name", "unsaved in child"}}); });

    std::vector<std::string> seen;
    grandchild->performBlockAndWait([&] {
        seen = names(fetchAll(grandchild, "Brand", nullptr, {NSSortDescriptor("name", true)}));
        auto b = fetchAll(grandchild, "Brand", predicate("name == 'unsaved in main'"))[0];
        auto card = insert(grandchild, "Card", {{"name", "from grandchild"}});
        // The new card points at a brand that exists only in the main context's pending changes,
        // so the link has to survive two saves before either end is in the file.
        card->setObjectForKey(b, "brand");
        b->setValue(Value(5), "order");
        // With changes of its own, the grandchild still sees both levels above.
        EXPECT_EQ(fetchAll(grandchild, "Brand").size(), 2u);
        ASSERT_TRUE(grandchild->save());
    });
    // Sorted by name, "unsaved in child" comes before "unsaved in main".
    EXPECT_EQ(seen, (std::vector<std::string>{"unsaved in child", "unsaved in main"}));
    // The grandchild's save stopped in the child, so the main context has no card until the child
    // saves as well.
    EXPECT_TRUE(fetchAll(context, "Card").empty());
    ASSERT_TRUE(save(child));
    EXPECT_EQ(brand->integerForKey("order"), 5);
    EXPECT_EQ(names(brand->objectsForKey("cards")), std::vector<std::string>{"from grandchild"});
    ASSERT_TRUE(save(context));
    auto other = reopen();
    EXPECT_EQ(fetchAll(other, "Brand").size(), 2u);
    // Following the relationship inside the predicate checks that the link reached the file, not
    // just the two objects.
    EXPECT_EQ(fetchAll(other, "Card", predicate("brand.name == 'unsaved in main'")).size(), 1u);
}

TEST_F(CoreDataTest, ASaveThatCannotWriteEveryValueWritesNothing) {
    insert(context, "Card", {{"name", "first"}});
    ASSERT_TRUE(save(context));
    insert(context, "Card", {{"name", "second"}});
    insert(context, "Brand", {{"name", "b"}, {"title", "needs its transformer"}});
    // With the transformer gone the brand's title cannot be written. The card named "second" has
    // no such problem, so finding only "first" in the file shows that the whole save was dropped.
    NSValueTransformer::setValueTransformer(nullptr, "ReversingTransformer");
    NSError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, NSPersistentStoreSaveError);
    // A failed save keeps the pending changes, which is what lets the same context try again
    // below.
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(names(fetchAll(reopen(), "Card")), std::vector<std::string>{"first"});
    // The model registers this transformer once per process, so it must be put back here or later
    // tests would lack it. Only non-fatal checks stand in between: a failed ASSERT would return
    // before this line.
    NSValueTransformer::setValueTransformer(std::make_shared<ReversingTransformer>(), "ReversingTransformer");
    EXPECT_TRUE(context->save(&error)) << error.description();
    EXPECT_EQ(fetchAll(reopen(), "Card").size(), 2u);
}

TEST_F(CoreDataTest, ExistingObjectWithIDFailsForObjectsNotUnderneath) {
    auto child = makeChild(context);
    NSManagedObjectIDPtr unsavedInChild;
    child->performBlockAndWait([&] { unsavedInChild = insert(child, "Card")->objectID(); });
    NSError error;
    // A parent does not look into its children, so an object that is unsaved in a child does not
    // exist for it.
    EXPECT_FALSE(context->existingObjectWithID(unsavedInChild, &error));
    EXPECT_EQ(error.code, NSManagedObjectReferentialIntegrityError);

    auto card = insert(context, "Card");
    ASSERT_TRUE(save(context));
    auto id = card->objectID();
    context->deleteObject(card);
    // The object is still in the file, but a pending deletion already hides it from a lookup by
    // ID.
    EXPECT_FALSE(context->existingObjectWithID(id));  // pending deletion
    ASSERT_TRUE(save(context));
    EXPECT_FALSE(reopen()->existingObjectWithID(id));
}

TEST_F(CoreDataTest, RollbackForgetsEveryPendingChange) {
    auto brand = insert(context, "Brand", {{"name", "Shop"}});
    auto card = insert(context, "Card", {{"name", "card"}});
    card->setObjectForKey(brand, "brand");
    ASSERT_TRUE(save(context));

    auto added = insert(context, "Card", {{"name", "added"}});
    added->setObjectForKey(brand, "brand");
    card->setValue(Value("changed"), "name");
    // The card points at this brand, so the rollback has to bring back the link on both sides as
    // well as the brand itself.
    context->deleteObject(brand);
    EXPECT_TRUE(context->hasChanges());
    context->rollback();

    EXPECT_FALSE(context->hasChanges());
    // An object that was never saved has no state to return to, so it leaves the context instead.
    EXPECT_FALSE(added->managedObjectContext());
    EXPECT_FALSE(brand->isDeleted());
    EXPECT_EQ(card->stringForKey("name"), "card");
    EXPECT_EQ(card->objectForKey("brand"), brand);
    // "added" pointed at the brand too; its end of the link must vanish along with it.
    EXPECT_EQ(names(brand->objectsForKey("cards")), std::vector<std::string>{"card"});
    EXPECT_EQ(names(fetchAll(context, "Card")), std::vector<std::string>{"card"});
}

TEST_F(CoreDataTest, ObjectsAreInstancesOfTheRegisteredClass) {
    // The model names TestCard as the class for Card, so the insert must create one, and so must a
    // fetch in another context.
    auto card = std::dynamic_pointer_cast<TestCard>(insert(context, "Card"));
    ASSERT_TRUE(card);
    card->setName("typed");
    card->setOrder(7);
    ASSERT_TRUE(save(context));
    auto fetched = fetchAll(reopen(), "Card");
    ASSERT_EQ(fetched.size(), 1u);
    auto typed = std::dynamic_pointer_cast<TestCard>(fetched[0]);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->name(), "typed");
    EXPECT_EQ(typed->order(), 7);
    // Brand has no class registered, so its objects are not TestCards and the cast gives null.
    EXPECT_FALSE(std::dynamic_pointer_cast<TestCard>(insert(context, "Brand")));
}

TEST_F(CoreDataTest, ValuesOfEveryTypeSurviveTheFile) {
    auto card = insert(context, "Card");
    card->setValue(Value("Карта «Ёлка»"), "name");
    // The largest value an Integer32 attribute can hold; the smallest Integer16 follows below.
    card->setValue(Value(2147483647), "order");
    // This is 2 to the power of 53 plus 1, which a double cannot hold. Passing through one would
    // give back 9007199254740992.
    card->setValue(Value(9007199254740993LL), "big");
    card->setValue(Value(-32768), "small");
    card->setValue(Value(0.1), "modifiedAt");
    card->setValue(Value(NSDate(123.5)), "createdAt");
    // A zero byte and a byte above 127 show that the data is kept by its length and not handled as
    // text.
    card->setValue(Value(NSData{0, 1, 255}), "photo");
    auto brand = insert(context, "Brand", {{"title", "Localized"}, {"supported", true}});
    // Empty data is a value of its own and must not come back as a missing photo.
    auto emptyPhoto = insert(context, "Card", {{"name", "empty photo"}, {"photo", NSData{}}});
    ASSERT_TRUE(save(context));

    auto other = reopen();
    auto c = fetchAll(other, "Card", predicate("name == %@", {Value("Карта «Ёлка»")}));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->integerForKey("order"), 2147483647);
    EXPECT_EQ(c[0]->integerForKey("big"), 9007199254740993LL);
    EXPECT_EQ(c[0]->integerForKey("small"), -32768);
    EXPECT_DOUBLE_EQ(c[0]->doubleForKey("modifiedAt"), 0.1);
    EXPECT_EQ(c[0]->dateForKey("createdAt"), NSDate(123.5));
    EXPECT_EQ(c[0]->dataForKey("photo"), (NSData{0, 1, 255}));
    // Never set and optional, so it reads as an empty value.
    EXPECT_EQ(c[0]->valueForKey("notes"), Value());
    auto e = fetchAll(other, "Card", predicate("name == 'empty photo'"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->dataForKey("photo"), NSData{});
    auto b = fetchAll(other, "Brand");
    ASSERT_EQ(b.size(), 1u);
    // The title is stored with its bytes reversed, so the right text here means that the
    // transformer ran both on the way in and on the way out.
    EXPECT_EQ(b[0]->stringForKey("title"), "Localized");
    EXPECT_TRUE(b[0]->boolForKey("supported"));
    EXPECT_EQ(b[0]->integerForKey("order"), 0);  // a non-optional scalar starts at zero
}

TEST_F(CoreDataTest, SetValueRefusesWhatDoesNotFit) {
    auto card = insert(context, "Card", {{"name", "n"}});
    auto otherContext = reopen();
    auto foreignBrand = insert(otherContext, "Brand");
    // A refusal is reported by the return value alone, so a caller that ignores it keeps the old
    // value without noticing.
    EXPECT_FALSE(card->setValue(Value(5), "name"));
    EXPECT_FALSE(card->setValue(Value("x"), "order"));
    EXPECT_FALSE(card->setValue(Value("x"), "noSuchKey"));
    // The entity is right, but the brand lives in another context.
    EXPECT_FALSE(card->setObjectForKey(foreignBrand, "brand"));
    // The context is right, but the object is of the wrong entity.
    EXPECT_FALSE(card->setObjectForKey(insert(context, "Logo"), "brand"));
    EXPECT_TRUE(card->setValue(Value(2.9), "order"));  // numbers convert
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(card->integerForKey("order"), 2);
    EXPECT_EQ(card->stringForKey("name"), "n");
    EXPECT_FALSE(card->objectForKey("brand"));
}

TEST_F(CoreDataTest, NaNIsRefusedWhenSetSoTheFileAndMemoryAgree) {
    const double nan = std::nan("");
    auto card = insert(context, "Card", {{"name", "kept"}, {"modifiedAt", 5.0}, {"createdAt", NSDate(100)}});
    ASSERT_TRUE(save(context));
    // SQLite stores a NaN as NULL, so accepting one would leave memory and file with different
    // values for the same attribute.
    EXPECT_FALSE(card->setValue(Value(nan), "modifiedAt"));
    EXPECT_FALSE(card->setValue(Value(NSDate(nan)), "createdAt"));
    EXPECT_FALSE(card->setValue(Value(nan), "order"));
    EXPECT_DOUBLE_EQ(card->doubleForKey("modifiedAt"), 5.0);
    EXPECT_EQ(card->dateForKey("createdAt"), NSDate(100));
    // The card was saved just before, so this shows that a refused value does not mark the object
    // as changed.
    EXPECT_FALSE(context->hasChanges());
    // Infinities are numbers the file keeps.
    EXPECT_TRUE(card->setValue(Value(std::numeric_limits<double>::infinity()), "modifiedAt"));
    ASSERT_TRUE(save(context));

    // The context that saved and one that reads the file answer alike.
    for (const char* format : {"modifiedAt > 1e300", "modifiedAt == 5", "createdAt == %@", "createdAt == nil"}) {
        // The argument goes to every format, though only the one with a placeholder uses it. With
        // an infinite modifiedAt and a createdAt of 100, the first and third formats match and the
        // other two do not, so both hits and misses are compared.
        auto p = predicate(format, {Value(NSDate(100))});
        EXPECT_EQ(names(fetchAll(context, "Card", p)), names(fetchAll(reopen(), "Card", p))) << format;
    }
    // Two empty lists would also be equal, so the expected name is checked once by itself.
    EXPECT_EQ(names(fetchAll(reopen(), "Card", predicate("modifiedAt > 1e300"))), std::vector<std::string>{"kept"});

    // Nor does a NaN become a default.
    auto model = std::make_shared<NSManagedObjectModel>(1);
    model->addEntity("Reading").addAttribute("value", NSAttributeType::Double).setOptional(false).setDefaultValue(Value(nan));
    auto readings = openStore(folder + "/Readings.sqlite", model);
    ASSERT_TRUE(readings);
    auto readingContext = makeMainContext(readings);
    // The attribute is not optional, so with its NaN default dropped it starts at zero.
    EXPECT_EQ(insert(readingContext, "Reading")->valueForKey("value"), Value(0.0));
}

TEST_F(CoreDataTest, NonOptionalValuesAreRequiredOnSave) {
    auto card = insert(context, "Card");
    // Left alone, the order would start at zero and the save would pass. Clearing it is allowed in
    // memory and is refused only when saving.
    card->setValue(Value(), "order");
    NSError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, NSValidationMissingMandatoryPropertyError);
    EXPECT_TRUE(context->hasChanges());
    card->setValue(Value(1), "order");
    // The insert stayed pending after the failure, so correcting the value is enough for it to be
    // saved.
    EXPECT_TRUE(context->save(&error)) << error.description();
}

// ---- threads

TEST_F(CoreDataTest, NestedPerformAndWaitRunsInline) {
    auto child = makeChild(context);
    int depth = 0;
    child->performBlockAndWait([&] {
        // Already inside the child's block: if this call queued its block and waited, it would
        // wait for the block it is called from and never return.
        child->performBlockAndWait([&] {
            ++depth;
            context->performBlockAndWait([&] {
                // Comes back to the child from inside the main context's block, so it is not
                // enough to recognise only the innermost context. The count goes to 1 above, 2
                // here and 3 on the next line.
                child->performBlockAndWait([&] { ++depth; });
                ++depth;
            });
        });
    });
    EXPECT_EQ(depth, 3);
}

TEST_F(CoreDataTest, WorkerWaitsOnMainContextWhileMainThreadPumps) {
    insert(context, "Card", {{"name", "main"}});
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    std::vector<std::string> seen;
    std::thread worker([&] {
        auto child = makeChild(context);
        child->performBlockAndWait([&] {
            seen = names(fetchAll(child, "Card"));
            insert(child, "Card", {{"name", "worker"}});
            EXPECT_TRUE(child->save());
        });
        // Run from the worker, this block still has to execute on the main thread, and the worker
        // is held until it has.
        context->performBlockAndWait([&] {
            ranOnMain = NSThread::isMainThread();
            EXPECT_TRUE(context->save());
        });
        done = true;
    });
    // The main thread must pump before it joins. Joining first would leave it waiting for the
    // worker while the worker waits for the main context.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    // Written by the worker without a lock, so it is read only after the join.
    EXPECT_EQ(seen, std::vector<std::string>{"main"});
    EXPECT_EQ(fetchAll(reopen(), "Card").size(), 2u);
}

TEST_F(CoreDataTest, PerformBlockRunsOnTheContextsQueue) {
    auto child = makeChild(context);
    std::atomic<bool> childRan{false}, mainRan{false};
    // Starts as true so that the final check can pass only if the block ran and stored false.
    std::atomic<bool> childOnMain{true};
    child->performBlock([&] {
        childOnMain = NSThread::isMainThread();
        insert(child, "Card", {{"name", "async"}});
        child->save();
        // Set last, so that the wait below does not end before the child has saved.
        childRan = true;
    });
    context->performBlock([&] { mainRan = NSThread::isMainThread(); });
    // Both blocks refer to locals of this test, so it must not go on until they have run.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return childRan && mainRan; }));
    EXPECT_FALSE(childOnMain);
    EXPECT_EQ(names(fetchAll(context, "Card")), std::vector<std::string>{"async"});
}

TEST_F(CoreDataTest, ManyWorkersSavingThroughChildrenLoseNothing) {
    auto brand = insert(context, "Brand", {{"name", "shared"}});
    ASSERT_TRUE(save(context));
    // The threads share the ID, not the object: each child looks up its own brand with it.
    auto brandID = brand->objectID();
    constexpr int kWorkers = 4, kEach = 10;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // The worker number is captured by value, because the loop variable changes while the
        // threads are running.
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                auto child = makeChild(context);
                child->performBlockAndWait([&] {
                    auto card = insert(child, "Card", {{"name", "w" + std::to_string(w) + "-" + std::to_string(i)}});
                    // Each save touches the cards of the same brand under the default error
                    // policy, so they succeed only if additions to a to-many are merged and not
                    // treated as conflicts.
                    card->setObjectForKey(child->existingObjectWithID(brandID), "brand");
                    NSError error;
                    EXPECT_TRUE(child->save(&error)) << error.description();
                });
            }
            ++finished;
        });
    }
    // The main thread pumps so that work the children need from the main context can run there.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return finished == kWorkers; }));
    for (auto& t : workers) t.join();
    ASSERT_TRUE(save(context));
    // 4 workers with 10 cards each make 40. A lost update of the relationship would show as a
    // smaller number.
    EXPECT_EQ(brand->objectsForKey("cards").size(), static_cast<std::size_t>(kWorkers * kEach));
    auto other = reopen();  // kept: objects reach their relationships through their context
    auto reopened = fetchAll(other, "Brand");
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0]->objectsForKey("cards").size(), static_cast<std::size_t>(kWorkers * kEach));
}

// ---- conflicts

TEST_F(CoreDataTest, ChildSaveConflictingWithParentFailsUnderTheErrorPolicy) {
    auto card = insert(context, "Card", {{"name", "v1"}, {"order", 1}});
    ASSERT_TRUE(save(context));
    auto child = makeChild(context);  // the default policy: error
    NSManagedObjectPtr inChild;
    // Loading the object now gives the child the state "v1" and 1, against which its later save is
    // compared.
    child->performBlockAndWait([&] { inChild = child->existingObjectWithID(card->objectID()); });
    card->setValue(Value("main"), "name");  // changed in the parent after the child read it

    NSError error;
    bool ok = true;
    child->performBlockAndWait([&] {
        // The parent changed the name and the child changes only the order. Under the error policy
        // this is still a conflict, because both changed the same object.
        inChild->setValue(Value(5), "order");
        ok = child->save(&error);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, NSManagedObjectMergeError);
    // The refused change stays pending in the child, as with any failed save.
    EXPECT_TRUE(child->hasChanges());
    EXPECT_EQ(card->integerForKey("order"), 1);  // nothing arrived
    EXPECT_EQ(card->stringForKey("name"), "main");

    // Relationship-only changes merge: adding to a to-many never conflicts.
    auto child2 = makeChild(context);
    NSManagedObjectPtr brandInChild2;
    auto brand = insert(context, "Brand", {{"name", "b"}});
    ASSERT_TRUE(save(context));
    // The child reads the brand while it has no cards, so its view is out of date once the main
    // context adds one.
    child2->performBlockAndWait([&] { brandInChild2 = child2->existingObjectWithID(brand->objectID()); });
    insert(context, "Card", {{"name", "added in main"}})->setObjectForKey(brand, "brand");
    child2->performBlockAndWait([&] {
        insert(child2, "Card", {{"name", "added in child"}})->setObjectForKey(brandInChild2, "brand");
        EXPECT_TRUE(child2->save(&error)) << error.description();
    });
    // One card came from each side, so neither list replaced the other.
    EXPECT_EQ(brand->objectsForKey("cards").size(), 2u);
}

TEST_F(CoreDataTest, ChildSaveUnderObjectTrumpMergesPropertyByProperty) {
    auto card = insert(context, "Card", {{"name", "v1"}, {"order", 1}});
    ASSERT_TRUE(save(context));
    auto child = makeChild(context);
    child->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    NSManagedObjectPtr inChild;
    child->performBlockAndWait([&] { inChild = child->existingObjectWithID(card->objectID()); });
    card->setValue(Value("main"), "name");
    // Both sides now change the order, 2 here and 5 in the child, while only the parent changes
    // the name. That covers one property in conflict and one that is not.
    card->setValue(Value(2), "order");

    child->performBlockAndWait([&] {
        inChild->setValue(Value(5), "order");
        NSError error;
        EXPECT_TRUE(child->save(&error)) << error.description();
        EXPECT_EQ(inChild->stringForKey("name"), "main");  // the child now shows the merged object
    });
    EXPECT_EQ(card->integerForKey("order"), 5);        // the child's change wins
    EXPECT_EQ(card->stringForKey("name"), "main");     // the parent's other change stays
}

TEST_F(CoreDataTest, SavesOverAFileChangedElsewhereFollowTheMergePolicy) {
    auto card = insert(context, "Card", {{"name", "v1"}, {"order", 1}});
    ASSERT_TRUE(save(context));
    auto other = reopen();
    auto there = fetchAll(other, "Card")[0];
    there->setValue(Value("elsewhere"), "name");
    // The file now says "elsewhere" while the first context still holds "v1", so its next save
    // starts from an old state.
    ASSERT_TRUE(save(other));

    card->setValue(Value(9), "order");
    NSError error;
    context->setMergePolicy(NSErrorMergePolicy);
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, NSManagedObjectMergeError);
    ASSERT_TRUE(error.userInfo.count(std::string(NSPersistentStoreSaveConflictsErrorKey)));
    // The file keeps the order 1, so the refused save wrote nothing for this card.
    EXPECT_EQ(fetchAll(reopen(), "Card")[0]->integerForKey("order"), 1);

    // Only the policy changes: the pending order of 9 is still there and is saved this time.
    context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    EXPECT_TRUE(context->save(&error)) << error.description();
    // The save also brings the other connection's name into memory, so the context and the file
    // agree afterwards.
    EXPECT_EQ(card->stringForKey("name"), "elsewhere");
    auto final = fetchAll(reopen(), "Card")[0];
    EXPECT_EQ(final->integerForKey("order"), 9);
    EXPECT_EQ(final->stringForKey("name"), "elsewhere");
}

// The content generation moves with every change a fetch could see, wherever it was made, and stays while
// the context is only read.
TEST_F(CoreDataTest, TheContentGenerationMovesWithEveryChangeAFetchCouldSee) {
    auto card = insert(context, "Card", {{"name", "A"}, {"order", 1}});
    auto brand = insert(context, "Brand", {{"name", "B"}});
    ASSERT_TRUE(save(context));
    auto child = makeChild(context);
    auto other = reopen();
    ASSERT_TRUE(other);

    struct Step {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    // The steps run in this order on shared objects and lean on each other: setting the same value
    // again needs the "A2" from the step before, and the rollback needs the pending insertion
    // before it.
    const std::vector<Step> steps = {
        {"a fetch", [&] { fetchAll(context, "Card"); }, false},
        {"a count", [&] { countOf(context, "Card", predicate("order > 0")); }, false},
        {"a child's fetch", [&] { fetchAll(child, "Card"); }, false},
        {"an attribute changed", [&] { card->setValue(Value("A2"), "name"); }, true},
        {"the same value set again", [&] { card->setValue(Value("A2"), "name"); }, false},
        {"a relationship changed", [&] { card->setObjectForKey(brand, "brand"); }, true},
        {"a save", [&] { save(context); }, true},
        {"an insertion", [&] { insert(context, "Card", {{"name", "new"}}); }, true},
        {"a rollback", [&] { context->rollback(); }, true},
        {"a deletion", [&] { context->deleteObject(brand); }, true},
        {"a child's save",
         [&] {
             child->performBlockAndWait([&] { insert(child, "Card", {{"name", "from the child"}}); });
             save(child);
         },
         true},
        {"another connection's save",
         [&] {
             auto there = fetchAll(other, "Card");
             // Inside a lambda a failed ASSERT leaves only the lambda, so the loop goes on and
             // then reports this step as not having moved.
             ASSERT_FALSE(there.empty());
             there[0]->setValue(Value("elsewhere"), "name");
             save(other);
         },
         true},
    };
    for (auto& step : steps) {
        // Taken anew for each step, and compared only for being different, so a step may move the
        // number by any amount.
        const auto before = context->contentGeneration();
        step.run();
        EXPECT_EQ(context->contentGeneration() != before, step.moves) << step.what;
    }

    // A child answers from its parent: the parent's changes move the child's generation too.
    const auto before = child->contentGeneration();
    // Only the parent is touched here; the child has to notice when it is asked.
    card->setValue(Value(7), "order");
    EXPECT_NE(child->contentGeneration(), before);
}
