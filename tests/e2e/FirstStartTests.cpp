// A first start against the local back end: anonymous token, device record, city list, brands, offers and
// the application-opened event, signed.
#include "E2ETestSupport.h"
#include "analytics/EventsTracker.h"
#include "settings/UserCityManager.h"
#include "store/ZDBrand.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"

namespace {

using namespace e2e;

class FirstStartTest : public EndToEndTest {};

TEST_F(FirstStartTest, EverythingAFreshInstallNeedsArrives) {
    // On the main thread, as start-up does it: the shipped lists, then the first event.
    NSError error;
    ASSERT_TRUE(manager->fetchBundleBrandsAndReturnError(&error)) << error.description();
    UserCityManager::sharedManager()->reloadData();
    EXPECT_EQ(UserCityManager::sharedManager()->allCities().size(), 18u);
    ASSERT_EQ(mainContext->fetchBrands().size(), 16u);
    EXPECT_EQ(mainContext->fetchBrands()[0]->brandImage()->rfind("brand-", 0), 0u);  // a shipped logo
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::AppOpened);

    // The synchronisation queue's work.
    bool cards = false, offers = false;
    onWorker([&] {
        manager->requestAnonymousToken();
        manager->sendDevice();
        manager->fetchDevice();
        manager->fetchCitiesList();
        manager->fetchActualBrands();
        cards = manager->synchronizeCards();
        offers = manager->synchronizeSpecialOffers();
    });
    EXPECT_TRUE(cards);
    EXPECT_TRUE(offers);

    // One device, even though the queued event and the worker both needed a token.
    EXPECT_EQ(stats()["devices"], 1);
    auto device = defaults()->deviceIdentifier();
    ASSERT_TRUE(device);
    EXPECT_TRUE(defaults()->serviceToken().has_value());
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Anonimous);

    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(UserCityManager::citiesFilePath()));
    EXPECT_EQ(UserCityManager::sharedManager()->allCities().size(), 18u);

    auto brands = mainContext->fetchBrands();
    ASSERT_EQ(brands.size(), 16u);
    for (auto& brand : brands) EXPECT_EQ(brand->brandImage()->rfind(backend.mediaOrigin(), 0), 0u) << *brand->identifier();
    EXPECT_TRUE(defaults()->brandsFetchingDate().has_value());

    EXPECT_EQ(mainContext->fetchOfferCategories().size(), 10u);
    auto stored = fetchObjects(mainContext, ZDSpecialOffer::entityName);
    EXPECT_EQ(stored.size(), 12u);  // the ended one is not listed
    for (auto& object : stored) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
        // No cards yet: every card offer is hidden, the others shown.
        EXPECT_EQ(offer->removed(), offer->type() == "card") << *offer->identifier();
    }
    EXPECT_TRUE(defaults()->specialOffersPullDate().has_value());
    EXPECT_TRUE(defaults()->cardSynchronizationDate().has_value());

    // The application-opened event reached the event log, signed by the device's token.
    nlohmann::json events;
    EXPECT_TRUE(zdtest::runMainUntil([&] {
        events = admin.get("/admin/events?type=app_open").json()["events"];
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["deviceHash"], *device);
    EXPECT_TRUE(events[0]["fields"].contains("event_time_sec"));
    EXPECT_EQ(events[0]["fields"]["current_city"], "Город не выбран");
}

}  // namespace
