// The store stack: one main context for the main thread, a new child context for every other request, the
// store file in Library, migration of the previous model version, and unreadable files moved aside.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <vector>

#include "StoreTestSupport.h"
#include "foundation/Log.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDLocation.h"

namespace {

// The tests reach the application's stack through currentContext(), on the main thread or inside
// onWorker, and check the result on disk through openStoreFile, which builds a separate
// coordinator for each call. What a context holds unsaved therefore shows in its own counts but
// not in cardsInFile. Tests that need a particular file on disk write it to storePath() before
// they first ask for a context, so that the stack meets it on opening.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store that cannot be opened gives 0, but openStoreFile has then already recorded a test
// failure, so an expected 0 cannot pass for that reason.
std::size_t cardsInFile() {
    auto file = openStoreFile(storePath());
    return file ? countOfObjects(file, "Card") : 0;
}

}  // namespace

TEST_F(StoreTest, MainThreadHasOneMainContextOwningTheStore) {
    auto first = currentContext();
    auto second = currentContext();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->concurrencyType(), NSManagedObjectContextConcurrencyType::MainQueue);
    EXPECT_EQ(first->mergePolicy(), NSMergeByPropertyObjectTrumpMergePolicy);
    EXPECT_FALSE(first->parentContext());
    EXPECT_TRUE(first->persistentStoreCoordinator());
    EXPECT_EQ(ZendarManagedObjectContext::managedObjectContextForThread(NSThread::mainThread()), first);

    struct stat st {};
    ASSERT_EQ(stat(storePath().c_str(), &st), 0) << "the store lives in Library";
    // The mask drops the file type bits: a regular file with these rights has st_mode 0100600, and
    // 0600 remains, which is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(NSFileManager::defaultManager().isExcludedFromBackup(storePath()));
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(NSFileManager::defaultManager().documentsDirectory() +
                                                                   "/Model.sqlite"));
}

TEST_F(StoreTest, EveryWorkerRequestGetsANewChildOfTheMainContext) {
    // Taken on the main thread before the worker starts. Capturing it by reference is sound
    // because onWorker joins the thread before it returns.
    auto main = currentContext();
    onWorker([&] {
        auto a = currentContext();
        auto b = currentContext();
        // A failed ASSERT returns from the lambda only. The worker then ends normally and onWorker
        // does not hang.
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->parentContext(), main);
        EXPECT_EQ(b->parentContext(), main);
        EXPECT_EQ(a->concurrencyType(), NSManagedObjectContextConcurrencyType::PrivateQueue);
        // Asked for the main thread, from a worker: the main context.
        EXPECT_EQ(ZendarManagedObjectContext::managedObjectContextForThread(NSThread::mainThread()), main);

        insertObject(a, "Card", ValueDictionary{{"identifier", "x"}});
        EXPECT_EQ(countOfObjects(a, "Card"), 1u);
        EXPECT_EQ(countOfObjects(b, "Card"), 0u) << "an unsaved insert stays in its own context";
    });
}

TEST_F(StoreTest, AThreadContextsSaveReachesTheMainContextAndTheFileOnlyWithTheMainSave) {
    auto main = currentContext();
    onWorker([] {
        auto context = currentContext();
        insertObject(context, "Card", ValueDictionary{{"identifier", "w1"}});
        bool saved = false;
        // The context belongs to a private queue, so the save runs as a block on it. The call
        // waits, so the local flag is still alive when the block writes it and is set when it is
        // read.
        context->performBlockAndWait([&] { saved = saveContext(context); });
        EXPECT_TRUE(saved);
    });
    // The worker's save moved w1 one level up: the main context finds 1 card while the file still
    // has 0. Saving the main context then brings the file to 1.
    EXPECT_EQ(main->fetchCards().size(), 1u);
    EXPECT_EQ(cardsInFile(), 0u);
    EXPECT_TRUE(saveContext(main));
    EXPECT_EQ(cardsInFile(), 1u);

    // saveStack from a worker climbs to the file in one call.
    onWorker([] {
        auto context = currentContext();
        insertObject(context, "Card", ValueDictionary{{"identifier", "w2"}});
        EXPECT_TRUE(saveStack(context));
    });
    EXPECT_EQ(cardsInFile(), 2u);
}

TEST_F(StoreTest, WorkersAskingFirstShareTheOneMainContextMadeOnTheMainThread) {
    constexpr int kWorkers = 6;
    // Sized before any thread starts, so each worker writes its own element and no lock or
    // reallocation is involved. The stored pointers also keep the contexts alive until their
    // addresses are compared.
    std::vector<NSManagedObjectContextPtr> parents(kWorkers);
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            parents[i] = currentContext()->parentContext();
            ++done;
        });
    // The main thread has to serve its queue before the joins. Blocked in join, it could not make
    // the main context the workers are asking for.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load() == kWorkers; }));
    for (auto& w : workers) w.join();
    auto main = currentContext();
    std::set<NSManagedObjectContext*> distinct;
    // Equal pointers collapse into one element. Six null parents would also give a size of 1,
    // which is why the element is compared with the main context as well.
    for (auto& p : parents) distinct.insert(p.get());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), main.get());
}

TEST_F(StoreTest, AnUnreadableStoreFileIsMovedAsideAndReplacedByAnEmptyStore) {
    std::string garbage;
    // A fixed pattern, equal in every run, so the moved file can be compared byte for byte. It
    // starts with 13 and 151, whereas a SQLite file starts with the letter S.
    for (int i = 0; i < 8192; ++i) garbage += static_cast<char>((i * 7919 + 13) % 251);
    auto& files = NSFileManager::defaultManager();
    writeFile(storePath(), garbage);
    writeFile(storePath() + "-wal", "not a journal");

    auto main = currentContext();
    ASSERT_TRUE(main->persistentStoreCoordinator());
    // Inserting and saving shows that the replacement store takes writes, not merely that it
    // opens.
    insertObject(main, "Card", ValueDictionary{{"identifier", "new"}});
    EXPECT_TRUE(saveContext(main));
    EXPECT_EQ(cardsInFile(), 1u);
    EXPECT_FALSE(Log::capturedContains("Failed to configure context"));

    // The old bytes are kept beside the new store. (SQLite itself drops a journal it cannot read when it
    // gives the file up, so the new store never meets the old journal.)
    std::vector<std::string> moved;
    for (auto& name : files.contentsOfDirectoryAtPath(files.libraryDirectory()))
        if (name.starts_with("Model.unreadable-") && name.ends_with(".sqlite")) moved.push_back(name);
    // Must be an ASSERT: moved[0] is read next and does not exist when nothing was moved.
    ASSERT_EQ(moved.size(), 1u);
    auto movedPath = files.libraryDirectory() + "/" + moved[0];
    EXPECT_EQ(readFile(movedPath), garbage);
}

TEST_F(StoreTest, AForeignSQLiteFileIsMovedAsideToo) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    // Unlike the garbage above, this is a valid database that SQLite opens without complaint. Only
    // its content, a table foreign to the model, tells that it is not a store.
    sqlite3_exec(db, "CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('someone')", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    auto main = currentContext();
    ASSERT_TRUE(main->persistentStoreCoordinator());
    EXPECT_EQ(main->liveCardsCount(), 0u);
    auto& files = NSFileManager::defaultManager();
    int moved = 0;
    for (auto& name : files.contentsOfDirectoryAtPath(files.libraryDirectory()))
        if (name.starts_with("Model.unreadable-") && name.ends_with(".sqlite")) ++moved;
    EXPECT_EQ(moved, 1);
}

TEST_F(StoreTest, AFileOfThePreviousModelVersionIsMigratedKeepingItsCards) {
    {
        // The inner block drops this context and its coordinator before the stack opens the same
        // file.
        auto old = openStoreFile(storePath(), kStoreModelFirstVersion);
        ASSERT_TRUE(old);
        auto brand = insertObject(old, "Brand", ValueDictionary{{"identifier", "b1"}});
        brand->setValue(Value(std::make_shared<LocalizedString>(ValueDictionary{{"ru", "Магнит"}, {"en", "Magnit"}})), "name");
        for (int i = 0; i < 3; ++i) {
            // Gives c0, c1 and c2 the orders 0, 1, 2 and the origin states 0, 1, 0. The live count
            // of 2 expected below matches the two cards with state 0.
            auto card = insertObject(old, "Card",
                                     ValueDictionary{{"identifier", "c" + std::to_string(i)}, {"order", i}, {"originState", i % 2}});
            card->setValue(Value(brand), "brand");
        }
        ASSERT_TRUE(saveContext(old));
    }

    auto main = currentContext();
    // Sorted by order, so the index in the result equals the number in the identifier.
    auto cards = main->fetchCards(kDefaultFetchLimit, nullptr, {NSSortDescriptor("order", true)});
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[2]->identifier(), "c2");
    EXPECT_EQ(cards[1]->originState(), 1);
    ASSERT_TRUE(cards[0]->brand());
    EXPECT_EQ(cards[0]->brand()->name()->value("en"), "Magnit");
    EXPECT_FALSE(cards[0]->notes()) << "added by the new version, empty for old rows";
    EXPECT_EQ(main->liveCardsCount(), 2u);

    // What the new version added can be used at once.
    cards[0]->setNotes("note");
    cards[0]->setUnsentViewsCount(3);
    insertObject(main, "Location", ValueDictionary{{"identifier", "mall"}, {"locationType", "SHOPPING_MALL"}});
    EXPECT_TRUE(saveContext(main));
    auto file = openStoreFile(storePath());
    // The cast gives null both when no card is found and when the object is of another class. The
    // ASSERT stops the test before either is used.
    auto reread = std::dynamic_pointer_cast<ZDCard>(fetchObject(file, "Card", ValueDictionary{{"identifier", "c0"}}));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->notes(), "note");
    EXPECT_EQ(reread->unsentViewsCount(), 3);
    EXPECT_EQ(countOfObjects(file, "Location"), 1u);
    // Migration has to keep the file in place, not take the path meant for unreadable ones.
    EXPECT_FALSE(Log::capturedContains("moved aside"));
}
