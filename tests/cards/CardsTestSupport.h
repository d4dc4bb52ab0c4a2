#pragma once
// What the wallet screen tests share: the store in the test's sandbox, cards and brands inserted into the
// main context, the events the screens sent (tag-manager pushes and the back end's queue) and the
// services of the shell recorded instead of run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ServiceManager.h"
#include "cards/CardsScenes.h"
#include "cards/CardsServices.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClientRequest.h"
#include "uikit/UIStoryboard.h"

class CardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(false);
        // Nothing answers here: back-end calls stay queued, where the tests read the events.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        context = managedObjectContext(NSThread::mainThread());
        registerCardsScenes();
        auto& services = CardsServices::shared();
        services.queueCards = [this] { ++queuedSynchronizations; };
        services.presentCardSpecialOffers = [this](bool, const std::shared_ptr<ZDCard>& card,
                                                   const std::shared_ptr<UIViewController>&) {
            offersShownFor.push_back(card);
        };
        services.pushCardSpecialOffers = [this](bool, const std::shared_ptr<ZDCard>& card,
                                                const std::shared_ptr<UINavigationController>&) {
            offersShownFor.push_back(card);
        };
        services.authorizeWithFacebook = [this](const std::shared_ptr<UIViewController>&, const ValueDictionary& options,
                                                std::function<void(bool)> completion) {
            signInOptions.push_back(options);
            signInCompletion = std::move(completion);
        };
    }
    void TearDown() override { CardsServices::shared() = CardsServices(); }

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
    static std::vector<std::pair<std::string, std::string>> backendEvents() {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& request : ServiceManager::sharedManager()->httpClient()->queuedRequests()) {
            auto& fields = request->parameters();
            auto type = fields.find("event_type");
            if (type == fields.end()) continue;
            auto json = fields.find("event_json_data");
            out.emplace_back(type->second.asString().value_or(""),
                             json == fields.end() ? std::string() : json->second.asString().value_or(""));
        }
        return out;
    }
    static std::vector<std::string> backendEventNames() {
        std::vector<std::string> names;
        for (auto& [name, json] : backendEvents()) names.push_back(name);
        return names;
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
    int queuedSynchronizations = 0;
    std::vector<std::shared_ptr<ZDCard>> offersShownFor;
    std::vector<ValueDictionary> signInOptions;
    std::function<void(bool)> signInCompletion;
};
