#pragma once
// What the banner tests share: an offline start (events for the back end stay in the HTTP client's queue, where
// the tests read them back), the tag-manager pushes, and small store fixtures.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"

namespace bannertest {

inline void startOffline() {
    registerValueTransformers();
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
    managedObjectContext(NSThread::mainThread());
}

struct SentEvent {
    std::string name;
    std::string json;  // the options as the back end receives them ("" without options)
};

// The events queued for the back end, once at least n are there.
inline std::vector<SentEvent> backendEvents(std::size_t n = 0) {
    auto client = ServiceManager::sharedManager()->httpClient();
    EXPECT_TRUE(zdtest::runMainUntil([&] { return client->queuedRequests().size() >= n; }));
    std::vector<SentEvent> out;
    for (auto& r : client->queuedRequests()) {
        auto& p = r->parameters();
        SentEvent e;
        e.name = p.count("event_type") ? p.at("event_type").asString().value_or("") : "";
        e.json = p.count("event_json_data") ? p.at("event_json_data").asString().value_or("") : "";
        out.push_back(std::move(e));
    }
    return out;
}

inline std::vector<std::string> backendEventNames(std::size_t n = 0) {
    std::vector<std::string> names;
    for (auto& e : backendEvents(n)) names.push_back(e.name);
    return names;
}

inline std::vector<ValueDictionary> tagPushes() { return TagManager::instance().dataLayer().pushed(); }

inline std::vector<std::string> tagScreenViews() {
    std::vector<std::string> out;
    for (auto& push : tagPushes())
        if (push.count("event") && push.at("event") == Value("screenView")) out.push_back(*push.at("screen").asString());
    return out;
}

inline std::shared_ptr<ZendarManagedObjectContext> mainContext() { return managedObjectContext(NSThread::mainThread()); }

}  // namespace bannertest
