/*
 * Gives end-to-end tests a back end and an application set up to talk to it. The fixture holds the
 * back end; its SetUp writes that server's origin into the bundle's info dictionary, opens the
 * main thread's store and takes the shared service manager. Tests then change cards locally,
 * synchronise on a worker, and compare the store with what the server reports.
 */
#pragma once
// End-to-end flows: the application's service layer against zendarox-backend on a loopback port.
#include <nlohmann/json.hpp>

#include "../api/ServiceTestSupport.h"
#include "api/ServiceManager.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/Reachability.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "support/TestBackend.h"
#include "transport/HTTPClient.h"

namespace e2e {

using namespace apitest;

// Starts like the application: the store on the main thread, the base URL pointing at the back end.
inline void startApplicationAgainst(const std::string& origin) {
    registerValueTransformers();
    Reachability::setSimulatedReachable(true);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(origin));
    managedObjectContext(NSThread::mainThread());
}

class EndToEndTest : public ::testing::Test {
protected:
    explicit EndToEndTest(zdtest::TestBackend::Options options = {}) : backend(options) {}
    void SetUp() override {
        startApplicationAgainst(backend.origin());
        mainContext = managedObjectContext(NSThread::mainThread());
        manager = ServiceManager::sharedManager();
    }

    nlohmann::json stats() { return admin.get("/admin/stats").json(); }
    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::sharedDefaults(); }

    std::shared_ptr<ZDCard> addCard(const std::string& identifier, const std::string& name) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(mainContext, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setName(name);
        card->setBarcodeText(std::string("2000000000015"));
        // The modified state marks the card as still to be sent; a successful synchronisation
        // moves it to DataEntityOriginIddle.
        card->setOriginState(DataEntityOriginModified);
        card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
        saveContext(mainContext);
        return card;
    }
    std::shared_ptr<ZDCard> card(const std::string& identifier) {
        return mainContext->fetchCard(ValueDictionary{{"identifier", identifier}});
    }
    bool synchronize() {
        bool result = false;
        // The lambda writes to a local by reference, so this relies on onWorker returning only
        // after the work has ended.
        onWorker([&] { result = manager->synchronizeCards(); });
        return result;
    }
    // The server's cards of the application's device, as another client of the same owner sees them.
    nlohmann::json serverCards() {
        auto client = backend.client();
        // Needs a token and a device identifier already stored, for example by
        // requestAnonymousToken, because both are dereferenced unchecked.
        client.setBearer(*defaults()->serviceToken());
        auto reply = client.apiPost("/cards/actualList", {{"deviceHash", *defaults()->deviceIdentifier()}});
        // ASSERT_EQ would not compile in a function that returns a value, so after a bad status
        // the code runs on and at() throws if the list is absent.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("actualList");
    }

    zdtest::TestBackend backend;
    // Must stay declared after backend, since members are initialised in declaration order and
    // this one calls it.
    zdtest::BackendClient admin = backend.client();
    std::shared_ptr<ZendarManagedObjectContext> mainContext;
    std::shared_ptr<ServiceManager> manager;
};

}  // namespace e2e
