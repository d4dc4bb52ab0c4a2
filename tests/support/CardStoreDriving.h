#pragma once
// What tests of the card screens do to the store and read from the event queue: a card removed the way a
// synchronisation removes it (from a worker's child context, saved up to the file), a pending record that
// makes every save of the main context fail, and the events queued for the back end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "dispatch/NSThread.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"

namespace zdtest {

// Deletes the card with that identifier in a worker's context and saves the change up to the store file,
// as the card synchronisation does with a card the back end no longer lists.
inline void removeCardAsSynchronisationDoes(const std::string& identifier) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto context = managedObjectContext(NSThread::currentThread());
        auto found = fetchObject(context, ZDCard::entityName, ValueDictionary{{"identifier", Value(identifier)}});
        EXPECT_TRUE(found) << identifier;
        if (found) deleteObjects(context, {found});
        EXPECT_TRUE(saveStack(context));
        done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    worker.join();
    drainMain();
}

// A pending card without its required `order`: no save of the context goes through while it is there.
inline NSManagedObjectPtr insertUnsavableCard(const std::shared_ptr<ZendarManagedObjectContext>& context) {
    auto card = insertObject(context, ZDCard::entityName, ValueDictionary{{"identifier", Value("unsavable")}});
    card->setValue(Value(), "order");
    return card;
}

// The events queued for the back end, in order: the event's name and the JSON of its options.
inline std::vector<std::pair<std::string, std::string>> queuedBackendEvents() {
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

// The queued events once everything sent before the call has been queued (the queue keeps its order: a
// marker sent now comes last), the marker left out. Absences are asserted on this.
inline std::vector<std::pair<std::string, std::string>> settledBackendEvents() {
    static constexpr const char* kMarker = "test_queue_marker";
    std::size_t markers = 0;
    for (const auto& [name, json] : queuedBackendEvents()) markers += name == kMarker;
    EventsTracker::sharedTracker()->sendEvent(kMarker, std::nullopt, EventsTracker::Analytics::Zendarox);
    EXPECT_TRUE(runMainUntil([&] {
        std::size_t seen = 0;
        for (const auto& [name, json] : queuedBackendEvents()) seen += name == kMarker;
        return seen > markers;
    }));
    auto events = queuedBackendEvents();
    std::erase_if(events, [](const auto& event) { return event.first == kMarker; });
    return events;
}

// Only the names of the queued events.
inline std::vector<std::string> queuedBackendEventNames() {
    std::vector<std::string> names;
    for (auto& [name, json] : queuedBackendEvents()) names.push_back(name);
    return names;
}

}  // namespace zdtest
