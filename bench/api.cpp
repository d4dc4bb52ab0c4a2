// The back-end service against the local back end (a child process on loopback, mutual TLS):
//   BM_SynchronizeCards: one full card synchronisation of a signed-in user's 500 cards, 50 of them with a new
//     photo to upload: the photos, "/cards/creation" with all 500, and the server's list merged back.
//   BM_FetchSpecialOffers: the categories and 300 special offers downloaded and mapped into the store.
// Each run works on a worker thread while the main thread serves the store, as in the application.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/ServiceManager.h"
#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/Reachability.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/BackendClient.h"
#include "support/BackendProcess.h"

namespace {

using nlohmann::json;

constexpr int kCards = 500;
constexpr int kPhotos = 50;
constexpr int kOffers = 300;
// The length 10 is spelled out because the literal holds a zero byte, where the string would
// otherwise end. With the filler a photo comes to 10 + 24576 = 24586 bytes.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + std::string(24 * 1024, 'p');

// Runs the block on a worker while the main thread serves the store.
template <class F>
void onWorker(F&& block) {
    // Atomic, because the worker sets it while the main thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        block();
        done = true;
    });
    // Joining straight away would block the main thread while the block still needs it to serve
    // the store, so the run loop turns first. The join then keeps `done` and the caller's captured
    // variables alive until the worker has ended, and makes what the block wrote readable without
    // further locking.
    RunLoop::main().runUntil([&] { return done.load(); }, 600);
    worker.join();
}

// The state both benchmarks share: a scratch home folder, the back end's process, the main
// thread's store and the signed-in service. The constructor's order matters: origin() needs the
// server, and signIn(), makeCards() and putOffers() use the manager, context and server made
// before them.
struct Fixture {
    std::string home;
    std::unique_ptr<zdtest::BackendProcess> server;
    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<ServiceManager> manager;

    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        std::string base = tmp && *tmp ? tmp : "/tmp";
        home = zdtest::makeTemporaryFolder(base, "zd-bench-api");
        NSFileManager::defaultManager().setHomeDirectory(home);
        Log::setLevel(LogLevel::Error);
        zdtest::BackendOptions options;
        options.binary = ZD_BACKEND_BINARY;
        options.certsDir = ZD_DEV_CERTS_DIR;
        options.dataDir = home + "/backend";
        options.quiet = true;
        server = std::make_unique<zdtest::BackendProcess>(options);
        server->start();

        registerValueTransformers();
        Reachability::setSimulatedReachable(true);
        // The address holds the child's port, so it is set only once the server has started.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(origin()));
        context = managedObjectContext(NSThread::mainThread());
        manager = ServiceManager::sharedManager();
        signIn();
        makeCards();
        putOffers();
    }
    ~Fixture() {
        // The server's data folder lies inside `home`, so the process is stopped before the folder
        // is removed.
        server->stop();
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(server->port()); }

    // A phone user, so that the server's list is merged back in every run.
    void signIn() {
        const std::string phone = "79995550011";
        onWorker([&] {
            manager->requestAnonymousToken();
            manager->authenticatePhone(phone);
            zdtest::BackendClient admin(origin(), ZD_DEV_CERTS_DIR);
            // The code is read from the back end's admin route, so that signing in needs no real
            // message. It is asked for between authenticatePhone() and confirmPhone(), and at()
            // throws if the reply has none.
            auto code = admin.get("/admin/smsCode?phoneNumber=" + phone).json().at("smsCode").get<std::string>();
            manager->confirmPhone(phone, "RU", code);
        });
    }

    void makeCards() {
        auto& fm = NSFileManager::defaultManager();
        for (int i = 0; i < kCards; ++i) {
            auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
            // The text is 36 characters and its terminator, so 40 is enough. The four-digit index
            // makes each identifier different: card 7 gets "B3A1C2D4-0007-...".
            char hash[40];
            std::snprintf(hash, sizeof hash, "B3A1C2D4-%04d-4E5F-8A9B-0C1D2E3F4A5B", i);
            card->setIdentifier(std::string(hash));
            card->setName("Карта магазина " + std::to_string(i));
            card->setBarcodeType(std::string("barcode_EAN13"));
            card->setBarcodeText(std::to_string(2000000000000LL + i));
            card->setPrintedText(std::to_string(4600000 + i));
            // editAllCards() picks the cards with photos by this number, not by their place in the
            // fetched list.
            card->setOrder(i);
            // The files are written once here; editAllCards() only names them again.
            if (i < kPhotos) fm.writeAtomically(NSFileManager::joinPath(fm.libraryDirectory(), photoName(i)), std::string_view(kPhoto));
        }
        saveContext(context);
    }
    static std::string photoName(int i) { return "photo-" + std::to_string(i) + ".jpg"; }

    // Every card edited again, the first 50 with a new photo.
    void editAllCards() {
        auto live = context->fetchCards();
        for (auto& card : live) {
            // Set again before each iteration, so that every measured run starts from 500 modified
            // cards.
            card->setOriginState(DataEntityOriginModified);
            card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
            // Card 49 gets "photo-49.jpg", a file makeCards() wrote; card 50 and those after it
            // have no such file.
            if (card->order() < kPhotos) card->setFaceImage(photoName(card->order()));
        }
        saveContext(context);
    }

    // 300 live offers made from the seed's, in the seed's categories.
    void putOffers() {
        std::ifstream in(std::string(ZD_BACKEND_SEED_DIR) + "/offers.json");
        json seed = json::parse(in);
        std::vector<json> live;
        // An offer that names no expiry counts as live; one with zero or negative days is left
        // out.
        for (auto& offer : seed["specialOffers"])
            if (offer.value("expiresInDays", 1.0) > 0) live.push_back(offer);
        json offers = json::array();
        for (int i = 0; i < kOffers; ++i) {
            // Goes round the live offers, of which the seed must hold at least one. With 7 of
            // them, i = 9 copies number 2 and adds "-9" to its hash, so that copies of one offer
            // stay distinct.
            json offer = live[i % live.size()];
            offer["hash"] = offer["hash"].get<std::string>() + "-" + std::to_string(i);
            offers.push_back(std::move(offer));
        }
        zdtest::BackendClient admin(origin(), ZD_DEV_CERTS_DIR);
        auto reply = admin.send("PUT", "/admin/catalogue/offers", json{{"specialOffers", offers}}.dump(), "application/json");
        // Without this check the benchmark would go on to time some other list than the 300 offers
        // it reports.
        if (reply.status != 200) throw std::runtime_error("offers not taken: " + reply.body);
    }
};

Fixture& fixture() {
    // Built by whichever benchmark runs first and then shared. Both ask for it ahead of their
    // loops, so the set-up is not timed.
    static Fixture* f = new Fixture;
    return *f;
}

void BM_SynchronizeCards(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Marking and saving the cards is preparation, so the clock stands still for it.
        state.PauseTiming();
        f.editAllCards();
        state.ResumeTiming();
        bool ok = false;
        onWorker([&] { ok = f.manager->synchronizeCards(); });
        if (!ok) state.SkipWithError("the synchronisation failed");
    }
    state.counters["cards"] = kCards;
    state.counters["photos"] = kPhotos;
}
// Wall time is used because the work is done on the worker and in another process, which the main
// thread's CPU time would miss.
BENCHMARK(BM_SynchronizeCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchSpecialOffers(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        bool ok = false;
        // The null argument drops the error's details; the returned flag alone decides whether the
        // run counts as failed.
        onWorker([&] { ok = f.manager->fetchSpecialOffersAndReturnError(nullptr); });
        if (!ok) state.SkipWithError("the download failed");
    }
    // A plain figure shown beside the time, not a rate.
    state.counters["offers"] = kOffers;
}
BENCHMARK(BM_FetchSpecialOffers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
