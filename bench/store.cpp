// The application's store: a cold open of a store holding 2,000 brands (with names in three languages),
// 500 cards and 1,000 special offers, followed by the first fetch of the live cards (what the card list
// does at start-up); and the live-cards count on an open store. Goal: cold open and first fetch under 50 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "coredata/NSManagedObjectContext.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "store/DataConfigurator.h"
#include "store/LocalizedString.h"
#include "store/StoreModel.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"

namespace {

constexpr int kBrands = 2000;
constexpr int kCards = 500;
constexpr int kOffers = 1000;

// Held as a function static by storeURL, so its destructor runs at program exit, std::exit
// included. The error_code overload keeps a failed removal from throwing out of a destructor.
struct FolderRemover {
    std::string folder;
    ~FolderRemover() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Gives a fresh context on each call, so nothing fetched through an earlier context is reused from
// it. A context left without a coordinator after configuring counts as a failed open and ends the
// program, so callers need no check.
std::shared_ptr<ZendarManagedObjectContext> openStore(const NSURL& url) {
    auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
    context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    DataConfigurator([] { return makeStoreModel(); }, url).configureManagedObjectContext(context);
    if (!context->persistentStoreCoordinator()) {
        std::fprintf(stderr, "cannot open the store\n");
        std::exit(1);
    }
    return context;
}

// Builds and fills the store on the first call only; later calls return the same URL. Each
// benchmark calls it before its timing loop, so the filling is never part of a figure.
const NSURL& storeURL() {
    static const NSURL url = [] {
        // Must be a writable array, as mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/zd-bench-store-XXXXXX";
        std::string folder = mkdtemp(templ);
        // Static, since an ordinary local would delete the folder as soon as this lambda returned,
        // before any benchmark opened the store.
        static FolderRemover remover{folder};
        NSFileManager::defaultManager().setHomeDirectory(folder);
        Log::setLevel(LogLevel::Error);
        registerValueTransformers();
        NSURL u = NSURL::fileURLWithPath(folder + "/Model.sqlite");

        auto context = openStore(u);
        std::vector<std::shared_ptr<ZDBrand>> brands;
        for (int b = 0; b < kBrands; ++b) {
            auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand"));
            std::string n = std::to_string(b);
            brand->setIdentifier("brand" + n);
            brand->setName(std::make_shared<LocalizedString>(
                ValueDictionary{{"ru", "Магазин " + n}, {"en", "Shop " + n}, {"uk", "Крамниця " + n}}));
            brand->setBrandType(b % 50 == 0 ? "kelvo_promo_card" : "shop");
            brand->setBrandImage("https://example.com/brands/" + n + ".png");
            brand->setBackgroundColor("#33AAFF");
            brand->setKeywords("shop store " + n);
            brand->setRegions("RU UA");
            brand->setNumberExpression("^[0-9]{13}$");
            brand->setSearchTerms("Magazin " + n + ", Shop " + n + ", Kramnytsia " + n);
            brand->setOrder(b);
            brand->setSupported(b % 3 == 0);
            brands.push_back(brand);
        }
        for (int i = 0; i < kCards; ++i) {
            auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card"));
            std::string n = std::to_string(i);
            // 28 fixed characters and four digits (1000 to 1499) make 32. The card offers below
            // rebuild the same string to name a card, so the two must change together.
            card->setIdentifier("0123456789abcdef0123456789ab" + std::to_string(1000 + i));
            card->setName("Card " + n);
            card->setBarcodeType("barcode_EAN13");
            card->setBarcodeText(std::to_string(4600000000000LL + i));
            card->setPrintedText(std::to_string(4600000000000LL + i));
            card->setSearchTerms("Card " + n);
            // 7919 and 500 share no factor, so each order from 0 to 499 occurs once but out of
            // insertion order: cards 0, 1, 2 get 0, 419, 338.
            card->setOrder((i * 7919) % kCards);
            // Cards 0, 10, 20 and so on are marked deleted: 50 of the 500, leaving 450.
            card->setOriginState(i % 10 == 0 ? DataEntityOriginDeleted : DataEntityOriginIddle);
            card->setModifiedAt(700000000.0 + i);
            // 13 and 2000 share no factor, so the 500 cards get 500 different brands; card 154
            // wraps round to brand 2.
            card->setBrand(brands[static_cast<std::size_t>((i * 13) % kBrands)]);
        }
        for (int i = 0; i < kOffers; ++i) {
            auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, "SpecialOffer"));
            offer->setIdentifier("offer" + std::to_string(i));
            offer->setType(std::string(i % 2 ? SpecialOfferKindCard : SpecialOfferKindUntether));
            offer->setTitle("An offer with a title of some length " + std::to_string(i));
            offer->setDepiction(std::string(300, 'd'));
            // Expiry runs from five days ago to 24 days ahead. Remainders 0 to 5 have expired by
            // the time of a fetch (5 expires at the moment of insertion), which is 204 of the
            // 1,000 offers.
            offer->setExpireAt(NSDate::now().timeIntervalSinceReferenceDate() + 86400.0 * (i % 30 - 5));
            // The same odd test as for the type above, so exactly the card offers get details.
            if (i % 2) {
                auto details = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, "CardOffer"));
                // Offers 1 and 501 both name card 1. Only odd cards are named, so none of them is
                // one marked deleted above.
                details->setCardIdentifiers("0123456789abcdef0123456789ab" + std::to_string(1000 + i % kCards));
                offer->setCardOffer(details);
            }
        }
        if (!saveContext(context)) std::exit(1);
        return u;
    }();
    return url;
}

// The context is created and destroyed inside the loop, so its teardown is timed along with the
// open and the fetch.
void BM_ColdOpenAndFirstLiveCardsFetch(benchmark::State& state) {
    const auto& url = storeURL();
    std::size_t n = 0;
    for (auto _ : state) {
        auto context = openStore(url);
        auto request = context->liveCardsFetchRequest();
        auto cards = context->executeFetchRequest(*request);
        // A null result is counted as 0 cards; the counter shows the last iteration's number.
        n = cards ? cards->size() : 0;
        benchmark::DoNotOptimize(cards);
    }
    state.counters["cards"] = static_cast<double>(n);
}
BENCHMARK(BM_ColdOpenAndFirstLiveCardsFetch)->Unit(benchmark::kMillisecond);

// Opens the store once before the loop, so only the count is timed.
void BM_LiveCardsCount(benchmark::State& state) {
    auto context = openStore(storeURL());
    std::size_t n = 0;
    for (auto _ : state) {
        n = context->liveCardsCount();
        benchmark::DoNotOptimize(n);
    }
    state.counters["cards"] = static_cast<double>(n);
}
BENCHMARK(BM_LiveCardsCount)->Unit(benchmark::kMicrosecond);

// The open is untimed here too, but building the request is repeated and timed with each fetch.
void BM_CurrentOffersFetch(benchmark::State& state) {
    auto context = openStore(storeURL());
    std::size_t n = 0;
    for (auto _ : state) {
        auto offers = context->executeFetchRequest(*context->specialOffersFetchRequest());
        n = offers ? offers->size() : 0;
        benchmark::DoNotOptimize(offers);
    }
    state.counters["offers"] = static_cast<double>(n);
}
BENCHMARK(BM_CurrentOffersFetch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
