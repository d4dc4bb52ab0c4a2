// The object store against hand-written SQLite statements on the same data: 10,000 card-like objects,
// (a) a fetch with a two-clause predicate sorted by one key, (b) a count, (c) the save of one changed
// object, (d) opening the file and loading every object. Goals: a count within 2x of the hand-written
// statement, a fetch into a new context within 3x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "BenchGoals.h"
#include "foundation/NSFileManager.h"
#include "foundation/Log.h"

namespace {

// Times the object store and plain SQLite statements on twin copies of one generated database. The
// first call to files() builds the database through the engine and copies it, so each side then
// works on its own file. Engine benchmarks get a context from openContext(), SQL ones a connection
// from openHand(), and the fetch and count pairs use the same two conditions. The save benchmarks
// change viewsCount, which the predicate does not test, so fetches and counts give the same result
// whatever ran before.
constexpr int kCards = 10000;
constexpr int kBrands = 40;

// The names given here are also the table and column names in the hand-written SQL, so a rename
// has to be repeated in kColumns and the statements. Each relationship names the other as its
// inverse: Brand.cards is the to-many side, Card.brand the to-one side.
std::shared_ptr<NSManagedObjectModel> makeModel() {
    auto model = std::make_shared<NSManagedObjectModel>(1);
    auto& brand = model->addEntity("Brand");
    brand.addAttribute("identifier", NSAttributeType::String);
    brand.addAttribute("name", NSAttributeType::String);
    brand.addAttribute("brandType", NSAttributeType::String);
    brand.addRelationship("cards", "Card").setInverse("brand").setToMany(true);
    auto& card = model->addEntity("Card");
    card.addAttribute("identifier", NSAttributeType::String);
    card.addAttribute("name", NSAttributeType::String);
    card.addAttribute("barcodeText", NSAttributeType::String);
    card.addAttribute("barcodeType", NSAttributeType::String);
    card.addAttribute("order", NSAttributeType::Integer32).setOptional(false);
    card.addAttribute("viewsCount", NSAttributeType::Integer32).setOptional(false);
    card.addAttribute("originState", NSAttributeType::Integer32).setOptional(false);
    card.addAttribute("modifiedAt", NSAttributeType::Double).setOptional(false);
    card.addRelationship("brand", "Brand").setInverse("cards");
    return model;
}

struct Files {
    std::string folder;
    std::string engine;  // the engine's file
    std::string hand;    // a copy for the hand-written statements
};

// Removes the benchmark's folder when the program ends.
struct FolderRemover {
    std::string folder;
    ~FolderRemover() {
        std::error_code ignored;
        // This overload reports a failed removal through the error code; an exception leaving a
        // destructor would end the program.
        std::filesystem::remove_all(folder, ignored);
    }
};

// Each call builds its own model, coordinator and context, so a caller starts with no objects
// registered by an earlier one. A failed open ends the program; std::exit still destroys static
// objects, so the folder is removed.
std::shared_ptr<NSManagedObjectContext> openContext(const std::string& path) {
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(makeModel());
    NSError error;
    if (!coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", NSURL::fileURLWithPath(path), {}, &error)) {
        std::fprintf(stderr, "cannot open the store: %s\n", error.description().c_str());
        std::exit(1);
    }
    auto context = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// The lambda runs once, on the first call; later calls return the same paths.
const Files& files() {
    static Files f = [] {
        Files out;
        char templ[] = "/tmp/zd-bench-coredata-XXXXXX";
        out.folder = mkdtemp(templ);
        // Static, so that it acts at program exit, and made before the store is opened or saved,
        // so a failure there also clears the folder.
        static FolderRemover remover{out.folder};
        NSFileManager::defaultManager().setHomeDirectory(out.folder);
        Log::setLevel(LogLevel::Error);
        out.engine = out.folder + "/Engine.sqlite";
        out.hand = out.folder + "/Hand.sqlite";
        auto context = openContext(out.engine);
        std::vector<NSManagedObjectPtr> brands;
        for (int b = 0; b < kBrands; ++b) {
            auto brand = NSEntityDescription::insertNewObjectForEntityForName("Brand", context);
            brand->setValue(Value("brand" + std::to_string(b)), "identifier");
            brand->setValue(Value("Brand " + std::to_string(b)), "name");
            brand->setValue(Value(b % 5 == 0 ? "partner" : "shop"), "brandType");
            brands.push_back(brand);
        }
        for (int i = 0; i < kCards; ++i) {
            auto card = NSEntityDescription::insertNewObjectForEntityForName("Card", context);
            card->setValue(Value("card" + std::to_string(i)), "identifier");
            // 7919 shares no factor with 10,000, so this gives each value from 0 to 9,999 once, in
            // scattered order: card 1 gets 7919, card 2 gets 5838. The sort by order thus has real
            // work, and the largest product, about 79 million, fits in an int.
            card->setValue(Value("Card number " + std::to_string((i * 7919) % kCards)), "name");
            card->setValue(Value(std::to_string(4600000000000LL + i)), "barcodeText");
            card->setValue(Value("EAN13"), "barcodeType");
            card->setValue(Value((i * 7919) % kCards), "order");
            card->setValue(Value(i % 13), "viewsCount");
            // Every tenth card gets 1. When i is a multiple of ten, so is its order, so these are
            // exactly the cards whose order ends in 0.
            card->setValue(Value(i % 10 == 0 ? 1 : 0), "originState");
            card->setValue(Value(1000.0 + i), "modifiedAt");
            card->setObjectForKey(brands[static_cast<std::size_t>(i % kBrands)], "brand");
        }
        NSError error;
        if (!context->save(&error)) {
            std::fprintf(stderr, "cannot save: %s\n", error.description().c_str());
            std::exit(1);
        }
        context.reset();
        std::filesystem::copy_file(out.engine, out.hand);
        // In WAL mode the latest commits may still be only in the -wal file, so the main file
        // alone could lack rows. SQLite finds the log by name, so the copy has to be called
        // Hand.sqlite-wal.
        if (std::filesystem::exists(out.engine + "-wal")) std::filesystem::copy_file(out.engine + "-wal", out.hand + "-wal");
        return out;
    }();
    return f;
}

// The fetch: live cards from a point in the list order on, sorted by that order.
constexpr int kFromOrder = 5000;
NSFetchRequestPtr fetchRequest() {
    auto request = NSFetchRequest::fetchRequestWithEntityName("Card");
    // Orders 5000 to 9999 are 5,000 cards; the 500 whose order ends in 0 have originState 1 and
    // drop out, so 4,500 match.
    request->setPredicate(NSPredicate::predicateWithFormat("originState != %@ AND order >= %@", {Value(1), Value(kFromOrder)}));
    request->setSortDescriptors({NSSortDescriptor("order", true)});
    return request;
}

// handRows() fills this by position, so the members have to stay in the order of kColumns. The
// brand is only the key of its row; no brand is loaded.
struct CardRow {
    std::int64_t pk;
    std::string identifier, name, barcodeText, barcodeType;
    int order, viewsCount, originState;
    double modifiedAt;
    std::int64_t brand;
};

// The caller owns the connection. WAL mode is stored in the file, but synchronous belongs to the
// connection, so it is set at each open; with NORMAL in WAL mode a commit does not wait for a disk
// sync.
sqlite3* openHand() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(files().hand.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

// Copies the value, because SQLite's pointer does not outlive the next step or reset. A NULL
// column comes out as an empty string.
std::string text(sqlite3_stmt* st, int col) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

std::vector<CardRow> handRows(sqlite3_stmt* st) {
    std::vector<CardRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(st, 0), text(st, 1), text(st, 2), text(st, 3), text(st, 4),
                        sqlite3_column_int(st, 5), sqlite3_column_int(st, 6), sqlite3_column_int(st, 7),
                        sqlite3_column_double(st, 8), sqlite3_column_int64(st, 9)});
    }
    // Makes the statement ready for another run; binding new values without this reset would fail.
    sqlite3_reset(st);
    return rows;
}

// The positions here are the column numbers handRows() reads, from 0 for Z_PK to 9 for brand. The
// order column is quoted because its name is an SQL keyword.
constexpr const char* kColumns =
    "Z_PK, identifier, name, barcodeText, barcodeType, \"order\", viewsCount, originState, modifiedAt, brand";

// ---- (a) fetch

void BM_Fetch_Engine(benchmark::State& state) {
    auto context = openContext(files().engine);
    auto request = fetchRequest();
    context->executeFetchRequest(*request);  // objects registered: the steady state of a running app
    std::size_t n = 0;
    for (auto _ : state) {
        auto result = context->executeFetchRequest(*request);
        n = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["objects"] = static_cast<double>(n);
}
BENCHMARK(BM_Fetch_Engine)->Unit(benchmark::kMillisecond);

// The coordinator is opened once and each iteration gives it a new, empty context, so opening the
// file is not timed. The SQL fetch also builds its rows anew each time, which is why main()
// compares it with this benchmark and not with the one above.
void BM_Fetch_EngineFreshContext(benchmark::State& state) {
    auto coordinatorContext = openContext(files().engine);
    auto coordinator = coordinatorContext->persistentStoreCoordinator();
    auto request = fetchRequest();
    for (auto _ : state) {
        auto context = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        auto result = context->executeFetchRequest(*request);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Fetch_EngineFreshContext)->Unit(benchmark::kMillisecond);

void BM_Fetch_HandSQL(benchmark::State& state) {
    auto* db = openHand();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT ") + kColumns + " FROM Card WHERE originState != ? AND \"order\" >= ? ORDER BY \"order\"").c_str(),
                       -1, &st, nullptr);
    std::size_t n = 0;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, 1);
        sqlite3_bind_int(st, 2, kFromOrder);
        auto rows = handRows(st);
        n = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["objects"] = static_cast<double>(n);
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_Fetch_HandSQL)->Unit(benchmark::kMillisecond);

// ---- (b) count

void BM_Count_Engine(benchmark::State& state) {
    auto context = openContext(files().engine);
    auto request = fetchRequest();
    std::size_t n = 0;
    for (auto _ : state) n = context->countForFetchRequest(*request);
    state.counters["count"] = static_cast<double>(n);
}
BENCHMARK(BM_Count_Engine)->Unit(benchmark::kMillisecond);

void BM_Count_HandSQL(benchmark::State& state) {
    auto* db = openHand();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM Card WHERE originState != ? AND \"order\" >= ?", -1, &st, nullptr);
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, 1);
        sqlite3_bind_int(st, 2, kFromOrder);
        // count(*) gives exactly one row, even when nothing matches, so one step is enough. The
        // statement is then still on that row, so the reset has to come before the next bind.
        sqlite3_step(st);
        n = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
    }
    state.counters["count"] = static_cast<double>(n);
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_Count_HandSQL)->Unit(benchmark::kMillisecond);

// ---- (c) saving one changed object

void BM_SaveOne_Engine(benchmark::State& state) {
    auto context = openContext(files().engine);
    auto request = fetchRequest();
    // Takes only the first card in the sort: order 5000 ends in 0 and is excluded, so it is the
    // one with order 5001.
    request->setFetchLimit(1);
    auto card = (*context->executeFetchRequest(*request))[0];
    int i = 0;
    for (auto _ : state) {
        card->setValue(Value(++i), "viewsCount");
        if (!context->save()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveOne_Engine)->Unit(benchmark::kMicrosecond);

void BM_SaveOne_HandSQL(benchmark::State& state) {
    auto* db = openHand();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE Card SET viewsCount = ?, Z_OPT = Z_OPT + 1 WHERE Z_PK = ?", -1, &st, nullptr);
    int i = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int(st, 1, ++i);
        // An UPDATE that matches no row still succeeds, so a Card with key 1 has to exist for this
        // to time a real write.
        sqlite3_bind_int64(st, 2, 1);
        sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_SaveOne_HandSQL)->Unit(benchmark::kMicrosecond);

// ---- (d) opening the file and loading every object

void BM_OpenAll_Engine(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        auto context = openContext(files().engine);
        auto all = context->executeFetchRequest(*NSFetchRequest::fetchRequestWithEntityName("Card"));
        n = all->size();
        benchmark::DoNotOptimize(all);
    }
    state.counters["objects"] = static_cast<double>(n);
}
BENCHMARK(BM_OpenAll_Engine)->Unit(benchmark::kMillisecond);

void BM_OpenAll_HandSQL(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        auto* db = openHand();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, (std::string("SELECT ") + kColumns + " FROM Card").c_str(), -1, &st, nullptr);
        auto rows = handRows(st);
        n = rows.size();
        benchmark::DoNotOptimize(rows);
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized one.
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    state.counters["objects"] = static_cast<double>(n);
}
BENCHMARK(BM_OpenAll_HandSQL)->Unit(benchmark::kMillisecond);

}  // namespace

// The strings have to match the functions registered with BENCHMARK, so a rename there is repeated
// here. The save and open-all pairs are timed without a goal.
int main(int argc, char** argv) {
    return benchgoals::runWithGoals(argc, argv,
                                    {benchgoals::ratioTo("BM_Count_Engine", "BM_Count_HandSQL", 2),
                                     benchgoals::ratioTo("BM_Fetch_EngineFreshContext", "BM_Fetch_HandSQL", 3)});
}
