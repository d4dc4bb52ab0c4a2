/*
 * Gives the offer tests a common fixture that sets up the store, locale, clock and scenes before
 * each test, and helpers that fill the store and read back what was tracked. Records go straight
 * into the main thread's context through the insert helpers, and controllers come from the
 * storyboard through a checked cast. Tag events are read from the shared tag manager's data layer,
 * so the name filter and the list of screens are both views of one record of pushes. A fixture
 * that derives from this one and overrides SetUp has to call the base first, since the helpers
 * need the context and clock made there.
 */
#pragma once
// What the offers screen tests share: the main store context with special offers and categories, the
// "Offers" storyboard, a manual clock, the English texts, and the tag events sent so far.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/CardStoreDriving.h"
#include "api/ServiceManager.h"
#include "clients/TagManager.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "dispatch/NSThread.h"
#include "foundation/Clock.h"
#include "foundation/NSLocale.h"
#include "offers/OffersScenes.h"
#include "settings/UserLocaleManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIStoryboard.h"

namespace offerstest {

struct TagEvent {
    std::string event;
    ValueDictionary fields;
    // A missing key and a value that is not a string both give an empty string, so a comparison
    // with "" cannot tell them from an empty field.
    std::string field(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second.asString().value_or("");
    }
};

class OffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        // Nothing answers here: back-end calls fail at once and queued events stay in the client's queue.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        NSLocale::setCurrentLocaleIdentifier("en");
        clock = zdtest::installManualClock();
        // This is the main thread's context, so tests use it, and the objects from it, on the main
        // thread only.
        context = managedObjectContext(NSThread::mainThread());
        // Has to come before the first instantiate(), which looks its controllers up among these
        // scenes.
        registerOffersScenes();
    }

    double now() const { return NSDate::now().timeIntervalSinceReferenceDate(); }

    std::shared_ptr<ZDOfferCategory> addCategory(const std::string& identifier, std::int32_t order = 0,
                                                 std::optional<std::string> name = std::nullopt) {
        // Inserts without saving; a test that needs the category in a saved state must save the
        // context itself.
        auto category = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, ZDOfferCategory::entityName));
        category->setIdentifier(identifier);
        category->setOrder(order);
        category->setName(name);
        return category;
    }

    // A live offer ending `left` seconds from now, in the category when one is given.
    std::shared_ptr<ZDSpecialOffer> addOffer(const std::string& identifier, std::string_view type,
                                             const std::shared_ptr<ZDOfferCategory>& category = nullptr,
                                             double left = 5 * 86400) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
        offer->setIdentifier(identifier);
        offer->setType(std::string(type));
        offer->setTitle("Title " + identifier);
        offer->setDepiction("About " + identifier);
        offer->setShopName("Shop " + identifier);
        // The expiry is a count of seconds on the same scale as now(). The default of 5 * 86400
        // puts it 432000 s, or five days, ahead; a negative `left` would make an offer that has
        // already ended.
        offer->setExpireAt(now() + left);
        if (category) offer->addCategoriesObject(category);
        return offer;
    }

    // Reads the data layer in the order of the pushes, so back() on the result is the latest one.
    static std::vector<TagEvent> tagEvents() {
        std::vector<TagEvent> events;
        for (const auto& push : TagManager::instance().dataLayer().pushed()) {
            TagEvent event;
            event.fields = push;
            auto it = push.find("event");
            // A push with no "event" key is kept with an empty name, so it counts in the full list
            // but matches no named search.
            if (it != push.end()) event.event = it->second.asString().value_or("");
            events.push_back(event);
        }
        return events;
    }
    static std::vector<TagEvent> tagEvents(const std::string& name) {
        std::vector<TagEvent> found;
        // Names must match exactly, letter case included.
        for (auto& event : tagEvents())
            if (event.event == name) found.push_back(event);
        return found;
    }
    static std::vector<std::string> screenViews() {
        std::vector<std::string> names;
        for (auto& event : tagEvents("screenView")) names.push_back(event.field("screen"));
        return names;
    }

    // The back-end events, once every event sent before the call is in the client's queue.
    static std::vector<std::pair<std::string, std::string>> queuedEvents() { return zdtest::settledBackendEvents(); }

    static std::shared_ptr<UIStoryboard> offersStoryboard() { return UIStoryboard::storyboardWithName("Offers"); }
    template <class T>
    static std::shared_ptr<T> instantiate(const std::string& identifier) {
        // The cast gives null if the scene's controller is of another type. The expectation then
        // marks the test as failed and names the scene, but null is still returned, so a caller
        // that goes on to use the result will crash.
        auto controller = std::dynamic_pointer_cast<T>(offersStoryboard()->instantiateViewControllerWithIdentifier(identifier));
        EXPECT_TRUE(controller) << identifier;
        return controller;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
};

}  // namespace offerstest
