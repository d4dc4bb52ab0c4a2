// The store file: creation, permissions, damaged and foreign files, migration, and crashes during a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CoreDataFixture.h"
#include "coredata/CoreDataErrors.h"

namespace {

// Creates, damages, migrates and reopens store files, and checks the result both through the
// coordinator and from outside it. The helpers look at the file directly: one reads its
// permissions, one asks SQLite over a separate read-only connection, and one writes raw bytes.
// Each test works in its own temporary folder, so the tests share no files. Where a file is opened
// a second time, the first context is dropped beforehand or its process is killed, so that the new
// one has to read what is on disk.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    // A missing file gives 0, which equals none of the expected modes, so the check fails as it
    // should.
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Returns the first column of the first row as text. An open failure, bad SQL, no row and NULL all
// give an empty string, so callers compare with a value that is not empty.
std::string sqliteText(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Starts as null because finalizing a null statement does nothing, which covers the case
        // where the SQL does not compile.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            if (auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
        // The text belongs to the statement, so it is copied into `out` before this. The statement
        // must also go before the connection, which sqlite3_close would otherwise refuse to close.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(Store, IsCreatedPrivateWithWAL) {
    // Library/Nested does not exist yet, so opening the store has to create the folders as well.
    auto folder = zdtest::makeTempFolder("store") + "/Library/Nested";
    auto path = folder + "/Model.sqlite";
    NSError error;
    auto coordinator = openStore(path, makeTestModel(), &error);
    ASSERT_TRUE(coordinator) << error.description();
    auto context = makeMainContext(coordinator);
    insert(context, "Card", {{"name", "x"}});
    ASSERT_TRUE(context->save(&error)) << error.description();

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // This has to be checked while the store is open: SQLite normally removes the -wal file when
    // the last connection closes.
    EXPECT_EQ(modeOf(path + "-wal"), 0600u);
    EXPECT_EQ(sqliteText(path, "PRAGMA journal_mode"), "wal");
    ASSERT_EQ(coordinator->persistentStores().size(), 1u);
    EXPECT_EQ(coordinator->persistentStores()[0]->URL().path(), path);
    // One coordinator, one store.
    EXPECT_FALSE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", NSURL::fileURLWithPath(path), {}, &error));
}

TEST(Store, DamagedOrForeignFilesGiveAnError) {
    auto folder = zdtest::makeTempFolder("store");
    struct Case {
        const char* name;
        std::string bytes;
        long code;
    };
    std::string random;
    // A fixed formula, starting 13, 151, gives the same bytes on every run, so a failure can be
    // repeated.
    for (int i = 0; i < 8192; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
    std::vector<Case> cases = {
        {"random.sqlite", random, NSFileReadCorruptFileError},
        {"text.sqlite", "this is not a database, only some text\n", NSFileReadCorruptFileError},
    };
    for (auto& c : cases) {
        auto path = folder + "/" + c.name;
        writeFile(path, c.bytes);
        NSError error;
        EXPECT_FALSE(openStore(path, makeTestModel(), &error)) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name << ": " << error.description();
    }

    // A good store whose pages were overwritten in the middle.
    auto path = folder + "/damaged.sqlite";
    {
        auto coordinator = openStore(path, makeTestModel());
        auto context = makeMainContext(coordinator);
        // 300 names of over 200 bytes take more than 60,000 bytes, enough to reach past the part
        // overwritten below.
        for (int i = 0; i < 300; ++i) insert(context, "Card", {{"name", std::string(200, 'x') + std::to_string(i)}});
        ASSERT_TRUE(context->save());
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Moves the pages still in the -wal file into the main file and empties it. Otherwise
        // SQLite could read good copies from there and never meet the garbage.
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Opening for both reading and writing keeps the existing content; writing alone would
        // empty the file.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The garbage covers bytes 12288 to 28671. The start of the file stays intact, so it still
        // looks like an SQLite database.
        f.seekp(4096 * 3);
        std::string garbage(4096 * 4, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    NSError error;
    auto coordinator = openStore(path, makeTestModel(), &error);
    // The damage may be noticed on opening or only on reading. Either is accepted, as long as the
    // error says the file is corrupt.
    if (coordinator) {
        // The damage shows when the rows are read: an error, never a crash.
        auto context = makeMainContext(coordinator);
        auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
        EXPECT_FALSE(context->executeFetchRequest(*request, &error));
        EXPECT_EQ(error.code, NSFileReadCorruptFileError) << error.description();
    } else {
        EXPECT_EQ(error.code, NSFileReadCorruptFileError) << error.description();
    }

    // An SQLite file of something else is not taken for a store.
    auto foreign = folder + "/foreign.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE people (name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(openStore(foreign, makeTestModel(), &error));
    // The file is sound SQLite, so the error is about its schema and not about corruption.
    EXPECT_EQ(error.code, NSPersistentStoreIncompatibleSchemaError);
}

TEST(Store, FileOfAnOlderModelIsMigratedKeepingItsRows) {
    auto path = zdtest::makeTempFolder("store") + "/Model.sqlite";
    {
        auto context = makeMainContext(openStore(path, makeTestModel({.version = 1})));
        auto brand = insert(context, "Brand", {{"name", "Shop"}});
        // `notes` and `folder` are filled so that the migration has real data to drop, and `order`
        // so that it has a value to carry over to the wider type.
        auto card = insert(context, "Card", {{"name", "kept"}, {"notes", "goes away"}, {"order", 7}});
        card->setObjectForKey(brand, "brand");
        card->setObjectForKey(insert(context, "Folder", {{"name", "F"}}), "folder");
        ASSERT_TRUE(context->save());
    }
    // Version 2: Card loses `notes` and `folder` and gains `rating`, Folder goes, Sticker comes; `order`
    // widens to 64 bits.
    ModelOptions v2{.version = 2, .withCardNotes = false, .withCardRating = true, .withStickers = true,
                    .withFolders = false, .orderType = NSAttributeType::Integer64};
    NSError error;
    EXPECT_FALSE(openStore(path, makeTestModel(v2), &error, {}));  // without the options: refused
    EXPECT_EQ(error.code, NSPersistentStoreIncompatibleVersionHashError);

    // The default options allow the migration. The refused attempt above must have left the rows
    // in place for this one to find them.
    auto coordinator = openStore(path, makeTestModel(v2), &error);
    ASSERT_TRUE(coordinator) << error.description();
    auto context = makeMainContext(coordinator);
    auto cards = fetchAll(context, "Card");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->stringForKey("name"), "kept");
    EXPECT_EQ(cards[0]->integerForKey("order"), 7);
    EXPECT_EQ(cards[0]->integerForKey("rating"), 3);  // the new attribute's default
    // The link between the rows has to survive as well as their own values.
    EXPECT_EQ(cards[0]->objectForKey("brand")->stringForKey("name"), "Shop");
    insert(context, "Sticker", {{"text", "new entity"}});
    ASSERT_TRUE(context->save(&error)) << error.description();
    EXPECT_EQ(sqliteText(path, "SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'version'"), "2");
    EXPECT_EQ(sqliteText(path, "SELECT count(*) FROM sqlite_master WHERE name = 'Folder'"), "0");

    // Opening again with the same model changes nothing.
    coordinator.reset();
    // The coordinator and the context are both released, so the next fetch cannot be answered from
    // objects already in memory.
    context.reset();
    auto again = makeMainContext(openStore(path, makeTestModel(v2)));
    EXPECT_EQ(fetchAll(again, "Sticker").size(), 1u);
}

TEST(Store, ChangesNoInferredMappingCoversAreRefusedAndLeaveTheFileAlone) {
    auto path = zdtest::makeTempFolder("store") + "/Model.sqlite";
    {
        auto context = makeMainContext(openStore(path, makeTestModel()));
        insert(context, "Card", {{"name", "kept"}});
        ASSERT_TRUE(context->save());
    }
    NSError error;
    // Widening an integer can be inferred, but turning `order` into a Double cannot. The options
    // do allow migration here, so the error is a missing mapping and not a version mismatch.
    EXPECT_FALSE(openStore(path, makeTestModel({.version = 2, .orderType = NSAttributeType::Double}), &error));
    EXPECT_EQ(error.code, NSMigrationMissingMappingModelError);
    // Opening with the first model again works only if the refused attempt changed neither the
    // rows nor the recorded version.
    auto context = makeMainContext(openStore(path, makeTestModel()));
    EXPECT_EQ(names(fetchAll(context, "Card")), std::vector<std::string>{"kept"});
}

TEST(Store, InconsistentModelsAreRefused) {
    auto path = zdtest::makeTempFolder("store") + "/Model.sqlite";
    auto model = std::make_shared<NSManagedObjectModel>();
    auto& a = model->addEntity("A");
    a.addRelationship("b", "B").setInverse("a");
    auto& b = model->addEntity("B");
    // A.b names B.a as its inverse, but B.a names "other", which A does not have, so the two sides
    // do not agree.
    b.addRelationship("a", "A").setInverse("other");
    NSError error;
    EXPECT_FALSE(openStore(path, model, &error));
    EXPECT_EQ(error.code, NSCoreDataError);

    auto badName = std::make_shared<NSManagedObjectModel>();
    // Z_PK is the primary key column in Core Data's SQLite tables, so an attribute may not take
    // that name.
    badName->addEntity("Card").addAttribute("Z_PK", NSAttributeType::String);
    EXPECT_FALSE(openStore(path, badName, &error));
}

TEST(Store, AProcessKilledDuringASaveLeavesTheLastCommittedState) {
    auto path = zdtest::makeTempFolder("store") + "/Model.sqlite";
    constexpr int kBatch = 2000;
    // The attempts share one file, so later ones start from what a killed process left behind and
    // the count keeps growing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this branch: it loops until it is killed or exits, so it cannot
        // run the rest of the tests a second time.
        if (pid == 0) {
            close(ready[0]);
            auto context = makeMainContext(openStore(path, makeTestModel()));
            bool signalled = false;
            for (int round = 0;; ++round) {
                for (int i = 0; i < kBatch; ++i)
                    insert(context, "Card", {{"name", std::string(100, 'n')}, {"order", round}});
                // The byte is sent once, with the first batch in memory and just before its save,
                // so the parent's wait begins close to the writing.
                if (!signalled) {
                    (void)!write(ready[1], "x", 1);
                    signalled = true;
                }
                // _exit skips destructors and exit handlers. Ending this way is not a death by
                // signal, so the parent's WIFSIGNALED check then fails.
                if (!context->save()) _exit(3);
            }
        }
        // With the parent's copy of the write end closed, a child that dies early makes read
        // return 0. Left open, it would make the read wait forever.
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Waits of 50, 120 and 190 ms make the kill land at different points of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 70 * attempt));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the process is really gone, so that it no longer holds the file when the
        // store is opened.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        NSError error;
        auto coordinator = openStore(path, makeTestModel(), &error);
        ASSERT_TRUE(coordinator) << error.description();
        auto context = makeMainContext(coordinator);
        auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
        auto n = context->countForFetchRequest(*request, &error);
        ASSERT_NE(n, NSNotFound) << error.description();
        // Each save adds exactly 2000 cards, so 4000 is fine while 5234 would leave 1234 from a
        // partial save. Zero passes too: the kill may come before the first commit.
        EXPECT_EQ(n % kBatch, 0u) << "a save was half written";
        EXPECT_EQ(sqliteText(path, "PRAGMA integrity_check"), "ok");
    }
}
