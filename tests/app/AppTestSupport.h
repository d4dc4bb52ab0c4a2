#pragma once
// What the shell's tests share: a store on the main thread with the back end out of reach (events stay in
// the HTTP client's queue, where the tests read them), and the events in the order they were sent.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/ServiceManager.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "uikit/UIViewController.h"

namespace apptest {

// A bare screen standing in for a scene, which it names.
class StandInScreen : public UIViewController {
public:
    explicit StandInScreen(std::string scene) : scene(std::move(scene)) {}
    std::string scene;
};

inline void startStoreOffline() {
    registerValueTransformers();
    Reachability::setSimulatedReachable(false);
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
    managedObjectContext(NSThread::mainThread());
}

// The names of the events sent to the back end, in order.
inline std::vector<std::string> backendEvents() {
    const std::string prefix = "[API] Event: ";
    std::vector<std::string> names;
    for (auto& entry : Log::captured())
        if (entry.message.rfind(prefix, 0) == 0) names.push_back(entry.message.substr(prefix.size()));
    return names;
}

// The options of the queued back-end events of that name, once the client's queue holds `count` of them.
inline std::vector<nlohmann::json> backendEventOptions(const std::string& name, std::size_t count = 1) {
    std::vector<nlohmann::json> out;
    zdtest::runMainUntil([&] {
        out.clear();
        for (auto& request : ServiceManager::sharedManager()->httpClient()->queuedRequests()) {
            auto& fields = request->parameters();
            if (fields.at("event_type").asString().value_or("") == name)
                out.push_back(nlohmann::json::parse(fields.at("event_json_data").asString().value_or("null")));
        }
        return out.size() >= count;
    });
    return out;
}

}  // namespace apptest
