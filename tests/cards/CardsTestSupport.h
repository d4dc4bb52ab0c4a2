#pragma once
// What the wallet screen tests share: the store in the test's sandbox, cards and brands inserted into the
// main context, the events the screens sent (tag-manager pushes and the back end's queue), the application
// delegate launched on a runner that counts card synchronisations instead of running them, and stand-ins
// for the offers catalogue's screens, which the navigator opens.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/CardStoreDriving.h"
#include "../support/OfferScreenStandIns.h"
#include "api/ServiceManager.h"
#include "cards/CardsScenes.h"
#include "app/AppDelegate.h"
#include "app/SynchronizationRunner.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "transport/HTTPClientRequest.h"
#include "uikit/UIApplication.h"
#include "uikit/UIStoryboard.h"

// Counts the card synchronisations asked for, from any thread.
class CountingSynchronizationRunner : public SynchronizationRunner {
public:
    std::atomic<int> queued{0};
    void queueCards() override { ++queued; }
};

class CardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(false);
        // Nothing answers here: back-end calls stay queued, where the tests read the events.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        context = managedObjectContext(NSThread::mainThread());
        registerCardsScenes();
    }
    void TearDown() override {
        if (offerStandIns) UIStoryboard::unregisterStoryboard("Offers");
    }

    // The application delegate, launched on the counting runner: the screens reach it through app().
    void launchApplication() {
        ASSERT_FALSE(app());
        runner = std::make_shared<CountingSynchronizationRunner>();
        delegate = std::make_shared<AppDelegate>(runner);
        UIApplication::sharedApplication()->launch(delegate);
        zdtest::drainMain();
        ASSERT_EQ(app(), delegate);
        // The launch registers every folder's scenes; the tests' own stand-ins go back in.
        if (offerStandIns) registerOfferStandIns();
    }
    int queuedSynchronizations() const { return runner ? runner->queued.load() : 0; }

    // The offers catalogue's screens that the navigator makes for a card: the single offer ("Card") and the
    // list ("Card.List.Data"); each made screen is kept, titled with its scene's name.
    void registerOfferStandIns() {
        offerStandIns = true;
        auto keep = [this](std::shared_ptr<UIViewController> screen, const char* scene) {
            screen->setTitle(std::string(scene));
            offerScreens.push_back(screen);
            return screen;
        };
        UIStoryboard::registerScene("Offers", "Card", [keep](UIStoryboard&) {
            return keep(std::make_shared<zdtest::OfferScreenStandIn<OfferCardDetailController>>(), "Card");
        });
        UIStoryboard::registerScene("Offers", "Card.List.Data", [keep](UIStoryboard&) {
            return keep(std::make_shared<zdtest::OfferScreenStandIn<OfferCardListController>>(), "Card.List.Data");
        });
    }
    // Links a special offer of the card kind to the card, so that the card has offers to open.
    std::shared_ptr<ZDSpecialOffer> makeCardOffer(const std::string& identifier, const std::string& cardIdentifier) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
        offer->setIdentifier(identifier);
        offer->setType(std::string(SpecialOfferKindCard));
        offer->setExpireAt(2e9);
        auto cardOffer = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
        cardOffer->setCardIdentifiers(cardIdentifier);
        offer->setCardOffer(cardOffer);
        return offer;
    }

    std::shared_ptr<ZDCard> makeCard(const std::string& identifier, std::optional<std::string> name = std::nullopt,
                                     std::int32_t originState = DataEntityOriginIddle) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setName(name);
        card->setOriginState(originState);
        return card;
    }
    std::shared_ptr<ZDBrand> makeBrand(const std::string& identifier, std::optional<std::string> name = std::nullopt,
                                       std::optional<std::string> type = std::nullopt) {
        auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
        brand->setIdentifier(identifier);
        brand->setBrandType(type);
        if (name) brand->setName(std::make_shared<LocalizedString>(ValueDictionary{{"en", Value(*name)}, {"ru", Value(*name)}}));
        return brand;
    }

    // The tag-manager actions and screen views, as "action/type/label" and "screen:<name>".
    static std::vector<std::string> tagEvents() {
        std::vector<std::string> out;
        for (auto& push : TagManager::instance().dataLayer().pushed()) {
            auto text = [&](const char* key) {
                auto it = push.find(key);
                return it == push.end() ? std::string() : it->second.asString().value_or("");
            };
            if (text("event") == "screenView")
                out.push_back("screen:" + text("screen"));
            else
                out.push_back(text("action") + "/" + text("action_type") + "/" + text("action_label"));
        }
        return out;
    }
    // The events queued for the back end: name and JSON options.
    static std::vector<std::pair<std::string, std::string>> backendEvents() { return zdtest::queuedBackendEvents(); }
    static std::vector<std::string> backendEventNames() { return zdtest::queuedBackendEventNames(); }

    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<CountingSynchronizationRunner> runner;
    std::shared_ptr<AppDelegate> delegate;
    bool offerStandIns = false;
    std::vector<std::shared_ptr<UIViewController>> offerScreens;
};
