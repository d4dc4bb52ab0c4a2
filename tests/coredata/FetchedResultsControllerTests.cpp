// Fetched-results controllers: the live list and the callbacks that describe its changes.
#include <gtest/gtest.h>

#include "CoreDataFixture.h"
#include "coredata/NSFetchedResultsController.h"

namespace {

// Turns each callback into a short text, so a test can compare a whole batch at once, including
// the order of the calls and the enclosing "will" and "did".
class Recorder : public NSFetchedResultsControllerDelegate {
public:
    void controllerWillChangeContent(const std::shared_ptr<NSFetchedResultsController>&) override { events.push_back("will"); }
    void controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>&) override { events.push_back("did"); }
    void controller(const std::shared_ptr<NSFetchedResultsController>&, const NSManagedObjectPtr& object,
                    std::optional<NSIndexPath> from, NSFetchedResultsChangeType type, std::optional<NSIndexPath> to) override {
        // Indexed by the numeric value of the change type, so the words must stay in the order of
        // the enumerators. Slot 0 is a filler.
        static const char* kinds[] = {"", "insert", "delete", "move", "update"};
        // The name is read when the callback arrives, so a renamed card appears under its new
        // name.
        std::string e = std::string(kinds[static_cast<int>(type)]) + " " + object->stringForKey("name").value_or("?");
        // Only the row is recorded, not the section. An insert has no old position and a delete
        // has no new one, so either part may be missing from the text.
        if (from) e += " from " + std::to_string(from->row);
        if (to) e += " to " + std::to_string(to->row);
        events.push_back(e);
    }
    // Hands over the events gathered since the last call and starts afresh, so each check sees its
    // own batch. The clear is needed because a moved-from vector has no guaranteed contents.
    std::vector<std::string> take() {
        auto out = std::move(events);
        events.clear();
        return out;
    }
    std::vector<std::string> events;
};

// A controller over cards whose originState is not 1, sorted by order, with a recorder as its
// delegate. The gaps between 10, 20 and 30 leave room for tests to place a card between two
// others.
class ControllerFixture : public CoreDataTest {
protected:
    void SetUp() override {
        CoreDataTest::SetUp();
        for (auto [name, order] : std::vector<std::pair<const char*, int>>{{"a", 10}, {"b", 20}, {"c", 30}})
            insert(context, "Card", {{"name", name}, {"order", order}, {"originState", 0}});
        // The predicate keeps this card out of the list. Its order of 15 would put it between a
        // and b if it matched.
        insert(context, "Card", {{"name", "deleted"}, {"order", 15}, {"originState", 1}});
        ASSERT_TRUE(save(context));
        auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
        request->setPredicate(predicate("originState != %@", {Value(1)}));
        request->setSortDescriptors({NSSortDescriptor("order", true)});
        controller = std::make_shared<NSFetchedResultsController>(request, context);
        recorder = std::make_shared<Recorder>();
        controller->setDelegate(recorder);
        NSError error;
        ASSERT_TRUE(controller->performFetch(&error)) << error.description();
        ASSERT_EQ(listed(), (std::vector<std::string>{"a", "b", "c"}));
    }

    std::vector<std::string> listed() { return names(controller->fetchedObjects().value_or(std::vector<NSManagedObjectPtr>{})); }
    // Runs a fetch of its own, without the controller's predicate, so it also finds the card
    // "deleted" that the list leaves out. A card with this name must exist, because the first
    // result is taken unchecked.
    NSManagedObjectPtr named(const std::string& n) { return fetchAll(context, "Card", predicate("name == %@", {Value(n)}))[0]; }

    std::shared_ptr<NSFetchedResultsController> controller;
    std::shared_ptr<Recorder> recorder;
};

}  // namespace

TEST_F(ControllerFixture, InsertIsReportedAtItsPlace) {
    // Order 15 falls between a (10) and b (20), which gives row 1. The tests drain the main queue
    // before reading the recorder.
    insert(context, "Card", {{"name", "ab"}, {"order", 15}});
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "insert ab to 1", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a", "ab", "b", "c"}));
    EXPECT_EQ(controller->objectAtIndexPath(NSIndexPath::indexPathForRow(1, 0))->stringForKey("name"), "ab");
    EXPECT_EQ(controller->sections().at(0).numberOfObjects, 4u);
    // Row 4 is one past the end of the four listed cards and gives an empty result.
    EXPECT_FALSE(controller->objectAtIndexPath(NSIndexPath::indexPathForRow(4, 0)));
}

TEST_F(ControllerFixture, ChangesThatMoveOrUpdateOrStopMatching) {
    // Order 40 puts a behind b (20) and c (30). The move names row 0 of the old list and row 2 of
    // the new one.
    named("a")->setValue(Value(40), "order");
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "move a from 0 to 2", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"b", "c", "a"}));

    // The name is not a sort key, so the card stays at row 1 and the change is an update, with
    // both positions given.
    named("c")->setValue(Value("c2"), "name");
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "update c2 from 1 to 1", "did"}));

    named("b")->setValue(Value(1), "originState");  // no longer matches
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "delete b from 0", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"c2", "a"}));

    // With order 15 the card goes ahead of c2 (30) and a (40), at row 0.
    named("deleted")->setValue(Value(0), "originState");  // starts matching
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "insert deleted to 0", "did"}));

    // Changes of other entities and changes that leave the list alone say nothing.
    insert(context, "Brand", {{"name", "x"}});
    named("deleted")->setValue(Value(0), "originState");
    zdtest::drainMain();
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(ControllerFixture, ChangesFromAChildSaveArrive) {
    auto child = makeChild(context);
    child->performBlockAndWait([&] {
        auto cards = fetchAll(child, "Card", predicate("name == 'b'"));
        child->deleteObject(cards[0]);
        auto c = fetchAll(child, "Card", predicate("name == 'c'"))[0];
        c->setValue(Value(5), "order");
        insert(child, "Card", {{"name", "new"}, {"order", 25}});
        // A fatal assertion inside the lambda leaves only the lambda; the test goes on to the
        // checks below.
        ASSERT_TRUE(child->save());
    });
    zdtest::drainMain();
    // One save gives one batch. Old rows count in the list before it (a, b, c): b was 1 and c was
    // 2. New rows count in the list after it (c 5, a 10, new 25): new is 2 and c is 0. Card a
    // slides from row 0 to 1 without an event of its own, since it did not change.
    EXPECT_EQ(recorder->take(),
              (std::vector<std::string>{"will", "delete b from 1", "insert new to 2", "move c from 2 to 0", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "a", "new"}));

    // A delete alone, from a worker's child while the main thread pumps.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto c2 = makeChild(context);
        c2->performBlockAndWait([&] {
            c2->deleteObject(fetchAll(c2, "Card", predicate("name == 'a'"))[0]);
            EXPECT_TRUE(c2->save());
        });
        done = true;
    });
    // The main thread serves its queue until the worker reports that it is done. Joining first
    // would leave that queue unserved while the worker's child fetches from the context and saves
    // into it.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load(); }));
    worker.join();
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "delete a from 1", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "new"}));
}

TEST_F(ControllerFixture, RollbackAndDeletesFollowTheContext) {
    context->deleteObject(named("b"));
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "delete b from 1", "did"}));
    // The delete was never saved, so the rollback brings b back. The controller reports this as a
    // fresh insert, and order 20 returns the card to row 1.
    context->rollback();
    zdtest::drainMain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will", "insert b to 1", "did"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ControllerFixture, WithoutADelegateTheListStaysAsFetched) {
    // Following changes depends on having a delegate. Without one, the pending card stays out of
    // the list until performFetch runs again, and then its order of 1 puts it first.
    controller->setDelegate(nullptr);
    insert(context, "Card", {{"name", "quiet"}, {"order", 1}});
    zdtest::drainMain();
    EXPECT_EQ(listed(), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(controller->performFetch());
    EXPECT_EQ(listed(), (std::vector<std::string>{"quiet", "a", "b", "c"}));
    // A delegate that goes away stops the callbacks without harm.
    controller->setDelegate(recorder);
    // Drops the test's reference while the controller still has the recorder set as its delegate.
    // The list then stops following changes too: "later", with order 2, would otherwise appear at
    // row 1.
    recorder.reset();
    insert(context, "Card", {{"name", "later"}, {"order", 2}});
    zdtest::drainMain();
    EXPECT_EQ(listed(), (std::vector<std::string>{"quiet", "a", "b", "c"}));
}
